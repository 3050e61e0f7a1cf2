# The Apple-target check of one Objective-C++ file: compiles it, dumping its syntax tree, then
# fails when a class of it implements a method none of its protocols or classes declares.
# cmake -DCOMPILE=compiler;flags... -DSOURCE=file -DMETHODS=delegate_methods -DSTAMP=file -P this
set(dump ${STAMP}.ast)
execute_process(COMMAND ${COMPILE} -Xclang -ast-dump -fno-color-diagnostics ${SOURCE}
                RESULT_VARIABLE status OUTPUT_FILE ${dump} ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${dump})
  message(FATAL_ERROR "${SOURCE}: the macOS-target compile failed:\n${errors}")
endif()
execute_process(COMMAND ${METHODS} ${dump} RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE ${dump})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SOURCE}: ${errors}")
endif()
file(TOUCH ${STAMP})
