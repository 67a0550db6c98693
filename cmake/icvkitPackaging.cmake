# The installed CMake package (find_package(icvkit): icvkit::host,
# icvkit::module, icvkit::icvconv and icvkit_MODULE_DIR) and the pkg-config
# file icvkit.pc, both relocatable: they locate the prefix from their own
# installed place. The export set is filled by the install(TARGETS) calls of
# the host, the module and the tool.

include(CMakePackageConfigHelpers)

set(ICVKIT_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/icvkit")

if(TARGET icvkit_module)
  set_target_properties(icvkit_module PROPERTIES EXPORT_NAME module)
endif()

install(EXPORT icvkitTargets
  NAMESPACE icvkit::
  DESTINATION "${ICVKIT_CMAKE_DIR}")

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/icvkitConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/cmake/icvkitConfig.cmake"
  INSTALL_DESTINATION "${ICVKIT_CMAKE_DIR}"
  PATH_VARS ICVKIT_MODULE_DIR)
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/cmake/icvkitConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}"
  COMPATIBILITY SameMinorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/cmake/icvkitConfig.cmake"
  "${PROJECT_BINARY_DIR}/cmake/icvkitConfigVersion.cmake"
  DESTINATION "${ICVKIT_CMAKE_DIR}")

# icvkit.pc finds the prefix from its own place, so that the tree can be
# installed under any prefix; directories given as absolute paths stay so.
set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${pc_dir}")
  set(ICVKIT_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH up "/${pc_dir}" "/")
  string(REGEX REPLACE "/$" "" up "${up}")
  set(ICVKIT_PC_PREFIX "\${pcfiledir}/${up}")
endif()
foreach(v LIBDIR INCLUDEDIR MODULEDIR)
  if(v STREQUAL "MODULEDIR")
    set(d "${ICVKIT_MODULE_DIR}")
  else()
    set(d "${CMAKE_INSTALL_${v}}")
  endif()
  if(IS_ABSOLUTE "${d}")
    set(ICVKIT_PC_${v} "${d}")
  else()
    set(ICVKIT_PC_${v} "\${prefix}/${d}")
  endif()
endforeach()
configure_file("${PROJECT_SOURCE_DIR}/cmake/icvkit.pc.in"
  "${PROJECT_BINARY_DIR}/cmake/icvkit.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/cmake/icvkit.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
