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

# Wine, headless and quiet, with its prefix in the build tree. A persistent
# wineserver started first: otherwise each test waits for it to exit and
# CTest can hang on the pipes it inherits.
export WINEPREFIX=$root/build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >/dev/null 2>&1 </dev/null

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

for arch in "${architectures[@]}"; do
  if [ "${tests_built[$arch]}" = 1 ]; then
    run_ctest "test suites under Wine" "$arch" "tests-$arch" '^(korvane_tests|transfers_allocate_nothing|korvane_win32_platform_tests)$'
  else
    report "test suites under Wine $arch" FAIL "not built"
  fi
  if [ "${dlls_built[$arch]}" = 1 ]; then
    run_ctest "DLL export and import tables" "$arch" "exports-$arch" \
      '^(export_list_matches_header|korvane_dll_export_and_import_tables|korvane-sim_dll_export_and_import_tables)$'
    run_ctest "LoadLibrary and GetProcAddress" "$arch" "load-library-$arch" '_dll_loads_without_device$'
  else
    report "DLL export and import tables $arch" FAIL "DLLs not built"
    report "LoadLibrary and GetProcAddress $arch" FAIL "DLLs not built"
  fi
done

# ---- korvane.exe and the Windows bundle --------------------------------------
# Per architecture: korvane.exe's open test of a device path (the real
# CreateFile), the CPack ZIP and its import libraries, C programs linked
# against them (MSVC target with lld-link, mingw-w64 through the CMake
# package) and the tour through korvane.exe --sim, all under Wine
# (tests/install/windows_bundle_test.sh).
for arch in "${architectures[@]}"; do
  if [ "${dlls_built[$arch]}" = 1 ]; then
    run_ctest "korvane.exe device open test" "$arch" "cli-$arch" '^korvane_cli_windows_tests$'
    start=$SECONDS
    if run_logged "bundle-$arch" tests/install/windows_bundle_test.sh "$arch" "build/mingw-$arch"; then
      report "korvane.exe and bundle $arch" PASS \
        "$(grep -c '^ok:' "$log_dir/bundle-$arch.log") checks, $((SECONDS - start)) s"
    else
      report "korvane.exe and bundle $arch" FAIL "see $log_dir/bundle-$arch.log"
    fi
  else
    report "korvane.exe and bundle $arch" FAIL "DLLs not built"
  fi
done
# ---- end of korvane.exe and the Windows bundle ---------------------------------

# The device path: korvane.dll over the doubles of winusb.dll, setupapi.dll
# and cfgmgr32.dll, in a prefix of its own. The doubles go where the
# library loads them from, the system folder (system32 for x86_64, syswow64
# for i686); the prefix is made and started without the overrides, which
# only the suite's own process sets (CTest's test environment).
stop_wine
export WINEPREFIX=$root/build/wine-prefix-doubles
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >/dev/null 2>&1 </dev/null
declare -A system_folder=([x86_64]=system32 [i686]=syswow64)
for arch in "${architectures[@]}"; do
  if [ "${tests_built[$arch]}" != 1 ]; then
    report "device path over the doubles $arch" FAIL "not built"
    continue
  fi
  cp "build/mingw-$arch/doubles/"{winusb,setupapi,cfgmgr32}.dll "$WINEPREFIX/drive_c/windows/${system_folder[$arch]}/"
  run_ctest "device path over the doubles" "$arch" "device-path-$arch" '^(korvane_device_path_tests|korvane_device_path_refused_search_flag_tests|korvane_device_path_missing_dll_tests|korvane_unload_tests)$'
  if [ "${dlls_built[$arch]}" != 1 ]; then
    report "korvane.exe over the doubles $arch" FAIL "DLLs not built"
    continue
  fi
  start=$SECONDS
  if run_logged "cli-doubles-$arch" tests/windows/cli_over_doubles_test.sh "$arch" "build/mingw-$arch/bin"; then
    report "korvane.exe over the doubles $arch" PASS \
      "$(grep -c '^ok:' "$log_dir/cli-doubles-$arch.log") checks, $((SECONDS - start)) s"
  else
    report "korvane.exe over the doubles $arch" FAIL "see $log_dir/cli-doubles-$arch.log"
  fi
done

echo
echo "windows: summary"
printf '%s\n' "${results[@]}"
if [ "$failed" = 0 ]; then
  echo "windows: all stages passed"
else
  echo "windows: FAILED"
fi
exit "$failed"
