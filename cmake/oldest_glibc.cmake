# The oldest glibc the library runs on, per architecture, and what makes a
# library built against a newer glibc run there. The version is the newest
# glibc symbol version the library may need: the packages depend on it
# (cmake/debian_package.cmake) and the test dynamic_interface checks the built
# library against it (tests/packaging). Included after src/, whose targets it
# configures.
set(DLL_OBJ_OLDEST_GLIBC_powerpc 2.4)
set(DLL_OBJ_OLDEST_GLIBC_x86_64 2.17)

# libdl's functions as that glibc defines them, version:names. glibc 2.34
# moved them into libc under a new version, keeping the old ones for programs
# built before; powerpc's GLIBC_2.0 dlopen also accepts a mode without
# RTLD_LAZY or RTLD_NOW, which its GLIBC_2.1 one refuses.
set(DLL_OBJ_OLDEST_LIBDL_powerpc GLIBC_2.0:dlsym,dlerror,dlclose,dladdr GLIBC_2.1:dlopen GLIBC_2.3.3:dlinfo)
set(DLL_OBJ_OLDEST_LIBDL_x86_64 GLIBC_2.2.5:dlopen,dlsym,dlerror,dlclose,dladdr GLIBC_2.3.3:dlinfo)

# The architecture, whatever the toolchain file calls it (Yocto's is "ppc"),
# with the pointer size that tells a 32-bit build from a 64-bit one.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(powerpc|ppc)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(oldest_glibc_arch powerpc)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(oldest_glibc_arch x86_64)
else()
  set(oldest_glibc_arch "")
endif()
set(DLL_OBJ_OLDEST_GLIBC "${DLL_OBJ_OLDEST_GLIBC_${oldest_glibc_arch}}")
set(libdl_versions "${DLL_OBJ_OLDEST_LIBDL_${oldest_glibc_arch}}")

# Elsewhere the library is linked plainly: it needs the glibc it is built
# against, or newer, and the test dynamic_interface checks no ceiling.
if(NOT DLL_OBJ_OLDEST_GLIBC OR NOT libdl_versions)
  set(DLL_OBJ_OLDEST_GLIBC "")
  message(WARNING "No oldest glibc known for ${CMAKE_SYSTEM_PROCESSOR} "
    "(${CMAKE_SIZEOF_VOID_P}-byte pointers): the library needs the glibc it is built against, or newer. "
    "To support older ones, add the architecture to cmake/oldest_glibc.cmake and its stat layout "
    "to src/oldest_glibc.h.")
  return()
endif()

message(STATUS "Oldest glibc: ${DLL_OBJ_OLDEST_GLIBC} (${oldest_glibc_arch})")

# stat takes glibc's pre-2.33 path in the library's objects.
target_compile_options(dll_obj_objects PRIVATE "SHELL:-include ${PROJECT_SOURCE_DIR}/src/oldest_glibc.h")

# The library links libdl's functions from a stand-in for that glibc's
# libdl.so.2, which defines them under its versions: the library then needs
# them from libdl.so.2 at those versions, as one built against that glibc
# does, and finds them in libdl.so.2 before 2.34 and in libc.so.6 from then
# on. The stand-in is never loaded: only the library's link names it, by
# file, so that no run path leads to it.
set(stub_dir ${PROJECT_BINARY_DIR}/oldest_glibc)
set(stub_source "")
set(stub_script "")
foreach(entry IN LISTS libdl_versions)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 version)
  list(GET entry 1 names)
  string(REPLACE "," ";" names ${names})
  string(APPEND stub_script "${version} {\n")
  foreach(name IN LISTS names)
    string(APPEND stub_source "void ${name}(void);\nvoid ${name}(void) { __builtin_trap(); }\n")
    string(APPEND stub_script "  ${name};\n")
  endforeach()
  string(APPEND stub_script "};\n")
endforeach()
file(CONFIGURE OUTPUT ${stub_dir}/libdl_stub.c CONTENT "${stub_source}")
file(CONFIGURE OUTPUT ${stub_dir}/libdl_stub.map CONTENT "${stub_script}")

add_library(dll_obj_libdl_stub SHARED ${stub_dir}/libdl_stub.c)
set_target_properties(dll_obj_libdl_stub PROPERTIES
  OUTPUT_NAME dl SUFFIX .so.2 NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${stub_dir}
  COMPILE_OPTIONS "" LINK_OPTIONS ""
  LINK_DEPENDS ${stub_dir}/libdl_stub.map)
target_link_options(dll_obj_libdl_stub PRIVATE -nostdlib
  "LINKER:-soname,libdl.so.2,--version-script=${stub_dir}/libdl_stub.map")

add_dependencies(dll_obj dll_obj_libdl_stub)
set_property(TARGET dll_obj APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:dll_obj_libdl_stub>)
# libpthread.so.0 too, which a build against glibc before 2.34 needs for the
# pthread functions (on newer glibc, like libdl.so.2, a stub).
target_link_options(dll_obj PRIVATE
  "LINKER:--push-state,--no-as-needed" $<TARGET_FILE:dll_obj_libdl_stub> "LINKER:-l:libpthread.so.0,--pop-state")
