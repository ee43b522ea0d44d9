# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE, set in
# cmake/debian_package.cmake), with the build's CPack settings.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
if(CPACK_DLL_OBJ_NO_DEBIAN)
  message(FATAL_ERROR "No Debian packages for this build: ${CPACK_DLL_OBJ_NO_DEBIAN}")
endif()

# Each package's synopsis is the first line of its own description.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# Without a known oldest glibc, the runtime package depends on the newest
# glibc symbol version that the built library needs.
if(CPACK_DLL_OBJ_LIBRARY_FILE)
  include(${CPACK_DLL_OBJ_LIBRARY_FILE})
  execute_process(COMMAND ${CPACK_DLL_OBJ_READELF} --version-info --wide ${DLL_OBJ_LIBRARY}
    OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${versions}")
  set(newest 0)
  foreach(version IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" version ${version})
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
