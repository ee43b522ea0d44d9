# cmake -DNM=... -DREADELF=... -DLIBRARY=... -DHEADER=... -DSONAME=...
#       -DVERSION_NODE=... -DLIBC_VERSION=... -P check_dynamic_interface.cmake
#
# Checks the dynamic interface of a built libdll_obj against its promises:
# - it exports exactly the functions that HEADER declares with DLL_API (the
#   dll_ functions), each in the default version VERSION_NODE, and nothing
#   else;
# - its SONAME is SONAME;
# - it needs no glibc symbol version newer than LIBC_VERSION, the oldest glibc
#   it runs on, which its Debian package depends on; each symbol that does is
#   named. An empty LIBC_VERSION (an architecture without a known oldest
#   glibc) skips this check, with a message.
# Every broken promise is reported, then the script fails.
cmake_minimum_required(VERSION 3.25)

foreach(var NM READELF LIBRARY HEADER SONAME VERSION_NODE LIBC_VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_dynamic_interface.cmake: ${var} is not set")
  endif()
endforeach()

set(problems)

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${output}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The functions the header declares: lines that begin with DLL_API.
file(STRINGS ${HEADER} declarations REGEX "^DLL_API ")
set(declared)
foreach(declaration IN LISTS declarations)
  if(declaration MATCHES "(dll_[A-Za-z0-9_]+)[ \t]*\\(")
    list(APPEND declared ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT declared)
  message(FATAL_ERROR "${HEADER} declares no DLL_API function")
endif()

# The defined dynamic symbols, as "name@@version" (default version),
# "name@version" (a hidden one) or plain "name". The version node itself
# appears as an absolute symbol of its own name (llvm-nm adds its version).
run_tool(defined ${NM} -D --defined-only ${LIBRARY})
set(exported)
foreach(line IN LISTS defined)
  if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    list(APPEND problems "unexpected nm output: ${line}")
    continue()
  endif()
  set(type ${CMAKE_MATCH_1})
  set(symbol ${CMAKE_MATCH_2})
  if(type STREQUAL "A" AND symbol MATCHES "^${VERSION_NODE}(@@${VERSION_NODE})?$")
    continue()
  endif()
  string(REGEX MATCH "^[^@]+" name "${symbol}")
  list(APPEND exported ${name})
  if(NOT name IN_LIST declared)
    list(APPEND problems "exports ${symbol}, which ${HEADER} does not declare")
  elseif(NOT symbol STREQUAL "${name}@@${VERSION_NODE}")
    list(APPEND problems "exports ${symbol}, not in the default version ${VERSION_NODE}")
  endif()
endforeach()
foreach(name IN LISTS declared)
  if(NOT name IN_LIST exported)
    list(APPEND problems "lacks ${name}, which ${HEADER} declares")
  endif()
endforeach()

run_tool(dynamic ${READELF} -d ${LIBRARY})
set(soname "(none)")
foreach(line IN LISTS dynamic)
  if(line MATCHES "\\(SONAME\\).*\\[(.*)\\]")
    set(soname ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT soname STREQUAL SONAME)
  list(APPEND problems "has SONAME ${soname}, not ${SONAME}")
endif()

# The needed symbols, as "name@version" ("name@@version" from llvm-nm).
run_tool(undefined ${NM} -D --undefined-only ${LIBRARY})
set(newest_libc 0)
foreach(line IN LISTS undefined)
  if(NOT line MATCHES "([^ @]+)@@?GLIBC_([0-9.]+)$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(version ${CMAKE_MATCH_2})
  if(NOT LIBC_VERSION STREQUAL "" AND version VERSION_GREATER LIBC_VERSION)
    list(APPEND problems "needs ${name}@GLIBC_${version}, newer than the glibc ${LIBC_VERSION} its package depends on")
  endif()
  if(version VERSION_GREATER newest_libc)
    set(newest_libc ${version})
  endif()
endforeach()

if(LIBC_VERSION STREQUAL "")
  message(STATUS "${LIBRARY}: no oldest glibc known for this architecture; the glibc versions it needs "
    "are not checked against one")
endif()
if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${LIBRARY}:\n  ${report}")
endif()
list(LENGTH declared count)
message(STATUS "${LIBRARY}: exports the ${count} functions of ${HEADER} in ${VERSION_NODE}, "
  "SONAME ${soname}, needs glibc ${newest_libc}")
