# The ppc32 toolchain (cmake/powerpc-linux-gnu.cmake) against another glibc
# than the installed cross one: DLL_OBJ_TARGET_SYSROOT names the
# usr/powerpc-linux-gnu directory of Debian's cross glibc packages unpacked
# elsewhere (tests/packaging/check_old_glibc.sh). Programs compile against
# its headers, link against its libraries and run under qemu-ppc with it as
# the runtime; GCC's own headers and libraries stay the compiler's.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/powerpc-linux-gnu.cmake)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DLL_OBJ_TARGET_SYSROOT)

# The compiler's header search list with the cross glibc's directory
# replaced by the sysroot's.
function(dll_header_search_flags language source_language out)
  execute_process(COMMAND ${CMAKE_${language}_COMPILER} -x ${source_language} -E -v /dev/null
    OUTPUT_QUIET ERROR_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT listing MATCHES "<...> search starts here:\n(.*)\nEnd of search list")
    message(FATAL_ERROR "No header search list from ${CMAKE_${language}_COMPILER}: ${listing}")
  endif()
  string(REGEX MATCHALL "[^\n ]+" dirs "${CMAKE_MATCH_1}")
  set(flags -nostdinc)
  foreach(dir IN LISTS dirs)
    file(REAL_PATH ${dir} real)
    if(real STREQUAL "/usr/${DLL_OBJ_TARGET_TRIPLE}/include")
      string(APPEND flags " -isystem ${DLL_OBJ_TARGET_SYSROOT}/include")
    elseif(NOT real MATCHES "^/usr/(local/)?include$")
      string(APPEND flags " -isystem ${dir}")
    endif()
  endforeach()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()
dll_header_search_flags(C c CMAKE_C_FLAGS_INIT)
dll_header_search_flags(CXX c++ CMAKE_CXX_FLAGS_INIT)

# The sysroot's start files and libraries come first; its libc.so names the
# libraries under the sysroot's root.
cmake_path(GET DLL_OBJ_TARGET_SYSROOT PARENT_PATH root)
cmake_path(GET root PARENT_PATH root)
set(link_flags "--sysroot=${root} -B${DLL_OBJ_TARGET_SYSROOT}/lib/ -L${DLL_OBJ_TARGET_SYSROOT}/lib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${link_flags}")
