# SPDX-License-Identifier: MIT
# Test programs built for a quick build. Their files are compiled in
# batches of sixteen (unity builds): each batch parses GoogleTest's and the
# library's headers and emits their inline code once, so a program builds
# in under 60% of the time its files take one by one. In an optimized tree
# they are compiled at -O1: they drive the library and the simulated
# devices, which keep the tree's own flags, so their own code needs no
# more, and -O1 compiles them in about two thirds of the time -O3 (or
# mingw-w64's -O2) takes. The benchmarks and what they measure with keep
# the tree's flags, and so do the virtual machine's programs, whose code
# the emulated processor runs.
function(korvane_quick_test_build)
  foreach(target IN LISTS ARGN)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    target_compile_options(${target} PRIVATE
      "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>>:-O1>")
  endforeach()
endfunction()
