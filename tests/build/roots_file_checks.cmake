cmake_minimum_required(VERSION 3.25)

# Runs every case through the configure-time check (cmake -P PemCheck.cmake, as configuring
# runs it) and through the generator, and compares exit status and sentence with the table.
# Inputs: GENERATOR, BUNDLE (a good PEM bundle), WORK (scratch folder), CHECK (PemCheck.cmake).
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

file(READ "${BUNDLE}" bundle)
string(REGEX MATCH "-----BEGIN CERTIFICATE-----[^-]*-----END CERTIFICATE-----" cert "${bundle}")
if(cert STREQUAL "")
  message(FATAL_ERROR "no certificate found in ${BUNDLE} to build the cases from")
endif()
string(REGEX MATCH "-----BEGIN CERTIFICATE-----\n([A-Za-z0-9+/]+)\n" _ "${cert}")
set(first_line "${CMAKE_MATCH_1}")
# Damaged copies of the good certificate.
string(REPLACE "-----END CERTIFICATE-----" "" no_end "${cert}")
string(REPLACE "${first_line}" "${first_line}!" not_base64 "${cert}")
string(SUBSTRING "${first_line}" 1 -1 shortened)
string(REPLACE "${first_line}" "${shortened}" short_body "${cert}")
# Well-formed base64 whose DER is wrong: only the generator's parse can see this one.
string(SUBSTRING "${first_line}" 0 8 head)
string(SUBSTRING "${first_line}" 12 -1 tail)
string(REPLACE "${first_line}" "${head}AAAA${tail}" bad_der "${cert}")
set(key "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n-----END PRIVATE KEY-----\n")

# name | text | configure check (ok or the words it must say) | generator (ok or its words)
set(cases
  "good certificate|${cert}\n|ok|ok"
  "good certificate between comments|# a private store\n${cert}\n# end\n|ok|ok"
  "two good certificates|${cert}\n${cert}\n|ok|ok"
  "empty file||is empty|holds no certificate"
  "blank lines only|\n\n  \n|holds no certificate|holds no certificate"
  "other text|hello, this is not a certificate\n|holds no certificate|holds no certificate"
  "end line missing|${no_end}\n|damaged PEM block|damaged PEM block"
  "good then end line missing|${cert}\n${no_end}\n|damaged PEM block|damaged PEM block after 1"
  "character outside base64|${not_base64}\n|damaged certificate|damaged"
  "body cut short|${short_body}\n|damaged certificate|damaged"
  "base64 of a broken certificate|${bad_der}\n|ok|damaged certificate"
  "a private key|${key}|is not a certificate|is not a certificate"
  "certificate and private key|${cert}\n${key}|is not a certificate|is not a certificate")

set(failures 0)
set(index 0)
foreach(case IN LISTS cases)
  math(EXPR index "${index} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 text)
  list(GET fields 2 want_check)
  list(GET fields 3 want_generator)
  set(pem "${WORK}/case${index}.pem")
  file(WRITE "${pem}" "${text}")

  execute_process(COMMAND ${CMAKE_COMMAND} -DPEM=${pem} -DWHAT=TOLVANE_EXTRA_ROOT -P ${CHECK}
                  RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  if(want_check STREQUAL "ok")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${name}: configure check refused a good file: ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0 OR NOT said MATCHES "TOLVANE_EXTRA_ROOT \\(${pem}\\) [^.]*${want_check}")
    message(SEND_ERROR "${name}: configure check should fail saying '${want_check}': "
                       "status ${status}, said: ${said}")
    math(EXPR failures "${failures} + 1")
  endif()

  execute_process(COMMAND ${GENERATOR} ${WORK}/out${index}.h ${BUNDLE} ${pem}
                  RESULT_VARIABLE status ERROR_VARIABLE said OUTPUT_QUIET)
  if(want_generator STREQUAL "ok")
    if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/out${index}.h)
      message(SEND_ERROR "${name}: generator refused a good file: ${said}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0 OR EXISTS ${WORK}/out${index}.h OR NOT said MATCHES "${want_generator}")
    message(SEND_ERROR "${name}: generator should fail saying '${want_generator}': "
                       "status ${status}, said: ${said}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()

# The generated header carries the text byte for byte, with its size.
file(READ "${WORK}/out1.h" header)
string(LENGTH "${cert}\n" cert_size)
if(NOT header MATCHES "kExtraRootPemSize = ${cert_size};")
  message(SEND_ERROR "the generated header does not give the extra root's size ${cert_size}")
  math(EXPR failures "${failures} + 1")
endif()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} roots file check(s) failed")
endif()
