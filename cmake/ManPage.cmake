# add_man_page(TARGET description [INCLUDE file.h2m])
# Makes TARGET.1 from the program's --help and --version with help2man, when
# help2man is installed, builds it by default and installs it in man1.
find_program(HELP2MAN_PROGRAM help2man)

function(add_man_page target description)
  cmake_parse_arguments(ARG "" "INCLUDE" "" ${ARGN})
  if(NOT HELP2MAN_PROGRAM)
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  set(include_args "")
  set(depends ${target})
  if(ARG_INCLUDE)
    set(include_args --include ${ARG_INCLUDE})
    list(APPEND depends ${ARG_INCLUDE})
  endif()
  add_custom_command(
    OUTPUT ${page}
    # A sanitizer build's leak check would speak up at every run.
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${HELP2MAN_PROGRAM} --no-info --name ${description} ${include_args}
            --output ${page} $<TARGET_FILE:${target}>
    VERBATIM
    DEPENDS ${depends}
    COMMENT "Generating the ${target} manual page")
  add_custom_target(${target}_man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION share/man/man1)
endfunction()
