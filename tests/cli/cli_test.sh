#!/usr/bin/env bash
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
# under "${runner[@]}" (nothing by default).
runner=()
expect() {
  local code=$1 pattern=$2
  shift 3
  local output status
  output=$("${runner[@]}" "$korvane" "$@" 2>&1)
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
expect 0 "clock_set: 2001-09-09 01:46:40 UTC" -- --sim set-time --unix 1000000000
expect 0 "hardware_settings: [0-9A-F]{256}" -- --sim settings get
expect 0 "bytes_written: 3" -- --sim settings set 0A0B0C
expect 1 "hex digits" -- --sim settings set XYZ
expect 0 "log_count: [1-9]" -- --sim logs
expect 0 "storage: partition 0" -- --sim logs --partition 0
expect 0 "bytes: 2048" -- --sim download "$work/sectors.bin" --first 10 --last 13
[ "$(stat -c %s "$work/sectors.bin")" -eq 2048 ] || { echo "FAIL: download size"; failures=$((failures + 1)); }
expect 0 "file: .*log0.bin" -- --sim download "$work/log0.bin" --log 0
expect 1 "give --first and --last" -- --sim download "$work/none.bin"
expect 1 "at most 8,388,607 sectors.*100000001" -- --sim download "$work/huge.bin" --first 0 --last 100000000
[ ! -e "$work/huge.bin" ] || { echo "FAIL: a refused range touched the file"; failures=$((failures + 1)); }
expect 1 "at most 8,388,607 sectors.*are 8388608," -- --sim download "$work/huge.bin" --first 0 --last 8388607
expect 1 "output file cannot be opened" -- --sim download "$work/missing/dir/x.bin" --first 0 --last 0
# With KORVANE_DEBUG set, the library's trace says why the download failed.
runner=(env KORVANE_DEBUG=1)
expect 1 "^korvane trace: log download: status 10: the output file could not be created or written$" -- \
  --sim download "$work/missing/dir/x.bin" --first 0 --last 0
runner=()
expect 0 "stopped" -- --sim stop-download
expect 0 "formatted: SD card" -- --sim format
expect 0 "formatted: partitions" -- --sim format --partitions 0102
expect 0 "received" -- --sim can send 01020304 --then-receive 100
expect 1 "did not answer" -- --sim can receive --wait 50
expect 1 "up to 64" -- --sim can send "$(printf '00%.0s' $(seq 65))"
expect 0 "blocks: 3" -- --sim live --blocks 3 --out "$work/live.bin"
[ "$(stat -c %s "$work/live.bin")" -eq 1536 ] || { echo "FAIL: live size"; failures=$((failures + 1)); }
expect 0 "reflashed" -- --sim reflash "$work/firmware.bin"
: >"$work/empty.bin"
head -c 524289 /dev/zero >"$work/too-large.bin"
expect 1 "reflash: .*empty.bin is empty" -- --sim reflash "$work/empty.bin"
expect 1 "too-large.bin is 524289 bytes; the logger takes at most 524,288" -- --sim reflash "$work/too-large.bin"
expect 1 "send configuration: .*empty.bin is empty" -- --sim config put "$work/empty.bin"
expect 0 "configuration_sent" -- --sim config put "$work/config.bin"
expect 0 "configuration_read" -- --sim config get "$work/config-back.bin"
[ "$(stat -c %s "$work/config-back.bin")" -eq 1200 ] || { echo "FAIL: configuration size"; failures=$((failures + 1)); }
expect 0 "bytes: 512000" -- --sim download "$work/log1.bin" --log 1
expect 0 "succeeded: yes" -- --sim=gateway update gateway "$work/firmware.bin" --log "$work/gateway.log"
grep -q "Firmware update is finished successfully." "$work/gateway.log" || { echo "FAIL: gateway log"; failures=$((failures + 1)); }
expect 0 "succeeded: yes" -- --sim=logger-bootloader update logger "$work/short-image.bin" --log "$work/logger.log"
expect 1 "no supported device found|no device" -- --sim=none update gateway "$work/firmware.bin" --log "$work/x.log"
expect 0 "configuration_sent" -- --sim=gateway gateway-config "$work/config.bin"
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
