# A Debian package of the installed files, made by CPack (cpack -G DEB, or
# the package workflow presets). The package's architecture is dpkg's for a
# native build; a cross toolchain file sets CPACK_DEBIAN_PACKAGE_ARCHITECTURE
# to the target's Debian architecture.

# CPack's settings are the whole build's: a project that adds this one as a
# subdirectory packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  message(WARNING "The toolchain file sets no CPACK_DEBIAN_PACKAGE_ARCHITECTURE: "
    "no Debian package for this build")
  return()
endif()

set(DLL_OBJ_PACKAGE_CONTACT "libdll_obj maintainers" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT ${DLL_OBJ_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_NAME libdll-obj)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The oldest glibc the library runs on (cmake/oldest_glibc.cmake).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${DLL_OBJ_OLDEST_GLIBC})")
# A shlibs file for packages built against this one, and ldconfig on
# installation and removal.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
