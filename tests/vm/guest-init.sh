#!/bin/busybox sh
# SPDX-License-Identifier: MIT
# /init of the throwaway machine: the dummy host controller and gadgetfs,
# udevd for libusb's hot-plug events, then the end-to-end test programs.
# Prints one "KORVANE-VM-RESULT" line and powers off.
/bin/busybox --install -s /bin
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp /dev/gadget
# /tmp stays the initramfs's own: the test programs' libraries may have been
# staged under it when the build tree lives in the host's /tmp.
mount -t tmpfs tmpfs /run

speed=high
filter=
benchonly=0
testsonly=0
for arg in $(cat /proc/cmdline); do
  case "$arg" in
    korvane.speed=*) speed="${arg#*=}" ;;
    korvane.filter=*) filter="${arg#*=}" ;;
    korvane.benchonly=1) benchonly=1 ;;
    korvane.testsonly=1) testsonly=1 ;;
  esac
done
highspeed=1
[ "$speed" = full ] && highspeed=0

finish() {
  echo "KORVANE-VM-RESULT speed=$speed $1"
  poweroff -f
  exit 0
}

modprobe dummy_hcd is_high_speed=$highspeed || finish "failed=modules"
modprobe gadgetfs || finish "failed=modules"
mount -t gadgetfs gadgetfs /dev/gadget || finish "failed=gadgetfs"
mkdir -p /run/udev
/lib/systemd/systemd-udevd --daemon --resolve-names=never >/dev/null 2>&1 || echo "korvane-vm: udevd did not start"

export KORVANE_VM_SPEED=$speed
export KORVANE_GADGET=/opt/korvane/korvane-gadget
export KORVANE_UNLOAD_PROBE=/opt/korvane/korvane-unload-probe
export KORVANE_DLCLOSE_PROBE=/opt/korvane/korvane-dlclose-probe
export KORVANE_LIBRARY_FILE=/opt/korvane/libkorvane.so
cd /tmp
status=0
summary=
for program in /opt/korvane/tests/*; do
  [ -x "$program" ] && [ $benchonly -eq 0 ] || continue
  name="${program##*/}"
  if [ -n "$filter" ]; then
    "$program" --gtest_color=no --gtest_filter="$filter" &
  else
    "$program" --gtest_color=no &
  fi
  pid=$!
  wait $pid
  rc=$?
  summary="$summary $name=$rc"
  [ $rc -ne 0 ] && status=1
done
[ -z "$summary" ] && [ $benchonly -eq 0 ] && finish "failed=no-test-programs"
if [ -z "$filter" ] && [ $testsonly -eq 0 ]; then
  for program in /opt/korvane/bench/*; do
    [ -x "$program" ] || continue
    "$program" &
    pid=$!
    wait $pid
    rc=$?
    summary="$summary ${program##*/}=$rc"
    [ $rc -ne 0 ] && status=1
  done
fi
if [ $status -eq 0 ]; then finish "passed$summary"; else finish "failed$summary"; fi
