# Installs the build into a scratch prefix, checks the layout, runs the
# installed icvconv on the sample, and builds and runs a consumer through
# find_package(icvkit) and through pkg-config.

foreach(v BUILD_DIR WORK_DIR CONSUMER_DIR EXAMPLES GENERATOR C_COMPILER CXX_COMPILER LIBDIR
          BINDIR INCLUDEDIR MANDIR MODULE_DIR PKG_CONFIG)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "${v} not given")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${cmd}\n${out}\n${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

foreach(f
    "${BINDIR}/icvconv"
    "${MANDIR}/man1/icvconv.1"
    "${MODULE_DIR}/EUC-KR%UCS-2LE.so"
    "${LIBDIR}/libicvkit_host.so"
    "${INCLUDEDIR}/icvkit/host.h"
    "${INCLUDEDIR}/icvkit/host.hpp"
    "${INCLUDEDIR}/icvkit/icv_module.h"
    "${LIBDIR}/cmake/icvkit/icvkitConfig.cmake"
    "${LIBDIR}/cmake/icvkit/icvkitConfigVersion.cmake"
    "${LIBDIR}/pkgconfig/icvkit.pc")
  if(NOT EXISTS "${prefix}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The installed tool, with its library from the prefix and the module found
# through the environment.
set(out "${WORK_DIR}/sample.out")
run("${CMAKE_COMMAND}" -E env "ICVKIT_MODULE_PATH=${prefix}/${MODULE_DIR}"
    "${prefix}/${BINDIR}/icvconv" -o "${out}" "${EXAMPLES}/sample.euc-kr.txt")
file(READ "${out}" got HEX)
file(READ "${EXAMPLES}/sample.ucs-2le" want HEX)
if(NOT got STREQUAL want)
  message(FATAL_ERROR "the installed icvconv converted the sample wrongly")
endif()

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

# Through pkg-config.
set(pc ${PKG_CONFIG} "--define-variable=prefix=${prefix}")
run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" ${pc} --cflags icvkit)
string(STRIP "${run_out}" cflags)
run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" ${pc} --libs icvkit)
string(STRIP "${run_out}" libs)
run("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig" ${pc}
    --variable=moduledir icvkit)
string(STRIP "${run_out}" moduledir)
if(NOT moduledir STREQUAL "${prefix}/${MODULE_DIR}")
  message(FATAL_ERROR "pkg-config's moduledir is ${moduledir}")
endif()
separate_arguments(cflags UNIX_COMMAND "${cflags}")
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(flags UNIX_COMMAND "${flags}")
run("${C_COMPILER}" ${flags} ${cflags} "${CONSUMER_DIR}/consumer.c" -o "${WORK_DIR}/consumer_c"
    ${libs} "-Wl,-rpath,${prefix}/${LIBDIR}")
run("${WORK_DIR}/consumer_c" "${moduledir}")
message(STATUS "${run_out}")
