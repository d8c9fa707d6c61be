# Cross build for mipsel (mipsel-linux-gnu): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mipsel.cmake, or scripts/cross.sh mipsel.
set(CROSS_ARCH mipsel)
set(CROSS_TRIPLE mipsel-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CROSS_QEMU qemu-mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
