# Cross build for arm64 (aarch64-linux-gnu): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake, or scripts/cross.sh arm64.
set(CROSS_ARCH arm64)
set(CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
