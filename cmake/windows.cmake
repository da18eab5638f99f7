# SPDX-License-Identifier: MIT
# Windows: korvane.dll over WinUSB and korvane-sim.dll over the simulated
# devices, both exporting exactly the names of src/exports/korvane.def.
# Included from the top-level CMakeLists.txt when WIN32.

set(KORVANE_DEF_FILE ${PROJECT_SOURCE_DIR}/src/exports/korvane.def)
# The DLLs and the programs that load them share one folder, so that
# LoadLibrary finds them by name.
set(KORVANE_WINDOWS_BIN_DIR ${PROJECT_BINARY_DIR}/bin)

# The backend compiled once, for the DLL and the program that tests it.
add_library(korvane_win32_backend OBJECT ${KORVANE_WIN32_BACKEND_SOURCES})
target_link_libraries(korvane_win32_backend PUBLIC korvane_objects)
add_library(korvane SHARED
  $<TARGET_OBJECTS:korvane_objects>
  $<TARGET_OBJECTS:korvane_win32_backend>
  ${KORVANE_WIN32_DLL_MAIN}
  ${KORVANE_DEF_FILE})
target_include_directories(korvane PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
# The device DLLs are loaded from the system folder at run time, not imported.
target_link_libraries(korvane PRIVATE Threads::Threads)

target_sources(korvane-sim PRIVATE
  ${KORVANE_WIN32_DLL_MAIN}
  ${KORVANE_DEF_FILE})

foreach(dll IN ITEMS korvane korvane-sim)
  set_target_properties(${dll} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${KORVANE_WINDOWS_BIN_DIR}
    LINK_DEPENDS ${KORVANE_DEF_FILE})
endforeach()

# GoogleTest built for Windows from Debian's sources (the packaged
# libraries are for the host), without the project's warning flags or
# warnings-as-errors.
if(KORVANE_BUILD_TESTS AND CMAKE_CROSSCOMPILING AND NOT TARGET GTest::gtest)
  set(KORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross-build")
  if(NOT EXISTS ${KORVANE_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found at ${KORVANE_GOOGLETEST_SOURCE} "
                        "(Debian package googletest; scripts/install-windows-deps.sh)")
  endif()
  get_directory_property(korvane_compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(CMAKE_COMPILE_WARNING_AS_ERROR OFF)  # GoogleTest's own warnings are not ours to fix
  add_subdirectory(${KORVANE_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  unset(CMAKE_COMPILE_WARNING_AS_ERROR)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${korvane_compile_options}")
  include(${PROJECT_SOURCE_DIR}/cmake/test_optimization.cmake)
  korvane_quick_test_build(gtest gtest_main gmock gmock_main)
endif()
