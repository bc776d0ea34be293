#!/usr/bin/env bash
# Builds the programs and the test suite and runs every test, in five
# builds, each with warnings as errors.  Installs first the Debian packages
# the suite needs and the machine lacks (see setup/debian-packages).
# Usage: bash tests/run_all.sh        (from the repository's top folder)
set -euo pipefail
cd "$(dirname "$0")/.."
bash setup/install-packages.sh tests
jobs=$(nproc 2>/dev/null || echo 2)
step_start=$SECONDS
step() {
  [ -z "${step_name:-}" ] || echo "== ${step_name}: $((SECONDS - step_start)) s"
  step_name=$1
  step_start=$SECONDS
  [ -z "$step_name" ] || echo "== $step_name"
}

# The Debian package is built and checked once, in the release build: the
# other builds install the same files by the same rules.
package_tests='^Install\.DebianPackage'

step "release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DITERSOLVE_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j"$jobs"

# The portable kernels alone, as on a processor without AVX2 or another
# architecture: the same suite, every report byte for byte.
step "release build without the vector kernels, and tests"
cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DITERSOLVE_WERROR=ON -DITERSOLVE_VECTOR_KERNELS=OFF >/dev/null
cmake --build build-portable -j"$jobs"
ctest --test-dir build-portable --output-on-failure --no-tests=error -j"$jobs" -E "$package_tests"

# The same suite again in a separate unoptimised (-O0) build with
# AddressSanitizer and UndefinedBehaviorSanitizer; any report from either
# ends the test that caused it.  The end-to-end fixtures compare every report
# and console byte for byte in both builds, so the two passing together also
# shows that the optimised and the unoptimised code compute bit-identical
# results.  The fuzz corpus replays run here too, under the sanitizers.
# Left out here, besides the package: the exhaustive sweeps of the
# reciprocal quotients over whole binades of divisors and of products, and
# of the report's number format over every single of three binades.  They
# prove values, which the release builds prove; the sanitizers watch the
# same code run by the random, edge-value and stride tests, which stay.
step "sanitizer build (-O0, address and undefined behaviour) and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DITERSOLVE_WERROR=ON -DITERSOLVE_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs" \
  -E "$package_tests|^QuotientMethods\.ReciprocalGivesTheDivisionForEvery|^FormatFixedAgreement\.EverySingle"

# ThreadSanitizer on the code that runs on several threads: the kernels, the
# method routines, the sweep workers, and the reading and echo of A on them.
step "thread sanitizer build and the kernel, method, sweep-worker and threaded text tests"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DITERSOLVE_WERROR=ON -DITERSOLVE_TSAN=ON >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure --no-tests=error -j"$jobs" -R 'Kernels|MethodRoutines|SweepWorkers|Parallel'

step "aarch64 cross build, tests under qemu-user"
bash tests/cross_aarch64.sh

step ""
