#!/bin/bash
# SPDX-License-Identifier: MIT
# korvane.exe over the doubles of the system's USB DLLs: a free logger is
# listed; a logger that another program holds (its open is denied) is named
# in the error as attached but in use, for `list` and for a command; with no
# device, the error does not claim one. Run in a Wine prefix that has the
# doubles in its system folder (scripts/test-windows.sh).
# Usage: cli_over_doubles_test.sh ARCH BIN_DIR
set -uo pipefail
arch=$1
bin=$2
failed=0
export WINEDLLOVERRIDES="setupapi,cfgmgr32,winusb=n;mscoree,mshtml="

check() { # description, condition result
  if [ "$2" = 0 ]; then echo "ok: $arch: $1"; else echo "FAIL: $arch: $1"; failed=1; fi
}

run() { # devices, held (1 or empty), command...; sets out and rc
  local devices=$1 held=$2
  shift 2
  local environment=(KORVANE_DOUBLE_DEVICES="$devices")
  [ -n "$held" ] && environment+=(KORVANE_DOUBLE_HELD_ELSEWHERE=1)
  out=$(cd "$bin" && env "${environment[@]}" timeout 60 wine korvane.exe "$@" 2>&1 </dev/null | tr -d '\r')
  rc=$?  # korvane.exe's, with pipefail
}

device='logger (Mx family) at USB\VID_16D0&PID_0D7C\SIM1 (USB ID 16d0:0d7c'
in_use='is attached, but it is in use by another program, or access to it was denied'

run logger "" list
[ "$rc" = 0 ] && grep -qxF 'kind: logger (Mx family)' <<<"$out"
check "a free logger is listed" $?

run logger 1 list
[ "$rc" = 1 ] && grep -qF "error: no supported device found: the $device" <<<"$out" && grep -qF "$in_use" <<<"$out"
check "list names the logger another program holds as in use" $?

run logger 1 info
[ "$rc" = 1 ] && grep -qF "error: no device: the $device" <<<"$out" && grep -qF "$in_use" <<<"$out" &&
  ! grep -q '^serial_number' <<<"$out"
check "info names the logger another program holds as in use" $?

run "" "" list
[ "$rc" = 1 ] && grep -qF 'error: no supported device found' <<<"$out" && ! grep -qF 'attached' <<<"$out"
check "with no device the error names none" $?

[ "$failed" = 0 ] || echo "$out"
# The doubles' device files of these runs (a process leaves its own behind).
rm -rf "$WINEPREFIX"/drive_c/users/*/Temp/korvane-doubles-*
exit "$failed"
