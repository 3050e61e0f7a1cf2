# Embeds the public root authorities (Debian's ca-certificates bundle) and the optional
# extra root into the program at build time, so the system store is never read at run time.
enable_language(ASM)
set(TOLVANE_ROOTS_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of public root authorities embedded into the program")
if(NOT EXISTS "${TOLVANE_ROOTS_BUNDLE}")
  message(FATAL_ERROR "Root bundle ${TOLVANE_ROOTS_BUNDLE} is missing: install ca-certificates")
endif()
set(extra "${TOLVANE_EXTRA_ROOT}")
if(extra STREQUAL "")
  set(extra "${CMAKE_CURRENT_LIST_DIR}/empty.pem")
elseif(NOT EXISTS "${extra}")
  message(FATAL_ERROR "TOLVANE_EXTRA_ROOT names ${extra}, which does not exist")
endif()
set(TOLVANE_ROOTS_S "${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_roots.S")
file(WRITE "${TOLVANE_ROOTS_S}.in" [=[
    .section .rodata
    .global tolvane_public_roots_pem
    .global tolvane_public_roots_pem_end
    .global tolvane_extra_root_pem
    .global tolvane_extra_root_pem_end
tolvane_public_roots_pem:
    .incbin "@TOLVANE_ROOTS_BUNDLE@"
tolvane_public_roots_pem_end:
    .byte 0
tolvane_extra_root_pem:
    .incbin "@extra@"
tolvane_extra_root_pem_end:
    .byte 0
    .section .note.GNU-stack,"",@progbits
]=])
configure_file("${TOLVANE_ROOTS_S}.in" "${TOLVANE_ROOTS_S}" @ONLY)
set_source_files_properties("${TOLVANE_ROOTS_S}" PROPERTIES
  OBJECT_DEPENDS "${TOLVANE_ROOTS_BUNDLE};${extra}")
set(TOLVANE_ROOTS_CPP "${TOLVANE_ROOTS_S}")
