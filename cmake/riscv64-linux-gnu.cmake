# Cross-compiles jolly for riscv64 Linux with Debian's g++-riscv64-linux-gnu
# and runs the tests under qemu-riscv64-static (see linux-gnu-cross.cmake):
#
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(jolly_triple riscv64-linux-gnu)
set(jolly_qemu qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
