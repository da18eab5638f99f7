# Install rules: the libraries, the header, the command, a CMake package,
# pkg-config files and the udev rule.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(FILES ${PROJECT_SOURCE_DIR}/include/korvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The Windows bundle has its own layout: DLLs, korvane.exe, import
  # libraries for MSVC and a CMake package over them.
  include(${PROJECT_SOURCE_DIR}/cmake/windows_bundle.cmake)
  return()
endif()

set(KORVANE_INSTALLED_LIBRARIES korvane-sim)
if(TARGET korvane)
  list(APPEND KORVANE_INSTALLED_LIBRARIES korvane)
endif()
foreach(library IN LISTS KORVANE_INSTALLED_LIBRARIES)
  target_include_directories(${library} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
install(TARGETS ${KORVANE_INSTALLED_LIBRARIES} EXPORT korvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT korvaneTargets NAMESPACE korvane:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/korvane)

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
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

if(TARGET korvane-cli)
  install(TARGETS korvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/man/korvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/korvane
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-korvane.rules DESTINATION lib/udev/rules.d)
endif()
