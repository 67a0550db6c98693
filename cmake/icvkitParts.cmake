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

# One interpreter for the tests, the Python package and its tests: the
# distribution's unless Python3_EXECUTABLE names another.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter")
endif()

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

# The Python package needs the interpreter's development files and the
# packages that make a wheel; a build under the sanitizers has none, as an
# instrumented extension needs their runtime loaded into the interpreter.
if(ICVKIT_BUILD_PYTHON AND ICVKIT_SANITIZE)
  set(icvkit_part_python OFF)
  message(STATUS "icvkit: the Python package is not built under ICVKIT_SANITIZE")
else()
  if(ICVKIT_BUILD_PYTHON)
    find_package(Python3 QUIET COMPONENTS Interpreter Development.Module)
    set(icvkit_py_setuptools FALSE)
    set(icvkit_py_wheel FALSE)
    set(icvkit_py_venv FALSE)
    if(Python3_Interpreter_FOUND)
      # venv makes environments with pip only where ensurepip is there too.
      foreach(m setuptools wheel venv ensurepip)
        execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import ${m}"
          RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
        if(rc EQUAL 0)
          set(icvkit_py_${m} TRUE)
        endif()
      endforeach()
      if(NOT icvkit_py_ensurepip)
        set(icvkit_py_venv FALSE)
      endif()
    endif()
  endif()
  icvkit_part(python ICVKIT_BUILD_PYTHON
    "Python 3's development files" "python3-dev" Python3_Development.Module_FOUND
    "setuptools" "python3-setuptools" icvkit_py_setuptools
    "wheel" "python3-wheel" icvkit_py_wheel
    "venv" "python3-venv" icvkit_py_venv)
endif()
# Its tests run pytest in a virtual environment that sees the interpreter's
# own packages.
set(icvkit_python_pytest OFF)
if(icvkit_part_python AND icvkit_part_tests)
  execute_process(COMMAND "${Python3_EXECUTABLE}" -c "import pytest"
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  string(TOUPPER "${ICVKIT_BUILD_PYTHON}" mode)
  if(rc EQUAL 0)
    set(icvkit_python_pytest ON)
  elseif(mode STREQUAL "AUTO")
    message(STATUS "icvkit: the Python package's tests are not run, as pytest is not found for "
      "${Python3_EXECUTABLE}; apt-get install python3-pytest brings it")
  else()
    string(APPEND icvkit_part_errors "ICVKIT_BUILD_PYTHON=${ICVKIT_BUILD_PYTHON}, but its tests "
      "need pytest for ${Python3_EXECUTABLE}, not found; apt-get install python3-pytest brings "
      "it, or configure with -DICVKIT_BUILD_PYTHON=OFF.\n")
    list(APPEND icvkit_part_packages python3-pytest)
  endif()
endif()

if(icvkit_part_errors)
  list(REMOVE_DUPLICATES icvkit_part_packages)
  list(JOIN icvkit_part_packages " " icvkit_part_packages)
  message(FATAL_ERROR "${icvkit_part_errors}All at once: apt-get install "
    "${icvkit_part_packages}. The tool and the modules need none of them "
    "(cmake --preset tool).")
endif()
