# Cross compiling for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu, its C library from libc6-dev-arm64-cross); built
# programs and tests run under qemu-user (qemu-aarch64).
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ITERSOLVE_QEMU_AARCH64 qemu-aarch64)
if(ITERSOLVE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ITERSOLVE_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
