# Cross-compiles jolly for arm64 (aarch64) Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) and runs what the build and the tests run through
# qemu's user-mode emulator (qemu-aarch64-static, from qemu-user-static):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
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

# The emulator, told where the target's dynamic loader and libraries are:
# -L (QEMU_LD_PREFIX for the emulator that binfmt_misc starts) finds the
# loader, and LD_LIBRARY_PATH, set in the emulated program's environment
# alone (-E, QEMU_SET_ENV), makes the loader take the cross compiler's C
# library even where Debian's own arm64 libc6 is installed too: a loader of
# one and a C library of the other do not work together.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L ${jolly_sysroot} -E LD_LIBRARY_PATH=${jolly_sysroot}/lib)
# The first setting must stay QEMU_LD_PREFIX (see tests/CMakeLists.txt).
set(JOLLY_TEST_ENVIRONMENT QEMU_LD_PREFIX=${jolly_sysroot} QEMU_SET_ENV=LD_LIBRARY_PATH=${jolly_sysroot}/lib)
# Where dpkg-shlibdeps finds the target's C library for the package's
# Depends line. The cross compiler's copy comes with a shlibs file that names
# the package libc6:arm64, so that is what Depends says: in an arm64 package
# the same as libc6.
set(JOLLY_TARGET_LIBRARY_DIRS ${jolly_sysroot}/lib)
