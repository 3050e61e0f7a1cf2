# Embeds the public root authorities (Debian's ca-certificates bundle) and the optional
# extra root into the program at build time, so the system store is never read at run time.
# A file that holds no certificate stops the build: the program would otherwise trust nothing
# and tell every user to check their connection.
include(${CMAKE_CURRENT_LIST_DIR}/PemCheck.cmake)

set(TOLVANE_ROOTS_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of public root authorities embedded into the program")
if(NOT EXISTS "${TOLVANE_ROOTS_BUNDLE}")
  message(FATAL_ERROR "Root bundle ${TOLVANE_ROOTS_BUNDLE} is missing: install ca-certificates")
endif()
tolvane_require_pem_certificates("${TOLVANE_ROOTS_BUNDLE}" "TOLVANE_ROOTS_BUNDLE")
if(NOT TOLVANE_EXTRA_ROOT STREQUAL "")
  if(NOT EXISTS "${TOLVANE_EXTRA_ROOT}")
    message(FATAL_ERROR "TOLVANE_EXTRA_ROOT names ${TOLVANE_EXTRA_ROOT}, which does not exist")
  endif()
  tolvane_require_pem_certificates("${TOLVANE_EXTRA_ROOT}" "TOLVANE_EXTRA_ROOT")
endif()

# tolvane_embed_roots(TARGET): TARGET's sources may include "embedded_roots_data.h", which
# tolvane-embed-roots (tools/embed) generates from the two files.
function(tolvane_embed_roots target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated/roots)
  set(header ${dir}/embedded_roots_data.h)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND tolvane-embed-roots ${header} ${TOLVANE_ROOTS_BUNDLE} ${TOLVANE_EXTRA_ROOT}
    DEPENDS tolvane-embed-roots ${TOLVANE_ROOTS_BUNDLE} ${TOLVANE_EXTRA_ROOT}
    COMMENT "Embedding the trusted root certificates"
    VERBATIM)
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
