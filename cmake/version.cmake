# The version and its release date are those of the changelog's newest entry, and are kept nowhere
# else: the package, the manual page and the AppStream metainfo take them from here.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../data/changelog changelog_lines
  REGEX "^(clockwatch \\(| -- )")
list(GET changelog_lines 0 changelog_head)
list(GET changelog_lines 1 changelog_trailer)
string(REGEX REPLACE "^clockwatch \\(([0-9.]+)\\).*" "\\1" CLOCKWATCH_VERSION "${changelog_head}")
string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${changelog_trailer}")
execute_process(COMMAND date --utc --date=${changelog_date} +%F
  OUTPUT_VARIABLE CLOCKWATCH_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
