# Cross-compiles jolly for arm64 (aarch64) Linux with Debian's
# g++-aarch64-linux-gnu and runs the tests under qemu-aarch64-static (see
# linux-gnu-cross.cmake):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(jolly_triple aarch64-linux-gnu)
set(jolly_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
