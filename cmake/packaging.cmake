# SPDX-License-Identifier: MIT
# Packages made from a build tree: the Debian packages on Linux
# (packaging/debian/build-debs.sh, from what cmake/debian_package.cmake
# writes), a ZIP bundle per architecture on Windows (cpack -G ZIP).
# Included after cmake/install.cmake, whose rules say what goes in.
if(WIN32)
  set(CPACK_PACKAGE_NAME korvane)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_VENDOR "The korvane developers")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME korvane-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  include(${PROJECT_SOURCE_DIR}/cmake/debian_package.cmake)
endif()
