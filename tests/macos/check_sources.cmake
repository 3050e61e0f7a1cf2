# Runs the Apple-target compile check over a list of sources: cmake -DCONFIG=file -P this.
# CONFIG sets COMPILER, FLAGS, SOURCES, OBJC, DELEGATE_CHECK, WORK_DIR and PROBLEMS. Every
# source is checked, and every failure reported, before the test fails.
include(${CONFIG})
if(PROBLEMS)
  message(FATAL_ERROR "The macOS compile check cannot run: ${PROBLEMS}")
endif()
if(NOT SOURCES)
  message(FATAL_ERROR "The macOS compile check was given no sources.")
endif()

# Empty expansions, and /usr/include named by imported targets: on the command line it would
# come before libc++'s headers, which must be found first.
list(FILTER FLAGS EXCLUDE REGEX "^-[DI]$|^-I/usr/include$")

file(MAKE_DIRECTORY ${WORK_DIR})
set(failed "")
foreach(source IN LISTS SOURCES)
  get_filename_component(leaf ${source} NAME)
  set(extra "")
  set(dump "")
  if(OBJC)
    # One run both checks the file and dumps its syntax tree for the method check.
    set(dump ${WORK_DIR}/${leaf}.ast)
    set(extra -Xclang -ast-dump -fno-color-diagnostics)
  endif()
  execute_process(COMMAND ${COMPILER} ${FLAGS} ${extra} ${source}
                  RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/${leaf}.out
                  ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message("${source}: the macOS-target compile failed:\n${errors}")
    list(APPEND failed ${leaf})
    continue()
  endif()
  if(OBJC)
    file(RENAME ${WORK_DIR}/${leaf}.out ${dump})
    execute_process(COMMAND ${DELEGATE_CHECK} ${dump} RESULT_VARIABLE status
                    ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
      message("${source}: ${errors}")
      list(APPEND failed ${leaf})
    endif()
    file(REMOVE ${dump})
  endif()
endforeach()

list(LENGTH SOURCES total)
if(failed)
  message(FATAL_ERROR "The macOS compile check failed for: ${failed}")
endif()
message("${total} source(s) pass the macOS compile check.")
