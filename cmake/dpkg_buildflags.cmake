# SPDX-License-Identifier: MIT
# KORVANE_DPKG_BUILDFLAGS: compile and link with the flags a Debian package
# build uses (dpkg-buildflags, with every hardening feature unless
# DEB_BUILD_MAINT_OPTIONS says otherwise): stack protector, fortified
# functions, read-only relocations bound at load time.
option(KORVANE_DPKG_BUILDFLAGS "Build with Debian's package build flags (dpkg-buildflags)" OFF)
if(NOT KORVANE_DPKG_BUILDFLAGS)
  return()
endif()
find_program(KORVANE_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED DOC "dpkg-buildflags (Debian package dpkg-dev)")
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(KORVANE_DEB_BUILD_MAINT_OPTIONS "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(KORVANE_DEB_BUILD_MAINT_OPTIONS "hardening=+all")
endif()
foreach(kind IN ITEMS CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)
  # Run in the source folder: the file-prefix map it gives then maps the
  # sources' absolute paths away, as in a package build.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${KORVANE_DEB_BUILD_MAINT_OPTIONS}
      ${KORVANE_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE KORVANE_DPKG_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
message(STATUS "dpkg-buildflags (${KORVANE_DEB_BUILD_MAINT_OPTIONS}): ${KORVANE_DPKG_CXXFLAGS} ${KORVANE_DPKG_CPPFLAGS} ${KORVANE_DPKG_LDFLAGS}")
# Before the build type's own flags on the command line, as in a package
# build: the Release optimisation level applies.
string(APPEND CMAKE_C_FLAGS " ${KORVANE_DPKG_CFLAGS} ${KORVANE_DPKG_CPPFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${KORVANE_DPKG_CXXFLAGS} ${KORVANE_DPKG_CPPFLAGS}")
foreach(kind IN ITEMS EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${KORVANE_DPKG_LDFLAGS}")
endforeach()
