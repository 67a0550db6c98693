# The modules under test (every module of the pairs table), the variants the
# suites load and the harness that loads them, shared by tests/fastlane,
# tests/module and tests/proof (whichever directory is configured first
# defines them all).
include_guard(GLOBAL)

set(ICVKIT_TEST_DIR "${PROJECT_BINARY_DIR}/tests/modules" CACHE INTERNAL "")
set(ICVKIT_TEST_SRC "${CMAKE_CURRENT_LIST_DIR}/.." CACHE INTERNAL "")
set(ICVKIT_TEST_EXPORTS_COMMON
  _icv_open _icv_open_attr _icv_close _icv_iconv _icv_iconvctl _icv_iconvstr
  _generic_iconv_open _generic_iconv_close _generic_iconv CACHE INTERNAL "")

# Test plug-ins, one with "transliterate" and one without; they count their
# loads in counters the test executables export (plugin_counters.cpp).
foreach(kind sym nosym)
  add_library(icvkit_test_plugin_${kind} SHARED "${ICVKIT_TEST_SRC}/module/test_plugin.cpp")
  target_compile_definitions(icvkit_test_plugin_${kind} PRIVATE
    PLUGIN_LOADS=icvkit_plugin_${kind}_loads PLUGIN_UNLOADS=icvkit_plugin_${kind}_unloads)
  set_target_properties(icvkit_test_plugin_${kind} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${ICVKIT_TEST_DIR}"
    OUTPUT_NAME "icvkit_test_translit_${kind}")
endforeach()
target_compile_definitions(icvkit_test_plugin_sym PRIVATE PLUGIN_WITH_TRANSLITERATE=1)
set(ICVKIT_TEST_PLUGIN "${ICVKIT_TEST_DIR}/libicvkit_test_translit_sym.so" CACHE INTERNAL "")
set(ICVKIT_TEST_PLUGIN_NOSYM "${ICVKIT_TEST_DIR}/libicvkit_test_translit_nosym.so" CACHE INTERNAL "")
set(plugin_missing "${ICVKIT_TEST_DIR}/no-such-dir/cjkv_translit.so.1")

# The harness, and what every test executable that loads modules needs.
add_library(icvkit_test_harness STATIC "${ICVKIT_TEST_SRC}/proof/harness.cpp")
target_include_directories(icvkit_test_harness PUBLIC
  "${ICVKIT_TEST_SRC}/proof" "${PROJECT_SOURCE_DIR}/include" "${ICVKIT_TEST_DIR}")
# The generated CP949 table tells the harness where a CP949 character ends.
target_include_directories(icvkit_test_harness PRIVATE "${PROJECT_SOURCE_DIR}/module")
target_link_libraries(icvkit_test_harness PUBLIC ${CMAKE_DL_LIBS})
target_compile_definitions(icvkit_test_harness PUBLIC
  "ICVKIT_TEST_PLUGIN=\"${ICVKIT_TEST_PLUGIN}\""
  "ICVKIT_TEST_PLUGIN_NOSYM=\"${ICVKIT_TEST_PLUGIN_NOSYM}\"")
add_dependencies(icvkit_test_harness icvkit_test_plugin_sym icvkit_test_plugin_nosym)


# icvkit_test_module(<module target>)
# Builds the variants of the module the suites load and adds its line to
# the table they are parameterised by (test_modules.h).
function(icvkit_test_module target)
  get_target_property(pair ${target} ICVKIT_PAIR)
  get_target_property(from ${target} ICVKIT_FROM)
  get_target_property(to ${target} ICVKIT_TO)
  get_target_property(kernel_object ${target} ICVKIT_KERNEL)
  set(v "icvkit_test_${target}")
  icvkit_add_module(${v}_nofast LIKE ${target} OUTPUT_NAME "${pair}-nofast" NO_FAST_LANE)
  icvkit_add_module(${v}_baseline LIKE ${target} OUTPUT_NAME "${pair}-baseline" FAST_LANE_BASELINE)
  icvkit_add_module(${v}_plugin LIKE ${target} OUTPUT_NAME "${pair}-plugin"
    TRANSLIT_PATH "${ICVKIT_TEST_PLUGIN}")
  icvkit_add_module(${v}_nosym LIKE ${target} OUTPUT_NAME "${pair}-nosym"
    TRANSLIT_PATH "${ICVKIT_TEST_PLUGIN_NOSYM}")
  icvkit_add_module(${v}_noplugin LIKE ${target} OUTPUT_NAME "${pair}-noplugin"
    TRANSLIT_PATH "${plugin_missing}")
  # Its own allocations go through a shim the tests steer (failalloc.cpp).
  icvkit_add_module(${v}_failalloc LIKE ${target} OUTPUT_NAME "${pair}-failalloc"
    TRANSLIT_PATH "${ICVKIT_TEST_PLUGIN}")
  target_sources(${v}_failalloc PRIVATE "${ICVKIT_TEST_SRC}/proof/failalloc.cpp")
  target_include_directories(${v}_failalloc PRIVATE "${ICVKIT_TEST_SRC}/proof")
  target_link_options(${v}_failalloc PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=free)
  set(files)
  foreach(kind nofast baseline plugin nosym noplugin failalloc)
    set_target_properties(${v}_${kind} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${ICVKIT_TEST_DIR}")
    add_dependencies(icvkit_test_harness ${v}_${kind})
    list(APPEND files "\"$<TARGET_FILE:${v}_${kind}>\"")
  endforeach()
  add_dependencies(icvkit_test_harness ${target})
  set(kernel false)
  if(ICVKIT_HAVE_FAST_LANE AND kernel_object)
    set(kernel true)
  endif()
  list(JOIN files ", " files)
  set_property(GLOBAL APPEND_STRING PROPERTY ICVKIT_TEST_MODULE_LINES
    "{\"${from}\", \"${to}\", \"$<TARGET_FILE:${target}>\", ${files}, ${kernel}},\n")
endfunction()

# The suites and their variants cover the pairs of a legacy encoding and a
# form of Unicode, each proved against the peers; the other pairs (legacy to
# legacy, Unicode to Unicode, each encoding to itself) go through the same
# encodings and engine, and are proved by a lighter test over every pair.
# The suites take text as characters' bytes one after the other, which a
# stateful encoding's is not: its pairs have a proof of their own
# (tests/proof/iso2022kr_test.cpp) besides the lighter one.
# A legacy encoding that is no detection candidate (the single-byte ones,
# whose every pair with Unicode runs the same small map) joins them through
# its two pairs with UTF-8 alone, proved exhaustively once.
icvkit_module_targets(to_unicode FROM LEGACY TO UNICODE STATELESS)
icvkit_module_targets(from_unicode FROM UNICODE TO LEGACY STATELESS)
foreach(list to_unicode from_unicode)
  set(kept)
  foreach(m ${${list}})
    get_target_property(from ${m} ICVKIT_FROM)
    get_target_property(to ${m} ICVKIT_TO)
    if(list STREQUAL "to_unicode")
      set(legacy ${from})
      set(unicode ${to})
    else()
      set(legacy ${to})
      set(unicode ${from})
    endif()
    icvkit_encoding_get(roles ${legacy} ROLES)
    if("DETECT" IN_LIST roles OR unicode STREQUAL "UTF-8")
      list(APPEND kept ${m})
    endif()
  endforeach()
  set(${list} ${kept})
endforeach()
foreach(m ${to_unicode} ${from_unicode})
  icvkit_test_module(${m})
endforeach()

get_property(lines GLOBAL PROPERTY ICVKIT_TEST_MODULE_LINES)
file(GENERATE OUTPUT "${ICVKIT_TEST_DIR}/test_modules.inc" CONTENT "${lines}")

# Every module of the pairs table, as built: what it must export besides
# the common nine, read from the tables apart from the build's own list (its
# descriptors and the pair's EXPORTS), for tests/module, and its line in
# all_modules.inc (tests/proof/every_pair_test.cpp).
icvkit_module_targets(every_module)
set(lines "")
foreach(m ${every_module})
  get_target_property(from ${m} ICVKIT_FROM)
  get_target_property(to ${m} ICVKIT_TO)
  get_target_property(pair ${m} ICVKIT_PAIR)
  icvkit_encoding_get(from_key ${from} KEY)
  icvkit_encoding_get(to_key ${to} KEY)
  icvkit_pair_get(extra ${pair} EXPORTS)
  list(REMOVE_DUPLICATES extra)
  set(exports ${from_key}_desc ${to_key}_desc ${extra})
  list(REMOVE_DUPLICATES exports)
  set_property(GLOBAL PROPERTY ICVKIT_TEST_EXPORTS_${m} ${exports})
  add_dependencies(icvkit_test_harness ${m})
  # A module with a kernel that the suites do not load gets its loop alone
  # beside it, for the kernel against the loop.
  get_target_property(kernel_object ${m} ICVKIT_KERNEL)
  set(nofast "")
  if(ICVKIT_HAVE_FAST_LANE AND kernel_object AND NOT m IN_LIST to_unicode
     AND NOT m IN_LIST from_unicode)
    icvkit_add_module(icvkit_test_${m}_nofast LIKE ${m} OUTPUT_NAME "${pair}-nofast" NO_FAST_LANE)
    set_target_properties(icvkit_test_${m}_nofast PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY "${ICVKIT_TEST_DIR}")
    add_dependencies(icvkit_test_harness icvkit_test_${m}_nofast)
    set(nofast "$<TARGET_FILE:icvkit_test_${m}_nofast>")
  endif()
  string(APPEND lines "{\"${from}\", \"${to}\", \"$<TARGET_FILE:${m}>\", \"${nofast}\"},\n")
endforeach()
set(ICVKIT_TEST_ALL_MODULES ${every_module} CACHE INTERNAL "")
file(GENERATE OUTPUT "${ICVKIT_TEST_DIR}/all_modules.inc" CONTENT "${lines}")

# icvkit_test_executable(<name> PREFIX <test prefix> [LABELS <label>] SOURCES <file>...)
# A gtest executable that loads the modules through the harness.
function(icvkit_test_executable name)
  cmake_parse_arguments(E "" "PREFIX;LABELS" "SOURCES" ${ARGN})
  add_executable(${name} ${E_SOURCES} "${ICVKIT_TEST_SRC}/module/plugin_counters.cpp")
  target_link_libraries(${name} PRIVATE icvkit_test_harness GTest::gtest_main)
  # The plug-ins and the allocation shim find their counters here.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  set(props)
  if(E_LABELS)
    set(props PROPERTIES LABELS ${E_LABELS})
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${E_PREFIX}" DISCOVERY_TIMEOUT 60 ${props})
endfunction()
