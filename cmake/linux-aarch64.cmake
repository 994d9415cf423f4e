# Cross-compiles the program and its tests for 64-bit ARM Linux with
# Debian's g++-aarch64-linux-gnu, so that what ARM64 machines run (the
# 128-bit paths, and no AVX2) is built with its warnings and tested; the
# tests run under qemu-aarch64:
#   cmake -S . -B build-aarch64 --toolchain cmake/linux-aarch64.cmake \
#       -DRECOLOR_GTEST_SOURCE_DIR=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Static, so the emulator needs no arm64 libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
