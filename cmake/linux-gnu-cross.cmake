# The body of the toolchain files that cross-compile jolly for another Linux
# processor with Debian's cross compiler (g++-<triple>) and run what the build
# and the tests run through qemu's user-mode emulator (from qemu-user-static).
# Each of them sets three variables and includes this file:
#
#   CMAKE_SYSTEM_PROCESSOR  the processor as `uname -m` names it there
#   jolly_triple            the GNU triple, whose compilers are <triple>-g++
#                           and whose sysroot is /usr/<triple>
#   jolly_qemu              the emulator, qemu-<name>-static
#
# GoogleTest for the target is built from the sources that libgtest-dev
# ships (JOLLY_GTEST_SOURCE). Programs that the tests start themselves, such
# as the jolly binary, run through the kernel's binfmt_misc entry for the
# processor, which Debian's qemu-user-static registers.
set(CMAKE_SYSTEM_NAME Linux)

set(jolly_sysroot /usr/${jolly_triple})
set(CMAKE_C_COMPILER ${jolly_triple}-gcc)
set(CMAKE_CXX_COMPILER ${jolly_triple}-g++)

set(CMAKE_FIND_ROOT_PATH ${jolly_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, told where the target's dynamic loader and libraries are:
# -L (QEMU_LD_PREFIX for the emulator that binfmt_misc starts) finds the
# loader, and LD_LIBRARY_PATH, set in the emulated program's environment
# alone (-E, QEMU_SET_ENV), makes the loader take the cross compiler's C
# library even where Debian's own libc6 of that architecture is installed
# too: a loader of one and a C library of the other do not work together.
set(CMAKE_CROSSCOMPILING_EMULATOR ${jolly_qemu} -L ${jolly_sysroot} -E LD_LIBRARY_PATH=${jolly_sysroot}/lib)
# The first setting must stay QEMU_LD_PREFIX (see tests/CMakeLists.txt).
set(JOLLY_TEST_ENVIRONMENT QEMU_LD_PREFIX=${jolly_sysroot} QEMU_SET_ENV=LD_LIBRARY_PATH=${jolly_sysroot}/lib)
# Where dpkg-shlibdeps finds the target's C library for the package's
# Depends line. The cross compiler's copy comes with a shlibs file that names
# the package libc6:<architecture> (libc6:arm64, libc6:s390x, ...), so that is
# what Depends says: in a package of that architecture the same as libc6.
set(JOLLY_TARGET_LIBRARY_DIRS ${jolly_sysroot}/lib)
