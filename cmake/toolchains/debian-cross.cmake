# Shared part of the toolchain files: Debian's cross compiler for CROSS_TRIPLE, the target's
# libraries unpacked from Debian's packages for CROSS_ARCH into CROSS_SYSROOT (scripts/cross.sh
# makes it), and qemu-user to run the unit tests. Each ARCH.cmake sets CROSS_ARCH, CROSS_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)
if(NOT CROSS_SYSROOT)
  set(CROSS_SYSROOT /opt/gateway-cross/${CROSS_ARCH})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CROSS_SYSROOT)
set(cross_libdir ${CROSS_SYSROOT}/usr/lib/${CROSS_TRIPLE})

# libc and libstdc++ stay the cross compiler's own (/usr/TRIPLE); everything else is found in
# the sysroot only, never in the host's /usr/lib/x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT} /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_INCLUDE_DIRECTORIES
      ${CROSS_SYSROOT}/usr/include/${CROSS_TRIPLE} ${CROSS_SYSROOT}/usr/include)
endforeach()
# libssl.so names libcrypto.so.3; the linker resolves such second-hand libraries here.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-rpath-link,${cross_libdir}")
endforeach()

# pkg-config reads the target's .pc files and prefixes their paths with the sysroot.
set(ENV{PKG_CONFIG_LIBDIR} ${cross_libdir}/pkgconfig:${CROSS_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CROSS_SYSROOT})

# Test discovery and ctest run target programs through the emulator: the loader, libc and
# libstdc++ from the cross toolchain's tree, the other libraries from the sysroot.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /usr/${CROSS_TRIPLE} -E LD_LIBRARY_PATH=${cross_libdir})
