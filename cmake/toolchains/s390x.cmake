# Cross build for s390x (s390x-linux-gnu): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake, or scripts/cross.sh s390x.
set(CROSS_ARCH s390x)
set(CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
