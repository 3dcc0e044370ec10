# The release date is the date in UTC of the changelog's newest entry, in whatever zone the build
# runs. The zones are 14 hours east and 11 hours west of UTC: at every hour of the day, one of them
# is already or still on another date.
# Usage: cmake -P check_release_date.cmake
set(changelog ${CMAKE_CURRENT_LIST_DIR}/../../data/changelog)
execute_process(COMMAND dpkg-parsechangelog -l ${changelog} -S Timestamp
  OUTPUT_VARIABLE timestamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND date --utc --date=@${timestamp} +%F
  OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(zone UTC Pacific/Kiritimati Pacific/Pago_Pago)
  set(ENV{TZ} ${zone})
  include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)
  if(NOT CLOCKWATCH_RELEASE_DATE STREQUAL expected)
    message(FATAL_ERROR "built in ${zone}, the release date is ${CLOCKWATCH_RELEASE_DATE}; "
      "the changelog's newest entry is of ${expected} in UTC")
  endif()
endforeach()
