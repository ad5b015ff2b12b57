# Cross-compiles jolly for arm64 (aarch64) Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and runs what the build and the tests run through
# qemu's user-mode emulator (qemu-aarch64-static, from qemu-user-static):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Making its Debian package needs Debian's arm64 C library (see below).
# GoogleTest for the target is built from the sources that libgtest-dev
# ships (JOLLY_GTEST_SOURCE). Programs that the tests start themselves, such
# as the jolly binary, run through the kernel's binfmt_misc entry for
# aarch64, which Debian's qemu-user-static registers.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(jolly_sysroot /usr/aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH ${jolly_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, told where the target's dynamic loader and C library are;
# QEMU_LD_PREFIX tells the same to the emulator that binfmt_misc starts.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${jolly_sysroot})
set(JOLLY_TEST_ENVIRONMENT QEMU_LD_PREFIX=${jolly_sysroot})
# Where dpkg-shlibdeps finds the target's C library, to compute the package's
# Depends line from its symbols: Debian's own arm64 libc6, installed beside
# the build machine's (dpkg --add-architecture arm64; apt-get install
# libc6:arm64). The cross compiler's copy has no symbols file.
set(JOLLY_TARGET_LIBRARY_DIRS /lib/aarch64-linux-gnu)
