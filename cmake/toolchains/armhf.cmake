# Cross build for armhf (arm-linux-gnueabihf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake, or scripts/cross.sh armhf.
set(CROSS_ARCH armhf)
set(CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
