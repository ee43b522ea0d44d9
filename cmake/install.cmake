# Installation of the library, its public headers, its CMake package
# (find_package(dll_obj), target dll_obj::dll_obj) and its pkg-config file.
# Included from src/, where the targets live.
#
# The same files are laid out two ways:
# - plainly, in the GNUInstallDirs layout under the install prefix (lib/
#   outside /usr): cmake --install, the staged tree of the release presets
#   and the tarball;
# - as Debian lays them out, the library in lib/<multiarch triplet>: only the
#   Debian packages (cmake/debian_package.cmake) install these, as components
#   that a plain installation leaves out.
include(CMakePackageConfigHelpers)

foreach(dir CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the install prefix; it is ${${dir}}")
  endif()
endforeach()

# A release of the same major version satisfies a request; the file also
# refuses a consumer whose pointer size differs (a 64-bit build finding the
# 32-bit target's package).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dll_objConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)

# dll_obj_install(LAYOUT name LIBDIR dir [RUNTIME_COMPONENT c DEVELOPMENT_COMPONENT c])
# Installs the library into LIBDIR (relative to the prefix) and the headers,
# the CMake package and dll_obj.pc beside it. With the components, the
# library's file and its SONAME link go to the runtime one, the rest to the
# development one, both left out of a plain installation; the library is then
# not executable, as Debian policy asks.
function(dll_obj_install)
  cmake_parse_arguments(ARG "" "LAYOUT;LIBDIR;RUNTIME_COMPONENT;DEVELOPMENT_COMPONENT" "" ${ARGN})
  set(runtime "")
  set(development "")
  set(library_options "")
  if(ARG_RUNTIME_COMPONENT)
    set(runtime COMPONENT ${ARG_RUNTIME_COMPONENT} EXCLUDE_FROM_ALL)
    set(development COMPONENT ${ARG_DEVELOPMENT_COMPONENT} EXCLUDE_FROM_ALL)
    set(library_options NAMELINK_COMPONENT ${ARG_DEVELOPMENT_COMPONENT}
      PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  set(cmake_dir ${ARG_LIBDIR}/cmake/dll_obj)
  set(generated ${PROJECT_BINARY_DIR}/install-${ARG_LAYOUT})

  # libdll_obj.so.MAJOR.MINOR.PATCH, its SONAME link and the development
  # link; the public headers (dll_obj's HEADERS file set), whose directory
  # the exported target carries.
  install(TARGETS dll_obj EXPORT dll_obj_${ARG_LAYOUT}
    LIBRARY DESTINATION ${ARG_LIBDIR} ${runtime} ${library_options}
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${development})

  install(EXPORT dll_obj_${ARG_LAYOUT} FILE dll_objTargets.cmake
    NAMESPACE dll_obj::
    DESTINATION ${cmake_dir} ${development})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dll_objConfig.cmake.in
    ${generated}/dll_objConfig.cmake
    INSTALL_DESTINATION ${cmake_dir})
  install(FILES ${generated}/dll_objConfig.cmake ${PROJECT_BINARY_DIR}/dll_objConfigVersion.cmake
    DESTINATION ${cmake_dir} ${development})

  # dll_obj.pc names the prefix it is installed under, which only the
  # installation knows (cmake --install --prefix, or CPack's /usr): written
  # then from a file configured now.
  set(DLL_OBJ_PC_LIBDIR ${ARG_LIBDIR})
  set(DLL_OBJ_PC_PREFIX "@DLL_OBJ_PC_PREFIX@")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/dll_obj.pc.in ${generated}/dll_obj.pc.in @ONLY)
  install(CODE "set(DLL_OBJ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${generated}/dll_obj.pc.in\" \"${generated}/dll_obj.pc\" @ONLY)"
    ${development})
  install(FILES ${generated}/dll_obj.pc DESTINATION ${ARG_LIBDIR}/pkgconfig ${development})
endfunction()

dll_obj_install(LAYOUT plain LIBDIR ${CMAKE_INSTALL_LIBDIR})
