# SPDX-License-Identifier: MIT
# korvane(1), installed compressed as Debian wants it: the page written
# for the sources when there is one, else one made by help2man from the
# built command's own --help.
set(KORVANE_MAN_PAGE "")
foreach(candidate IN ITEMS ${PROJECT_SOURCE_DIR}/packaging/man/korvane.1 ${PROJECT_SOURCE_DIR}/docs/korvane.1)
  if(EXISTS ${candidate})
    set(KORVANE_MAN_PAGE ${candidate})
    break()
  endif()
endforeach()

set(KORVANE_MAN_DIR ${PROJECT_BINARY_DIR}/man)
if(KORVANE_MAN_PAGE)
  add_custom_command(OUTPUT ${KORVANE_MAN_DIR}/korvane.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${KORVANE_MAN_PAGE} ${KORVANE_MAN_DIR}/korvane.1
    COMMAND gzip -9nf ${KORVANE_MAN_DIR}/korvane.1
    DEPENDS ${KORVANE_MAN_PAGE}
    COMMENT "korvane(1) from ${KORVANE_MAN_PAGE}")
elseif(NOT CMAKE_CROSSCOMPILING)
  find_program(KORVANE_HELP2MAN help2man DOC "help2man, which makes korvane(1) from korvane --help")
  if(NOT KORVANE_HELP2MAN)
    message(STATUS "help2man not found: korvane(1) is not made (Debian package help2man)")
    return()
  endif()
  # The page's date: the latest changelog entry's (the same page each build),
  # unless SOURCE_DATE_EPOCH says otherwise.
  set(KORVANE_MAN_DATE "$ENV{SOURCE_DATE_EPOCH}")
  find_program(KORVANE_DPKG_PARSECHANGELOG dpkg-parsechangelog)
  if(KORVANE_MAN_DATE STREQUAL "" AND KORVANE_DPKG_PARSECHANGELOG)
    execute_process(COMMAND ${KORVANE_DPKG_PARSECHANGELOG} -l ${PROJECT_SOURCE_DIR}/packaging/debian/changelog -STimestamp
      OUTPUT_VARIABLE KORVANE_MAN_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  # The version is given, so only --help is asked of the command.
  add_custom_command(OUTPUT ${KORVANE_MAN_DIR}/korvane.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KORVANE_MAN_DATE} ${KORVANE_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
      "--name=talk to Korvane CAN-bus loggers and gateways over USB"
      --output=${KORVANE_MAN_DIR}/korvane.1 $<TARGET_FILE:korvane-cli>
    COMMAND gzip -9nf ${KORVANE_MAN_DIR}/korvane.1
    DEPENDS korvane-cli
    COMMENT "korvane(1) from korvane --help (help2man)"
    VERBATIM)
else()
  return()
endif()
add_custom_target(korvane_man_page ALL DEPENDS ${KORVANE_MAN_DIR}/korvane.1.gz)
install(FILES ${KORVANE_MAN_DIR}/korvane.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT command)
