# Installs the build into a prefix chosen now, at test time, then moves the
# whole tree elsewhere and, with no ICVKIT_MODULE_PATH and no pkg-config
# variable overrides, runs the installed icvconv and builds and runs a C and
# a C++ consumer through pkg-config and find_package(icvkit) there; the
# modules find their transliteration plug-in beside them.

foreach(v BUILD_DIR WORK_DIR CONSUMER_DIR EXAMPLES GENERATOR C_COMPILER CXX_COMPILER LIBDIR
          BINDIR INCLUDEDIR MANDIR MODULE_DIR MODULES TRANSLIT_FILE PKG_CONFIG TREE_MODULE_DIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()

string(REPLACE "," ";" MODULES "${MODULES}")

function(run)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ICVKIT_MODULE_PATH LC_ALL=C ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
string(RANDOM LENGTH 10 tag)
set(installed "${WORK_DIR}/prefix-${tag}")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${installed}")

set(expected
    "${BINDIR}/icvconv"
    "${MANDIR}/man1/icvconv.1"
    "${LIBDIR}/libicvkit_host.so"
    "${INCLUDEDIR}/icvkit/host.h"
    "${INCLUDEDIR}/icvkit/host.hpp"
    "${INCLUDEDIR}/icvkit/icv_module.h"
    "${LIBDIR}/cmake/icvkit/icvkitConfig.cmake"
    "${LIBDIR}/cmake/icvkit/icvkitConfigVersion.cmake"
    "${LIBDIR}/pkgconfig/icvkit.pc")
foreach(m IN LISTS MODULES)
  list(APPEND expected "${MODULE_DIR}/${m}")
endforeach()
list(APPEND expected "${MODULE_DIR}/${TRANSLIT_FILE}")
foreach(f IN LISTS expected)
  if(NOT EXISTS "${installed}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# Nothing installed may know where it was installed: that is what lets the
# tree work under any prefix.
file(GLOB_RECURSE files "${installed}/*")
foreach(f IN LISTS files)
  if(NOT IS_SYMLINK "${f}")
    file(STRINGS "${f}" hits REGEX "prefix-${tag}")
    if(hits)
      message(FATAL_ERROR "${f} holds its install prefix: ${hits}")
    endif()
  endif()
endforeach()

# Moved as a whole to a place no configure step has seen.
set(prefix "${WORK_DIR}/moved-${tag}/elsewhere")
file(MAKE_DIRECTORY "${WORK_DIR}/moved-${tag}")
file(RENAME "${installed}" "${prefix}")

# The installed tool finds its library and its modules by itself.
set(out "${WORK_DIR}/sample.out")
run("${prefix}/${BINDIR}/icvconv" -t UCS-2LE -o "${out}" "${EXAMPLES}/sample.euc-kr.txt")
file(READ "${out}" got HEX)
file(READ "${EXAMPLES}/sample.ucs-2le" want HEX)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the installed icvconv converted the sample wrongly")
endif()
# The modules there load their transliteration plug-in from beside them: an
# em dash and an e acute become KS X 1001's long dash (A1 AA) and 'e'.
file(WRITE "${WORK_DIR}/translit.in" "a—é")
run("${prefix}/${BINDIR}/icvconv" -f UTF-8 -t EUC-KR//TRANSLIT -o "${WORK_DIR}/translit.out"
    "${WORK_DIR}/translit.in")
file(READ "${WORK_DIR}/translit.out" got HEX)
if(NOT got STREQUAL "61a1aa65")
  message(FATAL_ERROR "the installed modules transliterated a—é to ${got}, not 61a1aa65")
endif()
run("${prefix}/${BINDIR}/icvconv" -l)
foreach(m IN LISTS MODULES)
  string(REGEX REPLACE "\\.so$" "" pair "${m}")
  string(REPLACE "%" " -> " pair "${pair}")
  string(FIND "${run_out}" "${pair}\t${prefix}/${MODULE_DIR}/${m}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "icvconv -l does not list ${m} in the prefix:\n${run_out}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=address,undefined")
endif()

# Through find_package.
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${WORK_DIR}/consumer" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run("${CMAKE_COMMAND}" --build "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer/consumer_cpp")
message(STATUS "${run_out}")

# Through pkg-config, which takes the prefix from where icvkit.pc is.
set(pc "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" ${PKG_CONFIG})
run(${pc} --cflags icvkit)
string(STRIP "${run_out}" cflags)
run(${pc} --libs icvkit)
string(STRIP "${run_out}" libs)
run(${pc} --variable=libdir icvkit)
string(STRIP "${run_out}" libdir)
run(${pc} --variable=moduledir icvkit)
string(STRIP "${run_out}" pc_moduledir)
file(REAL_PATH "${pc_moduledir}" moduledir)
file(REAL_PATH "${prefix}/${MODULE_DIR}" want_moduledir)
if(NOT moduledir STREQUAL want_moduledir)
  message(FATAL_ERROR "pkg-config's moduledir is ${pc_moduledir}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${C_COMPILER}" ${flags} ${cflags} "${CONSUMER_DIR}/consumer.c" -o "${WORK_DIR}/consumer_c"
    ${libs} "-Wl,-rpath,${libdir}")
run("${WORK_DIR}/consumer_c" "${moduledir}")
message(STATUS "${run_out}")

# The installed tool never looks in the build tree it came from, whose tool
# finds the modules built beside it: with the installed modules out of the
# way it finds none, and says where it looked.
file(RENAME "${prefix}/${MODULE_DIR}" "${prefix}/${MODULE_DIR}.away")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=ICVKIT_MODULE_PATH LC_ALL=C
    "${prefix}/${BINDIR}/icvconv" "${EXAMPLES}/sample.euc-kr.txt"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(RENAME "${prefix}/${MODULE_DIR}.away" "${prefix}/${MODULE_DIR}")
string(FIND "${err}" "usable in ${prefix}/${MODULE_DIR})" where)
if(NOT rc EQUAL 2 OR where EQUAL -1 OR NOT err MATCHES "--module-path=DIR"
   OR NOT err MATCHES "ICVKIT_MODULE_PATH")
  message(FATAL_ERROR "the installed icvconv without its modules (${rc}):\n${out}\n${err}")
endif()
string(FIND "${err}" "${TREE_MODULE_DIR}" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the installed icvconv looked in the build tree:\n${err}")
endif()
