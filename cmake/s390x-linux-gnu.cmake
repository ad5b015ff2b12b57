# Cross-compiles jolly for s390x (64-bit big-endian IBM Z) Linux with
# Debian's g++-s390x-linux-gnu and runs the tests under qemu-s390x-static
# (see linux-gnu-cross.cmake):
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(jolly_triple s390x-linux-gnu)
set(jolly_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
