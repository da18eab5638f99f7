# Build settings of the test programs.

# The Windows build of a test program runs under Wine and is never debugged
# there: without debug information it compiles in about two thirds of the
# time. The libraries it tests keep theirs.
function(korvane_lean_test_program target)
  if(CMAKE_CROSSCOMPILING)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# The common headers of a test program of several files, compiled once for
# it: GoogleTest is a large part of what each test file costs to compile
# (most of all under mingw-w64, where it brings in windows.h). Off with
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON.
function(korvane_precompile_test_headers target)
  target_precompile_headers(${target} PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
    "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>")
  korvane_lean_test_program(${target})
endfunction()
