# tolvane_require_team_id(VALUE): stops configuring unless VALUE is empty (no team pinned) or a
# team identifier as Apple issues them, ten characters A-Z and 0-9.
#
# Script mode: cmake -DTEAM=VALUE -P TeamIdCheck.cmake fails as configuring would.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
endif()

function(tolvane_require_team_id value)
  # CMake's expressions have no {10}; the character class is spelled out ten times.
  string(REPEAT "[A-Z0-9]" 10 ten)
  if(NOT value STREQUAL "" AND NOT value MATCHES "^${ten}$")
    message(FATAL_ERROR "TOLVANE_TEAM_ID (\"${value}\") is not a team identifier: ten "
                        "characters A-Z and 0-9, or empty for no team pin.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED TEAM)
  tolvane_require_team_id("${TEAM}")
endif()
