# Which of the optional parts are built. The tool and the modules need only
# CMake, Ninja and a C++ compiler; the tests and the benchmarks need
# packages of their own. Each part's option is ON (configure fails, naming
# the Debian packages that are missing), OFF, or AUTO (built when everything
# it needs is found, and said when not). icvkit_part_<part> is the outcome.

# icvkit_part(<part> <option> <needs>...): <needs> are triples of
# what-is-looked-for, the Debian package that brings it and the variable that
# is true when it was found.
function(icvkit_part part option)
  string(TOUPPER "${${option}}" mode)
  # A false constant (OFF, NO, 0, ...); AUTO and ON are true.
  if(NOT ${option})
    set(icvkit_part_${part} OFF PARENT_SCOPE)
    return()
  endif()
  set(missing "")
  set(packages "")
  set(needs ${ARGN})
  while(needs)
    list(POP_FRONT needs what package found)
    if(NOT ${found})
      list(APPEND missing "${what} (${package})")
      list(APPEND packages "${package}")
    endif()
  endwhile()
  if(NOT missing)
    set(icvkit_part_${part} ON PARENT_SCOPE)
    return()
  endif()
  string(REPLACE " " ";" packages "${packages}")
  list(REMOVE_DUPLICATES packages)
  list(JOIN missing ", " missing)
  list(JOIN packages " " packages)
  set(icvkit_part_${part} OFF PARENT_SCOPE)
  if(mode STREQUAL "AUTO")
    message(STATUS "icvkit: the ${part} are not built, as these are not found: ${missing}; "
      "apt-get install ${packages} brings them (-D${option}=OFF stops looking)")
  else()
    # Said once both parts are looked at, so that one configure names all.
    string(APPEND icvkit_part_errors "${option}=${${option}}, but the ${part} need these, "
      "not found: ${missing}; apt-get install ${packages} brings them, or configure with "
      "-D${option}=OFF.\n")
    set(icvkit_part_errors "${icvkit_part_errors}" PARENT_SCOPE)
    set(icvkit_part_packages ${icvkit_part_packages} ${packages} PARENT_SCOPE)
  endif()
endfunction()

if(ICVKIT_BUILD_TESTS)
  find_package(GTest QUIET)
  find_package(Python3 QUIET COMPONENTS Interpreter)
  find_program(ICVKIT_NM NAMES nm)
  find_program(ICVKIT_READELF NAMES readelf)
  find_program(ICVKIT_PKG_CONFIG NAMES pkg-config pkgconf)
endif()
icvkit_part(tests ICVKIT_BUILD_TESTS
  "GoogleTest and GoogleMock" "libgtest-dev libgmock-dev" GTest_FOUND
  "Python 3" "python3" Python3_Interpreter_FOUND
  "nm" "binutils" ICVKIT_NM
  "readelf" "binutils" ICVKIT_READELF
  "pkg-config" "pkg-config" ICVKIT_PKG_CONFIG)

if(ICVKIT_BUILD_BENCH)
  find_package(benchmark QUIET)
  find_package(ICU QUIET COMPONENTS uc)
endif()
icvkit_part(benchmarks ICVKIT_BUILD_BENCH
  "Google Benchmark" "libbenchmark-dev" benchmark_FOUND
  "ICU" "libicu-dev" ICU_FOUND)

if(icvkit_part_errors)
  list(REMOVE_DUPLICATES icvkit_part_packages)
  list(JOIN icvkit_part_packages " " icvkit_part_packages)
  message(FATAL_ERROR "${icvkit_part_errors}All at once: apt-get install "
    "${icvkit_part_packages}. The tool and the modules need none of them "
    "(cmake --preset tool).")
endif()
