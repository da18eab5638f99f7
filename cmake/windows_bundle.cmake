# SPDX-License-Identifier: MIT
# The Windows bundle (one per architecture): korvane.dll and korvane-sim.dll,
# korvane.exe, korvane.h, import libraries korvane.lib and korvane-sim.lib
# that MSVC's linker takes (short import objects made from the .def file by
# llvm-dlltool), a CMake package over them, a README, the licence and a
# driver package binding WinUSB to the devices.
# Included from cmake/install.cmake when WIN32.

# llvm-dlltool writes the import-library format of Microsoft's tools; the
# mingw-w64 dlltool writes the GNU one, which MSVC does not reliably take.
find_program(KORVANE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 REQUIRED
  DOC "llvm-dlltool, which makes korvane.lib for MSVC (Debian package llvm)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KORVANE_DLLTOOL_MACHINE i386:x86-64)
else()
  set(KORVANE_DLLTOOL_MACHINE i386)
endif()

set(KORVANE_IMPORT_LIBRARIES "")
foreach(dll IN ITEMS korvane korvane-sim)
  set(library ${PROJECT_BINARY_DIR}/msvc/${dll}.lib)
  add_custom_command(OUTPUT ${library}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/msvc
    COMMAND ${KORVANE_LLVM_DLLTOOL} -m ${KORVANE_DLLTOOL_MACHINE} -d ${KORVANE_DEF_FILE} -D ${dll}.dll -l ${library}
    DEPENDS ${KORVANE_DEF_FILE}
    COMMENT "Import library ${dll}.lib for MSVC from the export list")
  list(APPEND KORVANE_IMPORT_LIBRARIES ${library})
endforeach()
add_custom_target(korvane_import_libraries ALL DEPENDS ${KORVANE_IMPORT_LIBRARIES})

install(TARGETS korvane korvane-sim korvane-cli RUNTIME DESTINATION bin)
install(FILES ${KORVANE_IMPORT_LIBRARIES} DESTINATION lib)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/korvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/korvaneConfig.cmake INSTALL_DESTINATION lib/cmake/korvane)
# The version file also refuses a bundle of the other architecture
# (pointer size), so find_package takes the right one.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/korvaneConfig.cmake ${PROJECT_BINARY_DIR}/korvaneConfigVersion.cmake
  DESTINATION lib/cmake/korvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/korvaneTargets.cmake DESTINATION lib/cmake/korvane)
# The texts with Windows line ends (CRLF): README.txt, LICENSE.txt and the
# WinUSB driver package's INF.
set(KORVANE_BUNDLE_TEXTS
  packaging/windows/README.txt README.txt .
  LICENSE LICENSE.txt .
  packaging/windows/korvane-winusb.inf korvane-winusb.inf driver)
while(KORVANE_BUNDLE_TEXTS)
  list(POP_FRONT KORVANE_BUNDLE_TEXTS text name destination)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${text})
  file(READ ${PROJECT_SOURCE_DIR}/${text} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${PROJECT_BINARY_DIR}/bundle-texts/${name} "${content}")
  install(FILES ${PROJECT_BINARY_DIR}/bundle-texts/${name} DESTINATION ${destination})
endwhile()
