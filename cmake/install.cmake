# SPDX-License-Identifier: MIT
# Install rules: the libraries, the header, the command, a CMake package,
# pkg-config files and the udev rule. Each file belongs to one component,
# one Debian package each (cmake/debian_package.cmake):
#   usb_library   libkorvane.so.0                            libkorvane0
#   sim_library   libkorvane-sim.so.0                        libkorvane-sim0
#   development   header, .so links, CMake and pkg-config    libkorvane-dev
#   command       korvane, its man page, the udev rule       korvane
# A rule that names no component belongs to the command's package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/korvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(WIN32)
  # The Windows bundle has its own layout: DLLs, korvane.exe, import
  # libraries for MSVC and a CMake package over them.
  include(${PROJECT_SOURCE_DIR}/cmake/windows_bundle.cmake)
  return()
endif()

set(KORVANE_INSTALLED_LIBRARIES korvane-sim)
set(korvane-sim_COMPONENT sim_library)
if(TARGET korvane)
  list(APPEND KORVANE_INSTALLED_LIBRARIES korvane)
  set(korvane_COMPONENT usb_library)
endif()
foreach(library IN LISTS KORVANE_INSTALLED_LIBRARIES)
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${library} EXPORT korvaneTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${${library}_COMPONENT} NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${${library}_COMPONENT})
endforeach()
install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvane
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvane COMPONENT development)

# The pkg-config files find their prefix from where they are installed.
file(RELATIVE_PATH KORVANE_PC_RELATIVE_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
foreach(library IN LISTS KORVANE_INSTALLED_LIBRARIES)
  set(KORVANE_PC_LIBRARY ${library})
  set(KORVANE_PC_NAME ${library})
  if(library STREQUAL "korvane")
    set(KORVANE_PC_DESCRIPTION "Device access for Korvane CAN-bus loggers and gateways (USB)")
  else()
    set(KORVANE_PC_DESCRIPTION "Device access for Korvane CAN-bus loggers and gateways (simulated devices)")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/korvane.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endforeach()

if(TARGET korvane-cli)
  install(TARGETS korvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  include(${PROJECT_SOURCE_DIR}/cmake/man_page.cmake)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/korvane
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT command)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Under /usr for the package, under /usr/local for a local install: udev
  # reads both.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-korvane.rules DESTINATION lib/udev/rules.d
    COMPONENT command)
endif()
