# Makes the demo store afresh and writes its deployment settings as a C++ header.
# -DPUBLISH=tolvane-publish -DDEMO_ROOT=folder -DPORT=n -DHEADER=out.h
file(REMOVE_RECURSE "${DEMO_ROOT}")
file(MAKE_DIRECTORY "${DEMO_ROOT}")
execute_process(COMMAND "${PUBLISH}" demo "${DEMO_ROOT}/store" --port "${PORT}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tolvane-publish demo failed: ${error}")
endif()
file(STRINGS "${DEMO_ROOT}/demo.env" lines)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Z_]+)=(.*)$")
    set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
  endif()
endforeach()
file(READ "${TOLVANE_EXTRA_ROOT}" root_pem)
file(WRITE "${HEADER}.tmp"
"// Generated from the e2e demo store's settings; the store and its keys live in the build folder.
#pragma once

namespace tolvane::demo_deployment {

inline constexpr const char* kStoreUrl = \"${TOLVANE_STORE_URL}\";
inline constexpr const char* kListKey = \"${TOLVANE_LIST_KEY}\";
inline constexpr const char* kRootPem = R\"pem(${root_pem})pem\";
inline constexpr const char* kTeamId = \"${TOLVANE_TEAM_ID}\";

}  // namespace tolvane::demo_deployment
")
file(RENAME "${HEADER}.tmp" "${HEADER}")
