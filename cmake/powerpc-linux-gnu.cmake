# Cross build for 32-bit big-endian PowerPC with glibc, using Debian's
# powerpc-linux-gnu toolchain. Target programs run under qemu-ppc with the
# target's sysroot, so that ctest runs every test binary under emulation.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(DLL_OBJ_TARGET_TRIPLE powerpc-linux-gnu)
set(DLL_OBJ_TARGET_SYSROOT /usr/${DLL_OBJ_TARGET_TRIPLE} CACHE PATH "Target libraries for the emulator")

# The Debian architecture of the packages CPack makes from this build.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE powerpc)

set(CMAKE_C_COMPILER ${DLL_OBJ_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DLL_OBJ_TARGET_TRIPLE}-g++)

find_program(DLL_OBJ_QEMU qemu-ppc REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${DLL_OBJ_QEMU} -L ${DLL_OBJ_TARGET_SYSROOT})

set(CMAKE_FIND_ROOT_PATH ${DLL_OBJ_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
