# Installation of the library, its public headers, its CMake package
# (find_package(dll_obj), target dll_obj::dll_obj) and its pkg-config file, in
# the GNUInstallDirs layout. Included from src/, where the targets live.
include(CMakePackageConfigHelpers)

set(DLL_OBJ_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/dll_obj)
set(DLL_OBJ_PKGCONFIG_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# libdll_obj.so.MAJOR.MINOR.PATCH, its SONAME link and the development link;
# the public headers (dll_obj's HEADERS file set), whose directory the
# exported target carries.
install(TARGETS dll_obj EXPORT dll_objTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT dll_objTargets
  NAMESPACE dll_obj::
  DESTINATION ${DLL_OBJ_CMAKE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dll_objConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dll_objConfig.cmake
  INSTALL_DESTINATION ${DLL_OBJ_CMAKE_INSTALL_DIR})
# A release of the same major version satisfies a request; the file also
# refuses a consumer whose pointer size differs (a 64-bit build finding the
# 32-bit target's package).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dll_objConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dll_objConfig.cmake ${PROJECT_BINARY_DIR}/dll_objConfigVersion.cmake
  DESTINATION ${DLL_OBJ_CMAKE_INSTALL_DIR})

# dll_obj.pc finds the prefix from its own directory, which needs install
# directories relative to the prefix.
foreach(dir CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix; it is ${${dir}}")
  endif()
endforeach()
file(RELATIVE_PATH DLL_OBJ_PC_PREFIX /${DLL_OBJ_PKGCONFIG_INSTALL_DIR} /)
string(REGEX REPLACE "/$" "" DLL_OBJ_PC_PREFIX ${DLL_OBJ_PC_PREFIX})
configure_file(${PROJECT_SOURCE_DIR}/cmake/dll_obj.pc.in ${PROJECT_BINARY_DIR}/dll_obj.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dll_obj.pc DESTINATION ${DLL_OBJ_PKGCONFIG_INSTALL_DIR})
