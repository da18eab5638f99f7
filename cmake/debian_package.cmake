# SPDX-License-Identifier: MIT
# What the Debian packages are made of (packaging/debian/build-debs.sh makes
# them with dpkg-deb), split as Debian splits a C library:
#   libkorvane0      libkorvane.so.0, the library over libusb-1.0
#   libkorvane-sim0  libkorvane-sim.so.0, the library over simulated devices
#   libkorvane-dev   the header, the .so links, CMake and pkg-config files
#   korvane          the command, its man page and the udev rule
# Each package is one install component (cmake/install.cmake) and holds
# /usr/share/doc/<package>/copyright and changelog.gz; the libraries come
# with symbols, shlibs and an ldconfig trigger. This writes, per package,
# debian/<package>/ in the build tree: the control fields known here and the
# control files; the script adds what it finds in the installed files.
# Meant for a build configured for /usr (the multiarch library folder) with
# KORVANE_DPKG_BUILDFLAGS on: the deb preset.

set(KORVANE_DEBIAN_MAINTAINER "The korvane developers <korvane@korvane.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")
set(KORVANE_DEBIAN_DIR ${PROJECT_BINARY_DIR}/debian)
set(KORVANE_DEBIAN_SOURCES ${PROJECT_SOURCE_DIR}/packaging/debian)
set(KORVANE_DEBIAN_EXACT "(= ${PROJECT_VERSION})")
file(REMOVE ${KORVANE_DEBIAN_DIR}/packages)

# copyright in the machine-readable form, with the licence text of LICENSE
# (its title and copyright line are fields here).
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE KORVANE_LICENSE_LINES)
list(FILTER KORVANE_LICENSE_LINES EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(KORVANE_LICENSE_TEXT "")
foreach(line IN LISTS KORVANE_LICENSE_LINES)
  if(line STREQUAL "")
    if(NOT KORVANE_LICENSE_TEXT STREQUAL "")
      string(APPEND KORVANE_LICENSE_TEXT " .\n")
    endif()
  else()
    string(APPEND KORVANE_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
file(WRITE ${KORVANE_DEBIAN_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: korvane
Upstream-Contact: ${KORVANE_DEBIAN_MAINTAINER}

Files: *
Copyright: 2026 The korvane developers
License: Expat
Comment: The MIT licence, as in the file LICENSE of the sources.

License: Expat
${KORVANE_LICENSE_TEXT}")

# changelog.gz (a native package: the Debian changelog is the only one).
# gzip -n: no name or time stamp inside, so each build makes the same file.
configure_file(${KORVANE_DEBIAN_SOURCES}/changelog ${KORVANE_DEBIAN_DIR}/changelog COPYONLY)
add_custom_command(OUTPUT ${KORVANE_DEBIAN_DIR}/changelog.gz
  COMMAND gzip -9nkf ${KORVANE_DEBIAN_DIR}/changelog
  DEPENDS ${KORVANE_DEBIAN_SOURCES}/changelog
  COMMENT "Debian changelog.gz")
add_custom_target(korvane_debian_changelog ALL DEPENDS ${KORVANE_DEBIAN_DIR}/changelog.gz)

# korvane_debian_package(COMPONENT PACKAGE SECTION MULTIARCH DEPENDS DESCRIPTION)
# DEPENDS: beyond what dpkg-shlibdeps finds the binaries need.
function(korvane_debian_package component package section multiarch depends description)
  set(folder ${KORVANE_DEBIAN_DIR}/${package})
  set(fields "Package: ${package}\nVersion: ${PROJECT_VERSION}\nMaintainer: ${KORVANE_DEBIAN_MAINTAINER}\n")
  string(APPEND fields "Section: ${section}\nPriority: optional\nMulti-Arch: ${multiarch}\n")
  if(NOT depends STREQUAL "")
    string(APPEND fields "Depends: ${depends}\n")
  endif()
  # The long description: each line indented by one space, "." for a blank one.
  string(REGEX REPLACE "\n\n" "\n.\n" description "${description}")
  string(REPLACE "\n" "\n " description "${description}")
  file(WRITE ${folder}/control-fields "${fields}Description: ${description}\n")
  file(APPEND ${KORVANE_DEBIAN_DIR}/packages "${component} ${package}\n")
  install(FILES ${KORVANE_DEBIAN_DIR}/copyright ${KORVANE_DEBIAN_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
  # Tags lintian raises that are right for this package, each with its reason.
  if(EXISTS ${KORVANE_DEBIAN_SOURCES}/${package}.lintian-overrides)
    install(FILES ${KORVANE_DEBIAN_SOURCES}/${package}.lintian-overrides
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endfunction()

# A library package's control files: symbols, shlibs, the ldconfig trigger.
# symbols lists every exported name (the list the version script is made
# from), each first in 0.1.0, the first release; a name added later is
# listed with the release that brought it.
function(korvane_debian_library_files package soname)
  set(folder ${KORVANE_DEBIAN_DIR}/${package})
  set(symbols "${soname} ${package} #MINVER#\n* Build-Depends-Package: libkorvane-dev\n")
  foreach(declaration IN LISTS KORVANE_DECLARATIONS)
    string(REGEX REPLACE "KORVANE_CALL ([A-Za-z0-9_]+)\\(" "\\1" name "${declaration}")
    string(APPEND symbols " ${name}@Base 0.1.0\n")
  endforeach()
  file(WRITE ${folder}/DEBIAN/symbols "${symbols}")
  string(REGEX REPLACE "\\.so\\.([0-9]+)$" " \\1" shlibs "${soname}")
  file(WRITE ${folder}/DEBIAN/shlibs "${shlibs} ${package} (>= ${PROJECT_VERSION})\n")
  configure_file(${KORVANE_DEBIAN_SOURCES}/library/triggers ${folder}/DEBIAN/triggers COPYONLY)
endfunction()

set(KORVANE_DEBIAN_LIBRARIES "libkorvane-sim0 ${KORVANE_DEBIAN_EXACT}")
if(TARGET korvane)
  string(PREPEND KORVANE_DEBIAN_LIBRARIES "libkorvane0 ${KORVANE_DEBIAN_EXACT}, ")
  korvane_debian_package(usb_library libkorvane0 libs same "" [[
device access for Korvane CAN-bus loggers and gateways
libkorvane talks to Korvane USB CAN-bus data loggers and gateways through
libusb-1.0: identity and clock, log files and their download, live data,
CAN frames, configuration, firmware reflash and update, with 66 plain C
functions.

This package holds the shared library.]])
  korvane_debian_library_files(libkorvane0 libkorvane.so.${PROJECT_VERSION_MAJOR})
endif()

korvane_debian_package(sim_library libkorvane-sim0 libs same "" [[
Korvane device access over simulated devices
libkorvane-sim has the functions of libkorvane, answered by simulated
Korvane loggers and gateways instead of USB devices, for developing and
testing programs without hardware. The environment variable KORVANE_SIM
chooses the devices: a logger, a gateway, both or none.

This package holds the shared library.]])
korvane_debian_library_files(libkorvane-sim0 libkorvane-sim.so.${PROJECT_VERSION_MAJOR})

korvane_debian_package(development libkorvane-dev libdevel same "${KORVANE_DEBIAN_LIBRARIES}" [[
device access for Korvane CAN-bus loggers and gateways (development)
libkorvane talks to Korvane USB CAN-bus data loggers and gateways through
libusb-1.0; libkorvane-sim answers the same functions from simulated
devices.

This package holds the header korvane.h, the links to build against
either library, a CMake package (find_package(korvane), targets
korvane::korvane and korvane::korvane-sim) and pkg-config files (korvane,
korvane-sim).]])

# The command loads the libraries at run time (libkorvane-sim with --sim),
# so dpkg-shlibdeps cannot see them.
korvane_debian_package(command korvane utils foreign "${KORVANE_DEBIAN_LIBRARIES}" [[
command for Korvane CAN-bus data loggers and gateways
korvane lists the attached Korvane USB CAN-bus loggers and gateways, reads
their identity and clock, downloads log files, shows live data, sends and
receives CAN frames, and changes their configuration and firmware. With
--sim it works against simulated devices.

The package also holds a udev rule that gives the plugdev group (and the
user at the seat) access to the devices.]])
foreach(script IN ITEMS postinst postrm)
  configure_file(${KORVANE_DEBIAN_SOURCES}/korvane/${script} ${KORVANE_DEBIAN_DIR}/korvane/DEBIAN/${script} COPYONLY)
endforeach()
