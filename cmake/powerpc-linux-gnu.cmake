# Cross build for 32-bit big-endian PowerPC with glibc, using Debian's
# powerpc-linux-gnu toolchain. Test programs run under qemu-ppc with the
# target's sysroot, so that ctest runs every test binary under emulation; a
# build of the library alone needs no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)

set(DLL_OBJ_TARGET_TRIPLE powerpc-linux-gnu)
set(DLL_OBJ_TARGET_SYSROOT /usr/${DLL_OBJ_TARGET_TRIPLE} CACHE PATH "Target libraries for the emulator")

# The Debian architecture of the packages CPack makes from this build.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE powerpc)

set(CMAKE_C_COMPILER ${DLL_OBJ_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${DLL_OBJ_TARGET_TRIPLE}-g++)

# The emulator, unless one is given. The tests and the examples run under
# it, and both are on unless turned off (the project's defaults); without
# them it is looked for but not needed. The compiler checks' own projects
# run nothing.
get_property(in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT in_try_compile)
  find_program(DLL_OBJ_QEMU qemu-ppc)
  if(DLL_OBJ_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${DLL_OBJ_QEMU} -L ${DLL_OBJ_TARGET_SYSROOT})
  elseif(NOT DEFINED DLL_OBJ_BUILD_TESTS OR DLL_OBJ_BUILD_TESTS
         OR NOT DEFINED DLL_OBJ_BUILD_EXAMPLES OR DLL_OBJ_BUILD_EXAMPLES)
    message(FATAL_ERROR "qemu-ppc not found: the tests and the examples of a PowerPC build run under it. "
      "Install it (Debian: apt-get install qemu-user), name an emulator with "
      "-DCMAKE_CROSSCOMPILING_EMULATOR=..., or build the library alone with "
      "-DDLL_OBJ_BUILD_TESTS=OFF -DDLL_OBJ_BUILD_EXAMPLES=OFF.")
  endif()
endif()

set(CMAKE_FIND_ROOT_PATH ${DLL_OBJ_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
