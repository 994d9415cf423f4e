# Cross-compiles the program and its tests for 32-bit Linux with Debian's
# g++-i686-linux-gnu, to check 32-bit size_t and long arithmetic in every
# unit (the 32-bit Windows executable shares it); the tests run under
# qemu-i386, as this kernel runs no 32-bit code:
#   cmake -S . -B build-i686 --toolchain cmake/linux-i686.cmake \
#       -DRECOLOR_GTEST_SOURCE_DIR=/usr/src/googletest
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386)
# Static, so the emulator needs no i386 libraries; SSE2 arithmetic, as the
# Windows executable computes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
