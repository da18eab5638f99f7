# SPDX-License-Identifier: MIT
# korvane::korvane (WinUSB devices) and korvane::korvane-sim (simulated
# devices) from the Windows bundle: the DLLs in bin/, their import libraries
# in lib/, korvane.h in include/.
get_filename_component(_korvane_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
foreach(_korvane_library IN ITEMS korvane korvane-sim)
  if(NOT TARGET korvane::${_korvane_library})
    add_library(korvane::${_korvane_library} SHARED IMPORTED)
    set_target_properties(korvane::${_korvane_library} PROPERTIES
      IMPORTED_LOCATION "${_korvane_prefix}/bin/${_korvane_library}.dll"
      IMPORTED_IMPLIB "${_korvane_prefix}/lib/${_korvane_library}.lib"
      INTERFACE_INCLUDE_DIRECTORIES "${_korvane_prefix}/include")
  endif()
endforeach()
unset(_korvane_library)
unset(_korvane_prefix)
