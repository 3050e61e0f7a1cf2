# Reads the app bundle's Info.plist, as configured from the product identity, through plutil
# (the host's stand-in reads property lists as the real tool does) and checks the keys macOS
# acts on. cmake -DPLUTIL=... -DPLIST=... -DBUNDLE_ID=... -DVERSION=... -DNAME=... -P this.
execute_process(COMMAND ${PLUTIL} -convert json -o - ${PLIST}
                RESULT_VARIABLE status OUTPUT_VARIABLE json ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "plutil could not read ${PLIST}: ${errors}")
endif()
set(expected
    "CFBundleIdentifier=${BUNDLE_ID}" "CFBundleShortVersionString=${VERSION}"
    "CFBundleVersion=${VERSION}" "CFBundleExecutable=${NAME}" "CFBundleName=${NAME}"
    "CFBundleIconFile=${NAME}" "CFBundlePackageType=APPL" "LSMinimumSystemVersion=11.0"
    "LSApplicationCategoryType=public.app-category.utilities" "NSHighResolutionCapable=ON"
    "NSPrincipalClass=NSApplication")
set(wrong "")
foreach(pair IN LISTS expected)
  string(REGEX MATCH "^([^=]+)=(.*)$" _ "${pair}")
  set(key ${CMAKE_MATCH_1})
  set(want ${CMAKE_MATCH_2})
  string(JSON got ERROR_VARIABLE missing GET "${json}" ${key})
  if(missing)
    string(APPEND wrong "${key} is missing. ")
  elseif(NOT got STREQUAL want)
    string(APPEND wrong "${key} is \"${got}\", not \"${want}\". ")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "Info.plist: ${wrong}")
endif()
message("Info.plist holds the product identity and the keys macOS reads.")
