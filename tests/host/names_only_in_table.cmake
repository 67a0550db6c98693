# The host and the tool name encodings only in the names table (written from
# module/encodings.cmake): a new encoding is a row there. Fails listing each
# other place that names one.
foreach(v SOURCE_DIR TABLE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()

# The names of the table (its rows and alias lists), and the shapes of names
# it may grow to hold.
file(STRINGS "${TABLE}" rows REGEX "^({|static const char)")
set(names "")
foreach(row IN LISTS rows)
  string(REGEX MATCHALL "\"[A-Za-z0-9._+-]+\"" quoted "${row}")
  foreach(q IN LISTS quoted)
    string(REPLACE "\"" "" q "${q}")
    string(TOUPPER "${q}" q)
    list(APPEND names "${q}")
  endforeach()
endforeach()
if(NOT names)
  message(FATAL_ERROR "no names read from ${TABLE}")
endif()
set(shapes "(^|[^A-Z])(EUC|UCS|UTF|CP9[0-9][0-9]|JOHAB|ISO-?8859|ISO-2022|UHC)")

file(GLOB_RECURSE sources
  "${SOURCE_DIR}/host/*" "${SOURCE_DIR}/tools/icvconv/*.cpp" "${SOURCE_DIR}/tools/icvconv/*.h"
  "${SOURCE_DIR}/tools/icvconv/CMakeLists.txt" "${SOURCE_DIR}/include/icvkit/host.h"
  "${SOURCE_DIR}/include/icvkit/host.hpp")
set(found "")
foreach(f IN LISTS sources)
  if(f STREQUAL TABLE)
    continue()
  endif()
  file(STRINGS "${f}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    string(TOUPPER "${line}" up)
    # The counts record's member holds a code point; it names no encoding.
    string(REPLACE "FIRST_NONID_UCS4" "" up "${up}")
    set(hit "")
    foreach(name IN LISTS names)
      # A name that is an ordinary word (KOREAN) names an encoding only in
      # quotes; prose may use the word.
      if(name MATCHES "^[A-Z]+$")
        string(FIND "${up}" "\"${name}\"" at)
      else()
        string(FIND "${up}" "${name}" at)
      endif()
      if(NOT at EQUAL -1)
        set(hit "${name}")
      endif()
    endforeach()
    if(NOT hit AND up MATCHES "${shapes}")
      set(hit "${CMAKE_MATCH_2}")
    endif()
    if(hit)
      string(APPEND found "${f}:${n}: ${hit}: ${line}\n")
    endif()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "encoding names outside ${TABLE}:\n${found}")
endif()
