# tolvane_pem_problem(FILE OUT): sets OUT to why FILE cannot serve as trusted roots, or to ""
# when it holds at least one PEM certificate and no damaged or foreign block. A shape check
# (labels, base64, length), so a broken file stops the build at configure time; the generator
# tolvane-embed-roots parses every certificate again at build time.
#
# Script mode: cmake -DPEM=FILE -DWHAT=NAME -P PemCheck.cmake fails as configuring would.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
endif()

function(tolvane_pem_problem file out)
  set(${out} "" PARENT_SCOPE)
  if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    set(${out} "does not exist or is not a file" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" hex HEX LIMIT 1)
  if(hex STREQUAL "")
    set(${out} "is empty" PARENT_SCOPE)
    return()
  endif()
  file(READ "${file}" text)
  string(REGEX MATCHALL "-----BEGIN " begins "${text}")
  string(REGEX MATCHALL "-----END " ends "${text}")
  string(REGEX MATCHALL "-----BEGIN [A-Z0-9 ]+-----[^-]*-----END [A-Z0-9 ]+-----" blocks "${text}")
  list(LENGTH begins begin_count)
  list(LENGTH ends end_count)
  list(LENGTH blocks block_count)
  if(begin_count EQUAL 0 AND end_count EQUAL 0)
    set(${out} "holds no certificate" PARENT_SCOPE)
    return()
  endif()
  if(NOT begin_count EQUAL block_count OR NOT end_count EQUAL block_count)
    set(${out} "holds a damaged PEM block (a BEGIN or END line without its partner, or a stray -)"
        PARENT_SCOPE)
    return()
  endif()
  set(index 0)
  foreach(block IN LISTS blocks)
    math(EXPR index "${index} + 1")
    string(REGEX MATCH "^-----BEGIN ([A-Z0-9 ]+)-----(.*)-----END ([A-Z0-9 ]+)-----$" _ "${block}")
    set(label "${CMAKE_MATCH_1}")
    set(body "${CMAKE_MATCH_2}")
    set(end_label "${CMAKE_MATCH_3}")
    if(NOT label STREQUAL "CERTIFICATE")
      set(${out} "holds a \"${label}\" block (block ${index}), which is not a certificate"
          PARENT_SCOPE)
      return()
    endif()
    string(REGEX REPLACE "[ \t\r\n]" "" body "${body}")
    string(LENGTH "${body}" length)
    math(EXPR remainder "${length} % 4")
    if(NOT end_label STREQUAL label OR NOT body MATCHES "^[A-Za-z0-9+/]+=?=?$"
       OR NOT remainder EQUAL 0)
      set(${out} "holds a damaged certificate (block ${index}: its text is not whole base64)"
          PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# Stops configuring with a sentence naming the setting and the file.
function(tolvane_require_pem_certificates file what)
  tolvane_pem_problem("${file}" problem)
  if(problem)
    message(FATAL_ERROR "${what} (${file}) ${problem}. Trusted roots must be a PEM file of one "
                        "or more certificates (-----BEGIN CERTIFICATE-----).")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE AND DEFINED PEM)
  tolvane_require_pem_certificates("${PEM}" "${WHAT}")
endif()
