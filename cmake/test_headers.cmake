# SPDX-License-Identifier: MIT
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
endfunction()
