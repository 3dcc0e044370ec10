# Installs the package's lintian overrides, as the package is made. The lintian of Debian 13 runs
# AppStream 1.0's validator on the metainfo, which reports the missing homepage; that override goes
# in only where the lintian at hand knows the tag, since an older lintian reports an override of an
# unknown tag as an error.
file(READ ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides overrides)
execute_process(COMMAND lintian-explain-tags appstream-metadata-validation-failed
  RESULT_VARIABLE tag_unknown OUTPUT_QUIET ERROR_QUIET)
if(tag_unknown EQUAL 0)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides-no-homepage no_homepage)
  string(APPEND overrides "${no_homepage}")
endif()
# Debian's place for them, under the package's prefix.
set(installed $ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/lintian/overrides/clockwatch)
message(STATUS "Installing: ${installed}")
file(WRITE ${installed} "${overrides}")
file(CHMOD ${installed} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
