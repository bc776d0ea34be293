#!/usr/bin/env bash
# Builds the programs and the test suite and runs every test, in four
# builds, each with warnings as errors, the end-to-end runs once more on the
# portable kernels, and the fuzz targets over their saved inputs.  Installs first the Debian packages the suite needs and the
# machine lacks (see setup/debian-packages).  Each build chooses what it runs
# by the tests' labels (tests/test_labels.cmake), and requires the kernel
# paths it must test (ITERSOLVE_REQUIRED_PATHS: the tests fail when one of
# them is not dispatched).
# Usage: bash tests/run_all.sh        (from the repository's top folder)
set -euo pipefail
cd "$(dirname "$0")/.."
bash setup/install-packages.sh tests
jobs=$(nproc 2>/dev/null || echo 2)
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
# processor_seconds: the processor time this script's finished commands
# have taken, in whole seconds (read here, in this shell: a subshell has its
# own count).
count_processor_seconds() {
  times >"$times_file"
  processor_seconds=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, "m"); t += p[1] * 60 + p[2] }
                            printf "%d", t }' "$times_file")
}
step_start=$SECONDS
count_processor_seconds
step_processor=$processor_seconds
step() {
  count_processor_seconds
  [ -z "${step_name:-}" ] ||
    echo "== ${step_name}: $((SECONDS - step_start)) s ($((processor_seconds - step_processor)) s of processor time)"
  step_name=$1
  step_start=$SECONDS
  step_processor=$processor_seconds
  [ -z "$step_name" ] || echo "== $step_name"
}
run_tests() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j"$jobs" "${@:2}"
}

# The kernel paths this processor's flags offer: the x86-64 builds with the
# vector kernels must test each of them.
flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
has() { for f in "$@"; do [[ $flags == *" $f "* ]] || return 1; done; }
processor_paths=portable
if [ "$(uname -m)" = x86_64 ]; then
  has avx2 fma && processor_paths+=",avx2"
  has avx512f avx512vl avx512dq fma && processor_paths+=",avx512"
fi
echo "kernel paths this processor offers: $processor_paths"

# The Debian package is built and checked once, and the exhaustive value
# sweeps run once, in the release build: the other builds install the same
# files by the same rules and compute with the same code.  The benchmarks
# are compiled here too, so that they keep compiling.
step "release build, benchmarks, and every test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DITERSOLVE_WERROR=ON -DITERSOLVE_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
ITERSOLVE_REQUIRED_PATHS=$processor_paths run_tests build

# The programs on the portable kernels alone, as on a processor without
# AVX2: every end-to-end run again, every report and console byte against
# the same expected files, with the programs told to take the portable path
# (ITERSOLVE_ISA).  The kernels of every path are held to the same bits by
# the tests above; a build without the vector kernels at all is the aarch64
# build's, last.
step "the end-to-end runs again on the portable kernels"
ITERSOLVE_ISA=portable ITERSOLVE_REQUIRED_PATHS=$processor_paths \
  run_tests build -R '^Cases/EndToEnd|^Examples|^GeneratedRun|^ScriptedRuns|^Interruption|^ReportReplacement'

# The same suite again in a separate unoptimised (-O0) build with
# AddressSanitizer and UndefinedBehaviorSanitizer; any report from either
# ends the test that caused it.  The end-to-end fixtures compare every report
# and console byte for byte in both builds, so the two passing together also
# shows that the optimised and the unoptimised code compute bit-identical
# results.  The fuzz corpus replays run here too, under the sanitizers.
step "sanitizer build (-O0, address and undefined behaviour) and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DITERSOLVE_WERROR=ON -DITERSOLVE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ITERSOLVE_REQUIRED_PATHS=$processor_paths run_tests build-asan -LE 'package|exhaustive'

# ThreadSanitizer on the code that runs on several threads: the kernels, the
# method routines, the sweep workers, and the reading and echo of A on them.
step "thread sanitizer build and the tests that run on several threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DITERSOLVE_WERROR=ON -DITERSOLVE_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target itersolve_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ITERSOLVE_REQUIRED_PATHS=$processor_paths run_tests build-tsan -L threads

# The libFuzzer targets, built as fuzzing builds them (clang, address and
# undefined-behaviour sanitizers; unoptimised, which compiles fastest and
# runs the saved inputs in moments), each run once over its saved inputs.
step "fuzz targets (clang, libFuzzer) over their saved inputs"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DITERSOLVE_WERROR=ON \
  -DITERSOLVE_FUZZ=ON -DITERSOLVE_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
targets=(fuzz_data_file fuzz_console_answers fuzz_whole_run fuzz_matrix_market)
cmake --build build-fuzz -j"$jobs" --target "${targets[@]}"
for target in "${targets[@]}"; do
  # New inputs, if any, would go to the first folder, never to the corpus.
  rm -rf "build-fuzz/new-inputs/$target"
  mkdir -p "build-fuzz/new-inputs/$target"
  if ! ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/$target" -runs=0 -rss_limit_mb=2048 \
    "build-fuzz/new-inputs/$target" "fuzz/corpus/$target" >"build-fuzz/$target.log" 2>&1; then
    cat "build-fuzz/$target.log" >&2
    echo "$target failed on its saved inputs" >&2
    exit 1
  fi
  echo "$target: $(grep -c . <(ls "fuzz/corpus/$target")) saved inputs, $(grep -o 'DONE.*' "build-fuzz/$target.log" || echo done)"
done

step "aarch64 cross build, tests under qemu-user"
bash tests/cross_aarch64.sh

step ""
