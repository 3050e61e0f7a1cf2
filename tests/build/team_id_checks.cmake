cmake_minimum_required(VERSION 3.25)

# Runs every value through the configure-time check of TOLVANE_TEAM_ID (cmake -P, as
# configuring runs it). Input: CHECK (TeamIdCheck.cmake).
# value | ok or refused
set(cases
  "|ok"
  "ABCDE12345|ok"
  "0123456789|ok"
  "ABCDE1234|refused"
  "ABCDE123456|refused"
  "abcde12345|refused"
  "ABCDE-1234|refused"
  " ABCDE1234|refused"
  "ABCDE 2345|refused")
set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 value)
  list(GET fields 1 want)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DTEAM=${value}" -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(want STREQUAL "ok" AND NOT status EQUAL 0)
    message(SEND_ERROR "'${value}': refused a good value: ${said}")
    math(EXPR failures "${failures} + 1")
  elseif(want STREQUAL "refused" AND (status EQUAL 0 OR NOT said MATCHES "is not a team identifier"))
    message(SEND_ERROR "'${value}': should be refused: status ${status}, said: ${said}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} team identifier check(s) failed")
endif()
