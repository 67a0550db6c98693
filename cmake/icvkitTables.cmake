# The row functions of the two tables, module/encodings.cmake and
# module/pairs.cmake, and what the build reads back from them. Everything that
# lists encodings or modules (the module targets, the host's names table, the
# test, fuzz and benchmark module lists) reads these properties, so a new
# encoding is its row and a new pair is one row or none (a rule may cover it).
include_guard(GLOBAL)

set(icvkit_roles DEFAULT_FROM DEFAULT_TO DETECT UNICODE READS_ASCII SOURCE_ONLY STATEFUL
  REPAIR_WRITTEN REPAIR_READ_AS)
set(icvkit_rules MARK_ONLY MULTIBYTE_UNICODE CELLS SHIFTED_CELLS)

# icvkit_encoding(<name> KEY <key> SOURCES <file>...
#                 [FAMILY <family>] [ALIASES <alias>...] [ROLES <role>...]
#                 [RULE <rule>] [MARK <hex byte>...]
#                 [CELL_TABLE <table file> <table> <length>]
#                 [USER_CELLS <first> <last>...] [READ_AS <name>])
# <name> is the canonical spelling (module file names use it); <key> the C
# name its descriptor (<key>_desc) and kernels (icv_fast_<from>_<to>) are
# built from; SOURCES its files below module/, compiled once per object set
# (two encodings may share a file); FAMILY its byte-order family. ROLES are
# ICVKIT_ROLE_* without the prefix, UNICODE for a form of Unicode; RULE is
# how detection tests it (ICVKIT_RULE_*, MARK_ONLY when not given). MARK is
# its byte-order mark, byte by byte; CELL_TABLE the generated table below module/
# that lists the cells it maps, with the table's name and its length macro;
# USER_CELLS ranges of user-defined cells; READ_AS the encoding -f auto
# reads its text as.
function(icvkit_encoding name)
  cmake_parse_arguments(E "" "KEY;FAMILY;RULE;READ_AS"
    "SOURCES;ALIASES;ROLES;MARK;CELL_TABLE;USER_CELLS" ${ARGN})
  if(E_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "icvkit_encoding(${name}): unknown arguments ${E_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT E_KEY OR NOT E_SOURCES)
    message(FATAL_ERROR "icvkit_encoding(${name}): KEY and SOURCES are required")
  endif()
  if(NOT E_KEY MATCHES "^[a-z][a-z0-9]*$")
    message(FATAL_ERROR "icvkit_encoding(${name}): KEY ${E_KEY} is not a lower-case C name")
  endif()
  if(NOT name MATCHES "^[A-Za-z0-9._+-]+$")
    message(FATAL_ERROR "icvkit_encoding(${name}): not an acceptable encoding name")
  endif()
  get_property(known GLOBAL PROPERTY ICVKIT_ENCODINGS)
  if(name IN_LIST known)
    message(FATAL_ERROR "icvkit_encoding(${name}): a second row for it")
  endif()
  foreach(role ${E_ROLES})
    if(NOT role IN_LIST icvkit_roles)
      message(FATAL_ERROR "icvkit_encoding(${name}): unknown role ${role}")
    endif()
  endforeach()
  if(NOT E_RULE)
    set(E_RULE MARK_ONLY)
  endif()
  if(NOT E_RULE IN_LIST icvkit_rules)
    message(FATAL_ERROR "icvkit_encoding(${name}): unknown rule ${E_RULE}")
  endif()
  list(LENGTH E_CELL_TABLE ncells)
  if(NOT ncells EQUAL 0 AND NOT ncells EQUAL 3)
    message(FATAL_ERROR "icvkit_encoding(${name}): CELL_TABLE is a file, a table and its length")
  endif()
  list(LENGTH E_USER_CELLS nuser)
  math(EXPR odd "${nuser} % 2")
  if(odd)
    message(FATAL_ERROR "icvkit_encoding(${name}): USER_CELLS are pairs of first and last")
  endif()
  set_property(GLOBAL APPEND PROPERTY ICVKIT_ENCODINGS "${name}")
  foreach(f KEY SOURCES FAMILY ALIASES ROLES RULE MARK CELL_TABLE USER_CELLS READ_AS)
    set_property(GLOBAL PROPERTY ICVKIT_ENCODING_${name}_${f} "${E_${f}}")
  endforeach()
endfunction()

# icvkit_encoding_get(<out> <name> <field>): a field of an encoding's row.
function(icvkit_encoding_get out name field)
  get_property(known GLOBAL PROPERTY ICVKIT_ENCODINGS)
  if(NOT name IN_LIST known)
    message(FATAL_ERROR "no encoding ${name} in module/encodings.cmake")
  endif()
  get_property(v GLOBAL PROPERTY ICVKIT_ENCODING_${name}_${field})
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

# The encodings a pair rule names: UNICODE (every form of Unicode), LEGACY
# (every other encoding) or the names themselves.
function(icvkit_select_encodings out)
  get_property(all GLOBAL PROPERTY ICVKIT_ENCODINGS)
  set(picked)
  foreach(sel ${ARGN})
    if(sel STREQUAL "UNICODE" OR sel STREQUAL "LEGACY")
      foreach(e ${all})
        icvkit_encoding_get(roles ${e} ROLES)
        set(unicode OFF)
        if("UNICODE" IN_LIST roles)
          set(unicode ON)
        endif()
        if((sel STREQUAL "UNICODE" AND unicode) OR (sel STREQUAL "LEGACY" AND NOT unicode))
          list(APPEND picked ${e})
        endif()
      endforeach()
    else()
      icvkit_encoding_get(unused ${sel} KEY)
      list(APPEND picked ${sel})
    endif()
  endforeach()
  set(${out} ${picked} PARENT_SCOPE)
endfunction()

# The kernel object of a pair: a pattern with {from} and {to} put in as the
# encodings' keys.
function(icvkit_kernel_object out pattern from to)
  icvkit_encoding_get(fk ${from} KEY)
  icvkit_encoding_get(tk ${to} KEY)
  string(REPLACE "{from}" "${fk}" k "${pattern}")
  string(REPLACE "{to}" "${tk}" k "${k}")
  set(${out} "${k}" PARENT_SCOPE)
endfunction()

function(icvkit_add_pair from to kernel_pattern)
  set(pair "${from}%${to}")
  get_property(pairs GLOBAL PROPERTY ICVKIT_PAIRS)
  if(NOT pair IN_LIST pairs)
    set_property(GLOBAL APPEND PROPERTY ICVKIT_PAIRS "${pair}")
  endif()
  if(kernel_pattern)
    icvkit_kernel_object(kernel "${kernel_pattern}" ${from} ${to})
    set_property(GLOBAL PROPERTY ICVKIT_PAIR_${pair}_KERNEL "${kernel}")
  endif()
endfunction()

# icvkit_pairs(FROM <selection>... TO <selection>... [KERNEL <pattern>]):
# a module for every encoding of the first selection with every one of the
# second, itself included (a pair already in the table keeps its place; the
# module of an encoding with itself is a checking copy); a source only
# (SOURCE_ONLY) is never a target. KERNEL
# names the bulk kernel object below module/fastlane/ of those pairs, {from}
# and {to} standing for the keys; the kernel itself is
# icv_fast_<from key>_<to key>.
function(icvkit_pairs)
  cmake_parse_arguments(P "" "KERNEL" "FROM;TO" ${ARGN})
  if(P_UNPARSED_ARGUMENTS OR NOT P_FROM OR NOT P_TO)
    message(FATAL_ERROR "icvkit_pairs(FROM <selection>... TO <selection>... [KERNEL <pattern>])")
  endif()
  icvkit_select_encodings(froms ${P_FROM})
  icvkit_select_encodings(tos ${P_TO})
  foreach(f ${froms})
    foreach(t ${tos})
      icvkit_encoding_get(to_roles ${t} ROLES)
      if(NOT "SOURCE_ONLY" IN_LIST to_roles)
        icvkit_add_pair(${f} ${t} "${P_KERNEL}")
      endif()
    endforeach()
  endforeach()
endfunction()

# icvkit_pair(<from> <to> [KERNEL <pattern>] [EXPORTS <symbol>...]
#             [TARGET <target>]): one module, or what a module a rule made
# has besides: names it exports beyond the common ones, its target's name
# (icvkit_module_<from key>_<to key> when not given).
function(icvkit_pair from to)
  cmake_parse_arguments(P "" "KERNEL;TARGET" "EXPORTS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "icvkit_pair(${from} ${to}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  icvkit_select_encodings(unused ${from} ${to})
  icvkit_encoding_get(to_roles ${to} ROLES)
  if("SOURCE_ONLY" IN_LIST to_roles)
    message(FATAL_ERROR "icvkit_pair(${from} ${to}): ${to} is a source only")
  endif()
  icvkit_add_pair(${from} ${to} "${P_KERNEL}")
  set(pair "${from}%${to}")
  if(P_EXPORTS)
    set_property(GLOBAL PROPERTY ICVKIT_PAIR_${pair}_EXPORTS "${P_EXPORTS}")
  endif()
  if(P_TARGET)
    set_property(GLOBAL PROPERTY ICVKIT_PAIR_${pair}_TARGET "${P_TARGET}")
  endif()
endfunction()

# icvkit_pair_get(<out> <pair> <field>): KERNEL, EXPORTS or TARGET of a pair.
function(icvkit_pair_get out pair field)
  get_property(v GLOBAL PROPERTY ICVKIT_PAIR_${pair}_${field})
  if(field STREQUAL "TARGET" AND NOT v)
    string(REPLACE "%" ";" ends "${pair}")
    list(GET ends 0 from)
    list(GET ends 1 to)
    icvkit_encoding_get(fk ${from} KEY)
    icvkit_encoding_get(tk ${to} KEY)
    set(v "icvkit_module_${fk}_${tk}")
  endif()
  set(${out} "${v}" PARENT_SCOPE)
endfunction()

# icvkit_table_values(<out> ENCODING|PAIR <field>): the distinct values of
# one field over every row of a table, in its order.
function(icvkit_table_values out table field)
  string(TOLOWER "${table}" getter)
  get_property(rows GLOBAL PROPERTY ICVKIT_${table}S)
  set(values)
  foreach(row ${rows})
    cmake_language(CALL icvkit_${getter}_get v ${row} ${field})
    list(APPEND values ${v})
  endforeach()
  list(REMOVE_DUPLICATES values)
  set(${out} ${values} PARENT_SCOPE)
endfunction()

# icvkit_module_targets(<out> [FROM UNICODE|LEGACY] [TO UNICODE|LEGACY]
#                       [WITH_KERNEL] [STATELESS]): the module targets of the
# pairs table, in its order, those of one direction, with a kernel only, or
# without an encoding that keeps a shift state (STATEFUL).
function(icvkit_module_targets out)
  cmake_parse_arguments(S "WITH_KERNEL;STATELESS" "FROM;TO" "" ${ARGN})
  get_property(pairs GLOBAL PROPERTY ICVKIT_PAIRS)
  set(targets)
  foreach(pair ${pairs})
    string(REPLACE "%" ";" ends "${pair}")
    set(keep ON)
    foreach(side FROM TO)
      if(side STREQUAL "FROM")
        list(GET ends 0 enc)
      else()
        list(GET ends 1 enc)
      endif()
      if(S_${side})
        icvkit_select_encodings(sel ${S_${side}})
        if(NOT enc IN_LIST sel)
          set(keep OFF)
        endif()
      endif()
      icvkit_encoding_get(roles ${enc} ROLES)
      if(S_STATELESS AND "STATEFUL" IN_LIST roles)
        set(keep OFF)
      endif()
    endforeach()
    icvkit_pair_get(kernel ${pair} KERNEL)
    if(S_WITH_KERNEL AND NOT kernel)
      set(keep OFF)
    endif()
    if(keep)
      icvkit_pair_get(t ${pair} TARGET)
      list(APPEND targets ${t})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# icvkit_names_table(<out>): the host's names table as C++ rows of
# icvkit_encoding (include/icvkit/host.h), one per encoding in the table's
# order, for a file included twice: with ICVKIT_NAMES_CELL_TABLES defined
# for the data the rows point to (cell tables, user-defined ranges, alias
# lists), then for the rows.
function(icvkit_names_table out)
  get_property(encodings GLOBAL PROPERTY ICVKIT_ENCODINGS)
  set(data "")
  set(rows "")
  set(included "")
  foreach(e ${encodings})
    foreach(f KEY FAMILY ALIASES ROLES RULE MARK CELL_TABLE USER_CELLS READ_AS)
      icvkit_encoding_get(${f} ${e} ${f})
    endforeach()
    set(roles "")
    foreach(r ${ROLES})
      list(APPEND roles "ICVKIT_ROLE_${r}")
    endforeach()
    if(roles)
      list(JOIN roles " | " roles)
    else()
      set(roles "0u")
    endif()
    set(quoted "")
    foreach(a ${ALIASES})
      string(APPEND quoted "\"${a}\", ")
    endforeach()
    string(APPEND data "static const char *const ${KEY}_aliases[] = {${quoted}nullptr};\n")
    if(MARK)
      list(LENGTH MARK mark_len)
      set(mark "\"")
      foreach(b ${MARK})
        string(APPEND mark "\\x${b}")
      endforeach()
      string(APPEND mark "\"")
    else()
      set(mark "nullptr")
      set(mark_len 0)
    endif()
    if(CELL_TABLE)
      list(GET CELL_TABLE 0 cells_file)
      list(GET CELL_TABLE 1 cells)
      list(GET CELL_TABLE 2 ncells)
      if(NOT cells_file IN_LIST included)
        string(APPEND data "#include \"${ICVKIT_MODULE_SRC_DIR}/${cells_file}\"\n")
        list(APPEND included ${cells_file})
      endif()
    else()
      set(cells "nullptr")
      set(ncells 0)
    endif()
    if(USER_CELLS)
      set(ranges "")
      set(i 0)
      list(LENGTH USER_CELLS n)
      while(i LESS n)
        math(EXPR j "${i} + 1")
        list(GET USER_CELLS ${i} first)
        list(GET USER_CELLS ${j} last)
        string(APPEND ranges "{${first}, ${last}}, ")
        math(EXPR i "${i} + 2")
      endwhile()
      string(APPEND data
        "static constexpr unsigned int ${KEY}_user_cells[][2] = {${ranges}{0, 0}};\n")
      set(user "${KEY}_user_cells")
    else()
      set(user "nullptr")
    endif()
    if(READ_AS)
      set(read_as "\"${READ_AS}\"")
    else()
      set(read_as "nullptr")
    endif()
    string(APPEND rows "{\"${e}\", \"${FAMILY}\", ${roles}, ${KEY}_aliases, ICVKIT_RULE_${RULE},\n"
      " ${mark}, ${mark_len}, ${cells}, ${ncells}, ${user}, ${read_as}},\n")
  endforeach()
  set(${out} "// The host's names table, written by the build from module/encodings.cmake.
#if defined(ICVKIT_NAMES_CELL_TABLES)
${data}#else
${rows}#endif
" PARENT_SCOPE)
endfunction()
