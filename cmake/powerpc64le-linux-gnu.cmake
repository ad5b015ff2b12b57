# Cross-compiles jolly for ppc64el (64-bit little-endian POWER) Linux with
# Debian's g++-powerpc64le-linux-gnu and runs the tests under
# qemu-ppc64le-static (see linux-gnu-cross.cmake):
#
#   cmake -S . -B build-ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(jolly_triple powerpc64le-linux-gnu)
set(jolly_qemu qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
