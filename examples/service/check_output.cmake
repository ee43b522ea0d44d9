# Makes the service's plugin directory afresh (the command FRESH_PLUGIN_DIR),
# runs the sample service (under EMULATOR, when set), shows its output, and
# fails unless it exits 0 and prints the library's key lines in this order.
set(expected_lines
  "dll_add_obj_2_db(libgreet.so) = DLL_OK"
  "dll_add_obj_2_db(libcalc.so) = DLL_OK"
  "dll_add_obj_2_db(libmissing.so) = DLL_ERR_OPEN"
  "Service's DLL database:
    libmissing.so (not opened): number of functions = 1
    libcalc.so (opened): number of functions = 3
    libgreet.so (opened): number of functions = 3
"
  "Warning: libcalc_zun_load_cb defined but not libcalc_zun_unload_cb
  [libcalc callback] loaded"
  "[libgreet callback] loaded"
  "[request] a long call to greet_farewell holds libgreet.so's read lock"
  "[request] greet_farewell returns \"goodbye\"; the read lock is released
  [libgreet callback] unloading"
  "Service's DLL database \"opened\" list:
    libcalc.so: number of functions = 3
Service's DLL database \"not opened\" list:
    libmissing.so: number of functions = 1
    libgreet.so: number of functions = 3
"
  "[libgreet callback] loaded"
  "after: greet_version() = \"2.0\""
  "greet_version at its old address 0x"
  " answers \"1.0\""
  "Warning: libcalc_zun_load_cb defined but not libcalc_zun_unload_cb
  [libcalc callback] loaded"
  "Library function symbols: libcalc.so
    1: calc_add 0x"
  "    3: calc_mul 0x"
  "[libgreet callback] unloading"
  "Service's DLL database:
    libmissing.so (not opened): number of functions = 1
    libcalc.so (opened): number of functions = 3

== Done: every step behaved as expected
")

# Each run starts from the plugins as built: the update replaces libgreet.so.
execute_process(COMMAND ${FRESH_PLUGIN_DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${EMULATOR} ${SERVICE}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the sample service ended with ${status}")
endif()

set(rest "${output}")
foreach(line IN LISTS expected_lines)
  string(FIND "${rest}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the output, in this order:\n${line}")
  endif()
  string(LENGTH "${line}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
