# quorin_add_c_library(NAME <target>
#                      SOURCES <file>...
#                      EXPORT_MAP <version script>
#                      HEADER <public header>)
#
# A shared library with a C interface, as the host programs load it: exactly
# the symbols that the version script names are exported and everything else
# stays local (compiled hidden; the static libraries linked in keep their
# symbols to themselves); every symbol is resolved when the library is linked,
# except under the sanitizers, whose runtime only the program brings. The
# folder of the public header is the include directory of the library and of
# everything that links it.
function(quorin_add_c_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;EXPORT_MAP;HEADER" "SOURCES")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_NAME OR NOT arg_SOURCES OR NOT arg_EXPORT_MAP OR NOT arg_HEADER)
    message(FATAL_ERROR "quorin_add_c_library: NAME, SOURCES, EXPORT_MAP and HEADER are required "
                        "(got: ${ARGV})")
  endif()
  cmake_path(ABSOLUTE_PATH arg_EXPORT_MAP BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE map)
  cmake_path(ABSOLUTE_PATH arg_HEADER BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE header)
  cmake_path(GET header PARENT_PATH header_dir)

  add_library(${arg_NAME} SHARED ${arg_SOURCES} ${header})
  target_include_directories(${arg_NAME} PUBLIC ${header_dir})
  set_target_properties(${arg_NAME} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    AUTOMOC OFF
    LINK_DEPENDS ${map})
  target_link_options(${arg_NAME} PRIVATE -Wl,--version-script=${map} -Wl,--exclude-libs,ALL)
  if(NOT RECEIPT_SANITIZE)
    target_link_options(${arg_NAME} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
