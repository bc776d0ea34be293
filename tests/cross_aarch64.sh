#!/usr/bin/env bash
# The same bits on 64-bit Arm.  Cross compiles GoogleTest (from the sources
# Debian ships in /usr/src/googletest), then the library, the programs and
# the test suite with aarch64-linux-gnu-g++; checks that every compile
# command of the project uses the cross compiler with -ffp-contract=off; and
# runs the suite under qemu-aarch64.  The end-to-end fixtures compare every
# report and console byte with the same expected files as on x86-64, and the
# bit-identity tables hold the portable kernels against the plain
# arithmetic.
#   bash tests/cross_aarch64.sh        (from the repository's top folder)
# Needs g++-aarch64-linux-gnu, qemu-user and libgtest-dev (for its sources).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
gtest=$PWD/build-aarch64-gtest
build=build-aarch64
export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu

if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest" -j"$jobs"
  cmake --install "$gtest" >/dev/null
fi

# CLI11 is headers only, the same for every architecture; the cross build
# sees its folder alone, not the rest of the host's headers.
cli11=$PWD/build-aarch64-cli11
mkdir -p "$cli11"
ln -sfn /usr/include/CLI "$cli11/CLI"

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DITERSOLVE_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DGTest_DIR="$gtest/install/lib/cmake/GTest" \
  -DITERSOLVE_CLI11_INCLUDE_DIR="$cli11" >/dev/null
cmake --build "$build" -j"$jobs"

commands=$(grep -c '"command":' "$build/compile_commands.json")
strict=$(grep '"command": "[^ ]*aarch64-linux-gnu-g++ ' "$build/compile_commands.json" | grep -c -- ' -ffp-contract=off ' || true)
echo "cross compile commands: $commands, with the cross compiler and -ffp-contract=off: $strict"
if [ "$commands" -eq 0 ] || [ "$commands" -ne "$strict" ]; then
  echo "a compile command lacks the cross compiler or -ffp-contract=off" >&2
  exit 1
fi

# The test program and the programs it starts run under the emulator, on
# the portable kernels, the only path there is.  Left out (by label,
# tests/test_labels.cmake): building and checking the Debian package (a
# native step), the exhaustive value sweeps (the release build's), and the
# tests that start the programs themselves to close their streams, fill a
# disk or take a file away (the operating system's part, not the
# arithmetic's), and the scripted example, whose shell script finds the
# programs on PATH, where the emulator cannot stand before them.
export ITERSOLVE_TEST_EMULATOR
ITERSOLVE_TEST_EMULATOR=$(command -v qemu-aarch64)
ITERSOLVE_REQUIRED_PATHS=portable ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs" \
  -LE 'package|exhaustive|native'
