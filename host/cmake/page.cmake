# The packing of the page folder into the executable, and when it runs again.
#
#   mirelo_pack_page(<page folder> <output> COMMAND <packer...> [DEPENDS <more inputs...>])
#
# The packer runs when a page file changes, and also when the list of page files changes
# (a file added, removed or renamed), whatever the files' times: a file copied in with an old
# time is newer than nothing that ninja compares. The list is globbed again at every build and
# kept in <output>.files, rewritten only when it differs, so a new list is newer than the output.
function(mirelo_pack_page root output)
  cmake_parse_arguments(PARSE_ARGV 2 pack "" "" "COMMAND;DEPENDS")
  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${root}/*")
  list(SORT page_files)
  string(JOIN "\n" listing ${page_files})
  set(list_file "${output}.files")
  set(previous "")
  if(EXISTS "${list_file}")
    file(READ "${list_file}" previous)
  endif()
  if(NOT previous STREQUAL listing)
    file(WRITE "${list_file}" "${listing}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${pack_COMMAND}
    DEPENDS ${pack_DEPENDS} ${page_files} "${list_file}"
    COMMENT "Packing the page"
    VERBATIM)
endfunction()
