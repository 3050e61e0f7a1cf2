# tolvane_macos_checks(): one Apple-target compile check per source of every target a Mac
# builds, each a build step with its own stamp, all behind the target macos_checks. Called
# once every target of the project exists (see CMakeLists.txt beside this file).

# The check of one target's C++ source, with that target's include folders, definitions and
# options as the Mac's build would pass them, once the target's generated files are made.
function(tolvane_macos_check_source target source generated)
  set(out ${PROJECT_BINARY_DIR}/tests/macos/checked)
  file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
  set(stamp ${out}/${target}/${name}.checked)
  # /usr/include and its multiarch folder, named by imported targets, would come before libc++'s
  # headers and the Mac's types, which must be found first; empty entries are left by
  # expressions for other configurations.
  set(includes "$<FILTER:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,EXCLUDE,^(/usr/include(/x86_64-linux-gnu)?/?)?$>")
  set(defines "$<FILTER:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,EXCLUDE,^$>")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${TOLVANE_CHECK_CLANG} ${TOLVANE_MACOS_CHECK_FLAGS} -x c++
            "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
            "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
            "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>"
            -MD -MF ${stamp}.d -MT ${stamp} ${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${source} ${generated}
    DEPFILE ${stamp}.d
    COMMENT "macOS check of ${name} (${target})"
    COMMAND_EXPAND_LISTS VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TOLVANE_MACOS_STAMPS ${stamp})
endfunction()

# Every target below folder, with those of its subfolders.
function(tolvane_macos_collect_targets folder result)
  get_property(found DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tolvane_macos_collect_targets(${subfolder} more)
    list(APPEND found ${more})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(tolvane_macos_checks)
  set(here ${PROJECT_SOURCE_DIR}/tests/macos)
  set(out ${PROJECT_BINARY_DIR}/tests/macos)
  # The Apple-target mode. glibc serves as the C library: its headers sit after libc++'s, with
  # the Mac's integer types laid over them (declarations/); _DEFAULT_SOURCE gives the POSIX
  # and BSD interfaces a Mac has by default (and no GNU extension such as pipe2), __NO_CTYPE
  # keeps glibc's ctype macros out of libc++'s way, and clang's Darwin-only nullability
  # macros would break glibc's __nonnull.
  set(TOLVANE_MACOS_CHECK_FLAGS
      -fsyntax-only -std=c++2b -stdlib=libc++ -target x86_64-apple-macos11.0
      -Werror -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
      -D_DEFAULT_SOURCE -D__NO_CTYPE=1 -U__nonnull -U__nullable -U__null_unspecified
      -isystem ${out}/overlay -isystem ${here}/declarations
      -idirafter /usr/include/x86_64-linux-gnu)
  set_property(GLOBAL PROPERTY TOLVANE_MACOS_STAMPS "")

  # Folders whose targets a Mac never builds: the host's stand-ins for its tools, the GTK shell
  # and the page's WebKitGTK probe, the fuzz targets, the layer probes (built to fail) and
  # these checks' own checker; and the stand-ins' own test, built only with them.
  set(host_only_folders src/platform/gtk tools/codesign tools/ditto tools/hdiutil tools/plutil
                        tools/spctl tests/layers tests/macos tests/ui fuzz)
  list(TRANSFORM host_only_folders PREPEND ${PROJECT_SOURCE_DIR}/)
  set(host_only_targets standins_test)

  tolvane_macos_collect_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
    get_target_property(folder ${target} SOURCE_DIR)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$" OR excluded
       OR target IN_LIST host_only_targets OR folder IN_LIST host_only_folders)
      continue()
    endif()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${folder} NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    # Generated files (compressed pages, roots, the demo store's header) are data, not code to
    # check, but the sources may include them.
    get_target_property(sources ${target} SOURCES)
    set(written "")
    set(checked "")
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${source} NORMALIZE generated)
      if(generated)
        list(APPEND written ${source})
      elseif(source MATCHES "\\.cpp$")
        # A Mac builds the system's variant of a source where the host builds its own.
        string(REGEX REPLACE "_plist\\.cpp$" "_apple.cpp" source ${source})
        list(APPEND checked ${source})
      endif()
    endforeach()
    foreach(source IN LISTS checked)
      tolvane_macos_check_source(${target} ${source} "${written}")
    endforeach()
  endforeach()

  # The types themselves, as a Mac declares them.
  set(stamp ${out}/checked/macos_types.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${TOLVANE_CHECK_CLANG} ${TOLVANE_MACOS_CHECK_FLAGS}
            -x c++ -MD -MF ${stamp}.d -MT ${stamp} ${here}/macos_types.cpp
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${here}/macos_types.cpp
    DEPFILE ${stamp}.d
    COMMENT "macOS check of the system's types"
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY TOLVANE_MACOS_STAMPS ${stamp})

  # The Cocoa shell, with the shell protocol's include folders, then its methods.
  set(includes "$<FILTER:$<TARGET_PROPERTY:tolvane_shell,INCLUDE_DIRECTORIES>,EXCLUDE,^(/usr/include(/x86_64-linux-gnu)?/?)?$>")
  set(objc_flags ${TOLVANE_MACOS_CHECK_FLAGS} -x objective-c++ -fobjc-arc -fblocks -DNO_GNUSTEP=1
                 -Wundeclared-selector
                 -include ${here}/declarations/appkit_names.h -isystem ${TOLVANE_GNUSTEP_INCLUDE}
                 "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                 "$<TARGET_PROPERTY:tolvane_shell,COMPILE_OPTIONS>")
  file(GLOB cocoa_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/platform/cocoa/*.mm)
  foreach(source IN LISTS cocoa_sources)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${source})
    set(stamp ${out}/checked/cocoa/${name}.checked)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} "-DCOMPILE=${CMAKE_CXX_COMPILER_LAUNCHER};${TOLVANE_CHECK_CLANG};${objc_flags};-MD;-MF;${stamp}.d;-MT;${stamp}"
              -DSOURCE=${source} -DMETHODS=$<TARGET_FILE:delegate_methods> -DSTAMP=${stamp}
              -P ${here}/check_cocoa.cmake
      DEPENDS ${source} ${here}/check_cocoa.cmake delegate_methods
      DEPFILE ${stamp}.d
      COMMENT "macOS check of ${name} and its methods"
      VERBATIM)
    set_property(GLOBAL APPEND PROPERTY TOLVANE_MACOS_STAMPS ${stamp})
  endforeach()

  get_property(stamps GLOBAL PROPERTY TOLVANE_MACOS_STAMPS)
  add_custom_target(macos_checks ALL DEPENDS ${stamps})
endfunction()
