#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every korvane subcommand against the simulated devices (virtual clock, so
# waits end at once), a failure of each kind a technician meets, and the tour.
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
korvane="$build/korvane"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KORVANE_SIM_CLOCK=virtual
failures=0

# expect EXIT-CODE PATTERN -- korvane arguments...: the exit code and a
# line of output (stdout and stderr) matching the pattern. The command runs
# under "${runner[@]}" (nothing by default), with no terminal to ask on.
runner=()
expect() {
  local code=$1 pattern=$2
  shift 3
  local output status
  output=$("${runner[@]}" "$korvane" "$@" 2>&1 </dev/null)
  status=$?
  if [ "$status" -ne "$code" ] || ! grep -qE -- "$pattern" <<<"$output"; then
    echo "FAIL: korvane $* -> exit $status (wanted $code, /$pattern/)"
    sed 's/^/    /' <<<"$output"
    failures=$((failures + 1))
  else
    echo "ok:   korvane $*"
  fi
}

head -c 70000 /dev/urandom >"$work/firmware.bin"
head -c 3000 /dev/urandom >"$work/config.bin"
head -c 100 /dev/urandom >"$work/short-image.bin"

expect 0 "kind: logger" -- --sim list
expect 0 '"device_type":2' -- --sim --json list
expect 0 '"serial_number":"MX-0042"' -- --sim info --json
expect 0 '"kind":"gateway \(Zent family\)"' -- list --sim=gateway --json
expect 0 "kind: gateway" -- --sim=gateway list
expect 1 "no supported device found.*status 7" -- --sim=none list
expect 1 '"status":7' -- --sim=none --json info
expect 0 "firmware_version: [0-9]+\.[0-9]+\.[0-9]+\.[0-9]+" -- --sim info
expect 0 "serial_number" -- --sim info
expect 0 "clock_set: 2001-09-09 01:46:40 UTC" -- --sim set-time --unix 1000000000 --yes
expect 0 "hardware_settings: [0-9A-F]{256}" -- --sim settings get
expect 0 "bytes_written: 3" -- --sim settings set 0A0B0C --yes
expect 2 "hex digits" -- --sim settings set XYZ
expect 0 "log_count: [1-9]" -- --sim logs
expect 0 "storage: partition 0" -- --sim logs --partition 0
expect 0 "bytes: 2048" -- --sim download "$work/sectors.bin" --first 10 --last 13
[ "$(stat -c %s "$work/sectors.bin")" -eq 2048 ] || { echo "FAIL: download size"; failures=$((failures + 1)); }
expect 0 "file: .*log0.bin" -- --sim download "$work/log0.bin" --log 0
expect 2 "give --first and --last" -- --sim download "$work/none.bin"
expect 2 "at most 8,388,607 sectors.*100000001" -- --sim download "$work/huge.bin" --first 0 --last 100000000
[ ! -e "$work/huge.bin" ] || { echo "FAIL: a refused range touched the file"; failures=$((failures + 1)); }
expect 2 "at most 8,388,607 sectors.*are 8388608," -- --sim download "$work/huge.bin" --first 0 --last 8388607
expect 1 "download: cannot write .*/missing/dir/x.bin: No such file or directory" -- --sim download "$work/missing/dir/x.bin" --first 0 --last 0
# With KORVANE_DEBUG set, the library's trace says why the download failed.
runner=(env KORVANE_DEBUG=1)
expect 1 "^korvane trace: log download: status 10: the output file could not be created or written$" -- \
  --sim download "$work/missing/dir/x.bin" --first 0 --last 0
runner=()
expect 0 "stopped" -- --sim stop-download
expect 0 "formatted: SD card" -- --sim format --yes
expect 0 "formatted: partitions" -- --sim format --partitions 0102 -y
expect 0 "received" -- --sim can send 01020304 --then-receive 100
expect 1 "did not answer" -- --sim can receive --wait 50
expect 2 "up to 64" -- --sim can send "$(printf '00%.0s' $(seq 65))"
expect 0 "blocks: 3" -- --sim live --blocks 3 --out "$work/live.bin"
[ "$(stat -c %s "$work/live.bin")" -eq 1536 ] || { echo "FAIL: live size"; failures=$((failures + 1)); }
expect 0 "reflashed" -- --sim reflash "$work/firmware.bin" --yes
: >"$work/empty.bin"
head -c 524289 /dev/zero >"$work/too-large.bin"
expect 1 "reflash: .*empty.bin is empty" -- --sim reflash "$work/empty.bin"
expect 1 "too-large.bin is 524289 bytes; the logger takes at most 524,288" -- --sim reflash "$work/too-large.bin"
expect 1 "send configuration: .*empty.bin is empty" -- --sim config put "$work/empty.bin"
expect 0 "configuration_sent" -- --sim config put "$work/config.bin" --yes
expect 0 "configuration_read" -- --sim config get "$work/config-back.bin"
[ "$(stat -c %s "$work/config-back.bin")" -eq 1200 ] || { echo "FAIL: configuration size"; failures=$((failures + 1)); }
expect 0 "bytes: 512000" -- --sim download "$work/log1.bin" --log 1
expect 0 "succeeded: yes" -- --sim=gateway update gateway "$work/firmware.bin" --log "$work/gateway.log" --yes
grep -q "Firmware update is finished successfully." "$work/gateway.log" || { echo "FAIL: gateway log"; failures=$((failures + 1)); }
expect 0 "succeeded: yes" -- --sim=logger-bootloader update logger "$work/short-image.bin" --log "$work/logger.log" --yes
expect 1 "no supported device found|no device" -- --sim=none update gateway "$work/firmware.bin" --log "$work/x.log"
expect 0 "configuration_sent" -- --sim=gateway gateway-config "$work/config.bin" --yes
expect 0 "firmware_version" -- --sim=gateway zent info --selector 1
expect 0 "log_counts" -- --sim=gateway zent logs
expect 0 "checksum_verified: yes" -- --sim=gateway zent first-log "$work/first.bin" --size 40000
expect 1 "no version found" -- --sim zent file-version "$work/short-image.bin"
expect 0 "Usage" -- --help
expect 0 "sector" -- download --help

echo "== the progress bar on a terminal"
# script(1) gives the command a terminal, so the bar is drawn.
if script -qec "KORVANE_SIM_CLOCK=virtual '$korvane' --sim download '$work/bar.bin' --first 0 --last 1999" \
     "$work/bar.txt" >/dev/null 2>&1 && tr '\r' '\n' <"$work/bar.txt" | grep -a 'download \[' | tail -n1 | grep -q '100%'; then
  echo "ok:   the download bar ends at 100%"
else
  echo "FAIL: the download bar does not end at 100%"
  tr '\r' '\n' <"$work/bar.txt" | tail -n 5 | sed 's/^/    /'
  failures=$((failures + 1))
fi

# on_terminal NAME ANSWER PATTERN -- korvane arguments...: the command on a
# terminal (script(1)) that reads ANSWER as typed; what the terminal showed
# (progress bars redrawn with \r split into lines) must match PATTERN. The
# simulated devices run on the virtual clock unless terminal_clock=real.
on_terminal() {
  local name=$1 answer=$2 pattern=$3
  shift 4
  local command="KORVANE_SIM_CLOCK=${terminal_clock:-virtual} '$korvane'"
  for argument in "$@"; do command+=" '$argument'"; done
  printf '%s\n' "$answer" | script -qec "$command" "$work/terminal.txt" >/dev/null 2>&1
  if tr '\r' '\n' <"$work/terminal.txt" | grep -qaE -- "$pattern"; then
    echo "ok:   on a terminal: $name"
  else
    echo "FAIL: on a terminal: $name (wanted /$pattern/)"
    tr '\r' '\n' <"$work/terminal.txt" | tail -n 8 | sed 's/^/    /'
    failures=$((failures + 1))
  fi
}

echo "== conventions"
expect 0 "^korvane [0-9]+\.[0-9]+\.[0-9]+$" -- --version
expect 2 "unknown subcommand 'bogus'" -- --sim bogus
expect 2 "excludes" -- --sim download "$work/x.bin" --log 0 --first 0 --last 3
expect 2 "4294967296 is outside the device's clock" -- --sim set-time --unix 4294967296 --yes
expect 0 "clock_set: 2[0-9]{3}-" -- --sim set-time --yes
expect 1 "update: .*/empty.bin is empty" -- --sim=logger-bootloader update logger "$work/empty.bin" --yes
expect 1 "cannot read .*/absent.bin: No such file or directory" -- --sim=gateway gateway-config "$work/absent.bin" --yes
for command in "format" "reflash $work/firmware.bin" "config put $work/config.bin" "settings set 00" \
               "set-time --unix 1000000000"; do
  # shellcheck disable=SC2086
  expect 2 "no terminal to ask on; give --yes" -- --sim $command
done
expect 2 "no terminal to ask on; give --yes" -- --sim=gateway update gateway "$work/firmware.bin" --log "$work/x.log"
[ ! -e "$work/x.log" ] || { echo "FAIL: a refused update wrote its log"; failures=$((failures + 1)); }
on_terminal "format asks, and 'n' declines" n "not confirmed; nothing was sent" -- --sim format
on_terminal "format asks, and 'y' formats" y "formatted: SD card" -- --sim format
on_terminal "the question names the device" n "Format the SD card of the logger \(Mx family\) SIM1, erasing every log on it\? \[y/N\]" -- --sim format

echo "== every device"
expect 0 "^  \* logger \(Mx family\) +16d0:0d7c +SIM1 " -- --sim=logger,gateway list
expect 0 "^    gateway \(Zent family\) +16d0:0d97 +SIM2 " -- --sim=logger,gateway list
expect 0 '"serial":"SIM2".*"opened":true' -- --sim=logger,gateway --device SIM2 --json list
expect 0 "descriptor" -- --sim=logger,gateway --device sim2 zent info
expect 1 "this command is for loggers \(Mx family\), but the device is the gateway \(Zent family\) SIM2" -- \
  --sim=logger,gateway --device SIM2 info
expect 1 "no supported device matches --device SIM3" -- --sim=logger,gateway --device SIM3 info

echo "== progress and live data on a terminal"
on_terminal "reflash bar" "" "reflash \[#+\] 100%" -- --sim reflash "$work/firmware.bin" --yes
on_terminal "configuration bar" "" "configuration \[#+\] 100%" -- --sim config put "$work/config.bin" --yes
on_terminal "first log file bar" "" "first log \[#+\] 100%" -- --sim=gateway zent first-log "$work/first-bar.bin" --size 40000
# On the real clock: the logger takes its 5 s to restart.
terminal_clock=real on_terminal "the update names what it waits for" "" "image sent; waiting for the logger to restart and be found again \([1-9] s\)" -- \
  --sim=logger-bootloader update logger "$work/short-image.bin" --log "$work/logger-bar.log" --yes
on_terminal "live data as a hex dump" "" "^00000000  [0-9A-F]{2}( [0-9A-F]{2}){15}  \|.{16}\|" -- --sim live --blocks 1
if [ "$(KORVANE_SIM_CLOCK=virtual "$korvane" --sim live --blocks 2 | wc -c)" -eq 1024 ]; then
  echo "ok:   live data to a pipe is raw"
else
  echo "FAIL: live data to a pipe is not 1024 raw bytes"
  failures=$((failures + 1))
fi
if [ "$(KORVANE_SIM_CLOCK=virtual "$korvane" --sim download - --first 0 --last 9 2>/dev/null | wc -c)" -eq 5120 ]; then
  echo "ok:   download - writes standard output"
else
  echo "FAIL: download - does not write the 5120 bytes to standard output"
  failures=$((failures + 1))
fi

echo "== Ctrl-C in a download (the simulated link's real pace)"
env -u KORVANE_SIM_CLOCK "$korvane" --sim download "$work/interrupted.bin" --first 0 --last 99999 \
  >"$work/interrupt.txt" 2>&1 </dev/null &
pid=$!
for _ in $(seq 50); do [ -s "$work/interrupted.bin" ] && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
status=$?
if [ "$status" -eq 130 ] && grep -qE "interrupted: .*/interrupted.bin holds [0-9]+ of 51200000 bytes \(sectors 0 to 99999\)" "$work/interrupt.txt" &&
   grep -q "'korvane stop-download' ends it" "$work/interrupt.txt"; then
  echo "ok:   Ctrl-C in a download tells what was left"
else
  echo "FAIL: Ctrl-C in a download -> exit $status"
  sed 's/^/    /' "$work/interrupt.txt"
  failures=$((failures + 1))
fi

echo "== an attached device that may not be opened (a system tree made for the test)"
tree=$work/system
for device in "1-2 16d0 0d7c 1 5" "1-3 16d0 1234 1 6"; do
  set -- $device
  mkdir -p "$tree/sys/bus/usb/devices/$1" "$tree/dev/bus/usb/001"
  echo "$2" >"$tree/sys/bus/usb/devices/$1/idVendor"
  echo "$3" >"$tree/sys/bus/usb/devices/$1/idProduct"
  echo "$4" >"$tree/sys/bus/usb/devices/$1/busnum"
  echo "$5" >"$tree/sys/bus/usb/devices/$1/devnum"
  node=$(printf '%s/dev/bus/usb/%03d/%03d' "$tree" "$4" "$5")
  : >"$node"
  chmod 600 "$node"
done
chmod -R a+rX "$work"
# The node belongs to root with mode 0600, as without the udev rule: as
# root, the open is refused only to another user.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
runner=(env KORVANE_SYSTEM_ROOT="$tree" "${as_user[@]}")
if [ -e "$build/libkorvane.so" ]; then
  expect 1 "logger \(Mx family\) at bus 1, port 2 \(USB ID 16d0:0d7c, .*/dev/bus/usb/001/005\) is attached, but access to it was denied" -- list
  expect 1 "70-korvane.rules" -- list
  expect 1 "udevadm control --reload && udevadm trigger" -- info
  expect 1 '"refused_devices":\[\{"kind":"logger \(Mx family\)","location":"bus 1, port 2","vendor_id":5840,"product_id":3452' -- --json logs
  expect 1 "access to it was denied" -- download "$work/x.bin" --first 0 --last 1
  if [ "$(grep -c '16d0:1234' <<<"$("${runner[@]}" "$korvane" list 2>&1)")" -ne 0 ]; then
    echo "FAIL: a device of another product was reported"
    failures=$((failures + 1))
  fi
  chmod 666 "$tree/dev/bus/usb/001/005"
  expect 1 "no supported device found: no device is open \(status 7\)$" -- list
else
  echo "skip: no libkorvane.so in this build"
fi
runner=()

echo "== the tour"
if KORVANE_TOUR_BUILD="$build" "$source/scripts/tour" >"$work/tour.txt" 2>&1 && grep -q "Tour complete" "$work/tour.txt"; then
  echo "ok:   tour ran to its end"
else
  echo "FAIL: tour"
  sed 's/^/    /' "$work/tour.txt"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "korvane command: all checks passed" || echo "korvane command: $failures check(s) failed"
[ "$failures" -eq 0 ]
