# Checks the dynamic interface of a built module:
#   cmake -DMODULE=<file> -DEXPECTED=<name>,<name>... -DNM=<nm> -DREADELF=<readelf>
#         -DSANITIZE=<ON|OFF> [-DLIBC_OPTIONAL=ON] -P check_exports.cmake
# The defined dynamic symbols must be exactly EXPECTED, and the only library
# needed the C library (plus the sanitizer runtimes in sanitizer builds);
# with LIBC_OPTIONAL, needing none at all passes too. Anything more is a
# failure.

if(NOT EXPECTED)
  message(FATAL_ERROR "no EXPECTED list of exported names")
endif()
string(REPLACE "," ";" expected "${EXPECTED}")

execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${MODULE}: ${rc}")
endif()
string(REPLACE "\n" ";" lines "${nm_out}")
set(exported "")
foreach(line IN LISTS lines)
  # "<address> <type> <name>[@version]"
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^@ ]+)")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  set(extra ${exported})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  if(exported)
    list(REMOVE_ITEM missing ${exported})
  endif()
  message(FATAL_ERROR "exported symbols differ\n  extra: ${extra}\n  missing: ${missing}")
endif()

execute_process(COMMAND "${READELF}" -d "${MODULE}"
  OUTPUT_VARIABLE re_out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${MODULE}: ${rc}")
endif()
string(REPLACE "\n" ";" lines "${re_out}")
set(needed "")
foreach(line IN LISTS lines)
  if(line MATCHES "\\(NEEDED\\).*\\[([^]]+)\\]")
    list(APPEND needed "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(unexpected "")
set(has_libc FALSE)
foreach(lib IN LISTS needed)
  if(lib STREQUAL "libc.so.6")
    set(has_libc TRUE)
  elseif(SANITIZE AND lib MATCHES "^lib(a|ub)san\\.so(\\.[0-9]+)*$")
  else()
    list(APPEND unexpected "${lib}")
  endif()
endforeach()
if(unexpected OR NOT (has_libc OR LIBC_OPTIONAL))
  message(FATAL_ERROR "needed libraries: ${needed}; only libc.so.6 is allowed")
endif()
message(STATUS "${MODULE}: ${exported}; needs ${needed}")
