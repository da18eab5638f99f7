#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows test stage: cross-builds korvane.dll and korvane-sim.dll for
# i686 and x86_64 with mingw-w64, checks their export and import tables,
# runs the Windows build of the test suites under Wine, loads each DLL the
# way an application does, and runs korvane.dll's device path against the
# doubles of the system's USB DLLs. One result line per stage; the exit
# code is nonzero when any stage failed.
set -uo pipefail

cd "$(dirname "$0")/.."
root=$(pwd)
architectures=(i686 x86_64)
failed=0
results=()

report() { # stage, PASS/FAIL/SKIP, detail
  local line
  line=$(printf 'windows: %-40s %s%s' "$1" "$2" "${3:+ ($3)}")
  echo "$line"
  results+=("$line")
  [ "$2" = FAIL ] && failed=1
  return 0
}

log_dir=$root/build/windows-logs
mkdir -p "$log_dir"

# Runs a command with its output in a log, shown in full only on failure.
run_logged() { # log name, command...
  local log=$log_dir/$1.log
  shift
  if "$@" >"$log" 2>&1; then
    return 0
  fi
  tail -n 40 "$log"
  echo "(full log: $log)"
  return 1
}

if run_logged deps scripts/install-windows-deps.sh; then
  report "dependencies" PASS
else
  report "dependencies" FAIL "scripts/install-windows-deps.sh"
  printf '%s\n' "${results[@]}"
  exit 1
fi

declare -A tests_built dlls_built
for arch in "${architectures[@]}"; do
  preset=mingw-$arch
  tests_built[$arch]=0
  dlls_built[$arch]=0
  if ! run_logged "configure-$arch" cmake --preset "$preset"; then
    report "configure $arch" FAIL "cmake --preset $preset"
    continue
  fi
  start=$SECONDS
  if run_logged "build-tests-$arch" cmake --build "build/$preset" --target korvane_tests korvane_no_allocation_tests korvane_win32_platform_tests korvane_device_path_tests korvane_unload_tests; then
    tests_built[$arch]=1
    report "build test suites $arch" PASS "$((SECONDS - start)) s"
  else
    report "build test suites $arch" FAIL "see $log_dir/build-tests-$arch.log"
  fi
  start=$SECONDS
  if run_logged "build-dlls-$arch" cmake --build "build/$preset"; then
    dlls_built[$arch]=1
    report "build DLLs $arch" PASS "$((SECONDS - start)) s"
  else
    report "build DLLs $arch" FAIL "see $log_dir/build-dlls-$arch.log"
  fi
done

# Wine, headless and quiet, with its prefixes in the build tree. A
# persistent wineserver started first in each: otherwise each test waits for
# it to exit and CTest can hang on the pipes it inherits.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
plain_prefix=$root/build/wine-prefix
doubles_prefix() { echo "$root/build/wine-prefix-doubles-$1"; } # arch
stop_wine() {
  local prefix
  for prefix in "$plain_prefix" "${architectures[@]/#/$root/build/wine-prefix-doubles-}"; do
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  done
}
trap stop_wine EXIT
start_prefix() { # prefix
  mkdir -p "$1"
  WINEPREFIX=$1 wineserver -p >/dev/null 2>&1 </dev/null
  WINEPREFIX=$1 wine wineboot -i >/dev/null 2>&1 </dev/null
}

run_ctest() { # stage, arch, log name, test regex
  local stage=$1 arch=$2 log=$3 regex=$4 start=$SECONDS detail cases count
  if run_logged "$log" ctest --test-dir "build/mingw-$arch" --output-on-failure --no-tests=error \
    --timeout 300 -V -R "$regex"; then
    detail=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log_dir/$log.log" | sed 's/.*out of /ctests: /')
    cases=0
    while read -r count; do cases=$((cases + count)); done < <(
      grep -Eo '\[  PASSED  \] [0-9]+ test' "$log_dir/$log.log" | grep -Eo '[0-9]+')
    [ "$cases" -gt 0 ] && detail="$detail, GoogleTest cases: $cases"
    report "$stage $arch" PASS "$detail, $((SECONDS - start)) s"
  else
    report "$stage $arch" FAIL "see $log_dir/$log.log"
  fi
}

# The device path's suites spend most of their time waiting (their
# time-outs are real ones), so the prefixes' runs go side by side: in the
# plain one each architecture's suites in turn (the test files of
# korvane_tests are named by test, not by process), and each
# architecture's device path in a doubles' prefix of its own (two runs in
# one prefix can stall each other). Each part's result lines go to a file
# of its own, read back in order.
results_dir=$log_dir/results
rm -rf "$results_dir" && mkdir -p "$results_dir"
printf '%s\n' "${results[@]}" >"$results_dir/0-build"
in_results() { # file, function...: runs the function with its results kept in the file
  local file=$results_dir/$1
  shift
  results=()
  "$@"
  printf '%s\n' "${results[@]}" >"$file"
}

# ---- the plain prefix: suites, tables, loading, korvane.exe and the bundle ----
# korvane.exe's open test of a device path (the real CreateFile), the CPack
# ZIP and its import libraries, C programs linked against them (MSVC target
# with lld-link, mingw-w64 through the CMake package) and the tour through
# korvane.exe --sim, all under Wine (tests/install/windows_bundle_test.sh).
plain_suites() { # arch
  local arch=$1 start
  if [ "${tests_built[$arch]}" = 1 ]; then
    run_ctest "test suites under Wine" "$arch" "tests-$arch" '^(korvane_tests|transfers_allocate_nothing|korvane_win32_platform_tests)$'
  else
    report "test suites under Wine $arch" FAIL "not built"
  fi
  if [ "${dlls_built[$arch]}" != 1 ]; then
    report "DLL export and import tables $arch" FAIL "DLLs not built"
    report "LoadLibrary and GetProcAddress $arch" FAIL "DLLs not built"
    report "korvane.exe and bundle $arch" FAIL "DLLs not built"
    return
  fi
  run_ctest "DLL export and import tables" "$arch" "exports-$arch" \
    '^(export_list_matches_header|korvane_dll_export_and_import_tables|korvane-sim_dll_export_and_import_tables)$'
  run_ctest "LoadLibrary and GetProcAddress" "$arch" "load-library-$arch" '_dll_loads_without_device$'
  run_ctest "korvane.exe device open test" "$arch" "cli-$arch" '^korvane_cli_windows_tests$'
  start=$SECONDS
  if run_logged "bundle-$arch" tests/install/windows_bundle_test.sh "$arch" "build/mingw-$arch"; then
    report "korvane.exe and bundle $arch" PASS \
      "$(grep -c '^ok:' "$log_dir/bundle-$arch.log") checks, $((SECONDS - start)) s"
  else
    report "korvane.exe and bundle $arch" FAIL "see $log_dir/bundle-$arch.log"
  fi
}

# ---- the doubles' prefix: korvane.dll's device path ----
# korvane.dll over the doubles of winusb.dll, setupapi.dll and cfgmgr32.dll.
# The doubles go where the library loads them from, the system folder
# (system32 for x86_64, syswow64 for i686); the prefix is made and started
# without the overrides, which only the suite's own process sets (CTest's
# test environment).
declare -A system_folder=([x86_64]=system32 [i686]=syswow64)
device_path_suites() { # arch
  local arch=$1
  if [ "${tests_built[$arch]}" != 1 ]; then
    report "device path over the doubles $arch" FAIL "not built"
    return
  fi
  cp "build/mingw-$arch/doubles/"{winusb,setupapi,cfgmgr32}.dll "$WINEPREFIX/drive_c/windows/${system_folder[$arch]}/"
  run_ctest "device path over the doubles" "$arch" "device-path-$arch" '^(korvane_device_path_tests|korvane_device_path_refused_search_flag_tests|korvane_device_path_missing_dll_tests|korvane_unload_tests)$'
}
command_over_doubles() { # arch
  local arch=$1 start=$SECONDS
  if [ "${tests_built[$arch]}" != 1 ] || [ "${dlls_built[$arch]}" != 1 ]; then
    report "korvane.exe over the doubles $arch" FAIL "not built"
    return
  fi
  if run_logged "cli-doubles-$arch" tests/windows/cli_over_doubles_test.sh "$arch" "build/mingw-$arch/bin"; then
    report "korvane.exe over the doubles $arch" PASS \
      "$(grep -c '^ok:' "$log_dir/cli-doubles-$arch.log") checks, $((SECONDS - start)) s"
  else
    report "korvane.exe over the doubles $arch" FAIL "see $log_dir/cli-doubles-$arch.log"
  fi
}
doubles_pipeline() { # arch
  export WINEPREFIX
  WINEPREFIX=$(doubles_prefix "$1")
  start_prefix "$WINEPREFIX"
  in_results "2-device-path-$1" device_path_suites "$1"
  in_results "3-cli-doubles-$1" command_over_doubles "$1"
}

pipelines=()
for arch in "${architectures[@]}"; do
  doubles_pipeline "$arch" &
  pipelines+=($!)
done
(
  export WINEPREFIX=$plain_prefix
  start_prefix "$WINEPREFIX"
  for arch in "${architectures[@]}"; do in_results "1-plain-$arch" plain_suites "$arch"; done
) &
pipelines+=($!)
wait "${pipelines[@]}"

results=()
for file in 0-build "${architectures[@]/#/1-plain-}" "${architectures[@]/#/2-device-path-}" \
  "${architectures[@]/#/3-cli-doubles-}"; do
  if [ ! -f "$results_dir/$file" ]; then
    report "${file#*-}" FAIL "its part of the script ended without results"
    continue
  fi
  while IFS= read -r line; do [ -n "$line" ] && results+=("$line"); done <"$results_dir/$file"
done
printf '%s\n' "${results[@]}" | grep -q ' FAIL' && failed=1

echo
echo "windows: summary"
printf '%s\n' "${results[@]}"
if [ "$failed" = 0 ]; then
  echo "windows: all stages passed"
else
  echo "windows: FAILED"
fi
exit "$failed"
