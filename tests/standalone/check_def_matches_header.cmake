# Checks that the Windows export list names exactly the functions the public
# header declares, in the header's order, with ordinals 1, 2, 3, ...
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/korvane_def.cmake)
korvane_read_def("${DEF}" names ordinals)
korvane_read_header_names("${HEADER}" declared)
list(LENGTH names count)
list(LENGTH declared declaredCount)
if(NOT names STREQUAL declared)
  message(FATAL_ERROR "${DEF} (${count} names) differs from ${HEADER} (${declaredCount} names)\n"
                      "def:    ${names}\nheader: ${declared}")
endif()
set(expected 1)
foreach(ordinal IN LISTS ordinals)
  if(NOT ordinal EQUAL expected)
    message(FATAL_ERROR "${DEF}: ordinal @${ordinal} where @${expected} belongs")
  endif()
  math(EXPR expected "${expected} + 1")
endforeach()
message(STATUS "${DEF}: ${count} exports, in header order, ordinals 1 to ${count}")
