# The packages CPack makes (cpack -G "DEB;TGZ", or the package steps of the
# workflow presets), every one with its files under /usr:
# - the tarball (TGZ), of the plain installation (cmake/install.cmake);
# - Debian's two, in Debian's layout (lib/<multiarch triplet>): the runtime
#   package libdll-obj<major>, the library alone, and the development
#   package libdll-obj-dev, the headers, the development link and the CMake
#   and pkg-config files, which depends on the runtime package of its own
#   version.
# The Debian packages' architecture is dpkg's for a native build; a cross
# toolchain file sets CPACK_DEBIAN_PACKAGE_ARCHITECTURE to the target's.

# CPack's settings are the whole build's: a project that adds this one as a
# subdirectory packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()

set(DLL_OBJ_PACKAGE_CONTACT "libdll_obj maintainers <libdll-obj@example.invalid>" CACHE STRING
  "Maintainer of the Debian packages, as Name <address>")

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_CONTACT ${DLL_OBJ_PACKAGE_CONTACT})
set(CPACK_STRIP_FILES ON)
# Every package is installed with the prefix /usr into a staging directory
# (DESTDIR), so that the pkg-config file, written at installation, names /usr.
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
# Read by cpack for each generator.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generator.cmake)

set(debian_source ${PROJECT_SOURCE_DIR}/packaging/debian)
set(debian_build ${PROJECT_BINARY_DIR}/debian)
file(STRINGS ${debian_source}/changelog.in changelog_head LIMIT_COUNT 1)
find_program(DLL_OBJ_GZIP gzip)
mark_as_advanced(DLL_OBJ_GZIP)
set(no_debian "")
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(no_debian "the toolchain file sets no CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
elseif(NOT CMAKE_LIBRARY_ARCHITECTURE)
  set(no_debian "the compiler names no multiarch directory")
elseif(NOT DLL_OBJ_GZIP)
  set(no_debian "gzip is not found")
elseif(NOT changelog_head MATCHES "^libdll-obj \\(${PROJECT_VERSION}\\) ")
  set(no_debian "packaging/debian/changelog.in has no entry for ${PROJECT_VERSION} on top")
  message(WARNING "No Debian packages: ${no_debian}")
endif()
if(no_debian)
  message(STATUS "Debian packages: none, since ${no_debian}")
  set(CPACK_DLL_OBJ_NO_DEBIAN ${no_debian})
  include(CPack)
  return()
endif()

list(APPEND CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(runtime_package libdll-obj${PROJECT_VERSION_MAJOR})
set(development_package libdll-obj-dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE libdll-obj)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${runtime_package})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${development_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(about "libdll_obj opens the shared objects a service names, resolves the functions it
wants from each into the object's record and gives every record a reader/writer
lock that holds its addresses steady while the service's threads call through
them.

")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "DLL database for multi-threaded services - shared library
${about}This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "DLL database for multi-threaded services - development files
${about}This package holds the C and C++ headers, the link to the library and the
CMake and pkg-config files that find it.")

# The oldest glibc the library runs on (cmake/oldest_glibc.cmake); without
# one, cmake/cpack_generator.cmake finds the newest glibc version the built
# library needs.
if(DLL_OBJ_OLDEST_GLIBC)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${DLL_OBJ_OLDEST_GLIBC})")
else()
  file(GENERATE OUTPUT ${debian_build}/library.cmake
    CONTENT "set(DLL_OBJ_LIBRARY \"$<TARGET_FILE:dll_obj>\")\n")
  set(CPACK_DLL_OBJ_LIBRARY_FILE ${debian_build}/library.cmake)
  set(CPACK_DLL_OBJ_READELF ${CMAKE_READELF})
endif()
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${runtime_package} (= ${PROJECT_VERSION})")

# The runtime package's shlibs file, for the packages built against it, and
# its activation of libc's ldconfig trigger, on installation and removal.
# CPack's own ones stay off: its shlibs file would come with maintainer
# scripts that call ldconfig themselves.
file(CONFIGURE OUTPUT ${debian_build}/shlibs
  CONTENT "libdll_obj ${PROJECT_VERSION_MAJOR} ${runtime_package} (>= ${PROJECT_VERSION})\n")
file(CONFIGURE OUTPUT ${debian_build}/triggers CONTENT "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_build}/shlibs ${debian_build}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package's copyright file and changelog, the latter compressed as
# Debian does: the most, and without a time stamp.
configure_file(${debian_source}/changelog.in ${debian_build}/changelog @ONLY)
execute_process(COMMAND ${DLL_OBJ_GZIP} -9nc ${debian_build}/changelog
  OUTPUT_FILE ${debian_build}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
set(packages ${runtime_package} ${development_package})
foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL packages)
  install(FILES ${debian_source}/copyright ${debian_build}/changelog.gz
    DESTINATION share/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

dll_obj_install(LAYOUT debian LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
  RUNTIME_COMPONENT runtime DEVELOPMENT_COMPONENT development)
include(CPack)
