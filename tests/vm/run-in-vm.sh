#!/bin/bash
# SPDX-License-Identifier: MIT
# Boots a throwaway virtual machine with Debian's kernel, serves the
# simulated devices through korvane-gadget behind the dummy host controller,
# and runs the end-to-end test programs and the benchmark against them, at
# high speed and at full speed (four machines at once: the tests and the
# benchmark at each speed). Prints one summary line; exits nonzero on failure.
#
# usage: tests/vm/run-in-vm.sh [BUILD_DIR]
#   BUILD_DIR: a configured build tree to use (default: build/vm, configured
#   and built here). KORVANE_VM_SPEEDS="high full" picks the runs;
#   KORVANE_VM_FILTER passes a GoogleTest filter into the guest;
#   KORVANE_VM_BENCH_ONLY=1 runs only the benchmark.
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build/vm}
mkdir -p "$BUILD" && BUILD=$(cd "$BUILD" && pwd)
CACHE=$ROOT/build/vm-cache
SPEEDS=${KORVANE_VM_SPEEDS:-high full}
FILTER=${KORVANE_VM_FILTER:-}
BENCH_ONLY=${KORVANE_VM_BENCH_ONLY:-0}
START=$(date +%s)

summary() {
  echo "vm e2e: $1 ($(( $(date +%s) - START )) s)"
}
fail() {
  echo "run-in-vm: $1" >&2
  summary "FAILED: $1"
  exit 1
}

missing_tools() {
  local tool
  for tool in qemu-system-x86_64 depmod cpio apt-get dpkg-deb pkg-config; do
    command -v "$tool" >/dev/null || { echo "$tool"; return; }
  done
  [ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1 || echo "static busybox"
}
if [ -n "$(missing_tools)" ]; then
  "$ROOT/scripts/install-vm-deps.sh" >&2 || fail "$(missing_tools) missing; run scripts/install-vm-deps.sh as root"
fi
[ -z "$(missing_tools)" ] || fail "$(missing_tools) missing after scripts/install-vm-deps.sh"
BUSYBOX=/bin/busybox

# ---- the build ----
if [ $# -eq 0 ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$CACHE.cmake.log" 2>&1 ||
    { mkdir -p "$CACHE"; fail "cmake failed (see $CACHE.cmake.log)"; }
fi
TARGETS="korvane-gadget korvane_vm_gadget_tests"
cmake --build "$BUILD" --target help 2>/dev/null | grep -q "korvane_vm_tests" &&
  TARGETS="$TARGETS korvane_vm_tests korvane_vm_libusb_backend_vm_test korvane_vm_libusb_no_allocation_test korvane_vm_bench korvane-unload-probe korvane-dlclose-probe"
cmake --build "$BUILD" --target $TARGETS >"$BUILD/vm-build.log" 2>&1 || fail "build failed (see $BUILD/vm-build.log)"

# ---- Debian's kernel and udev, fetched once ----
mkdir -p "$CACHE"
KPKG=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$KPKG" ] || fail "no linux-image-amd64 in the apt lists (apt-get update?)"
fetch() {  # package name -> path of its .deb in the cache
  local deb
  deb=$(ls "$CACHE/$1"_*.deb 2>/dev/null | head -1)
  if [ -z "$deb" ]; then
    (cd "$CACHE" && apt-get download "$1" >/dev/null 2>&1) || return 1
    deb=$(ls "$CACHE/$1"_*.deb 2>/dev/null | head -1)
  fi
  echo "$deb"
}
KDEB=$(fetch "$KPKG") && [ -n "$KDEB" ] || fail "apt-get download $KPKG failed"
UDEB=$(fetch udev) && [ -n "$UDEB" ] || fail "apt-get download udev failed"
KVER=${KPKG#linux-image-}
KDIR=$CACHE/$KVER
if [ ! -f "$KDIR/ready" ]; then
  rm -rf "$KDIR" && mkdir -p "$KDIR"
  dpkg-deb --fsys-tarfile "$KDEB" | tar -x -C "$KDIR" --wildcards \
    "./boot/vmlinuz-$KVER" \
    "./lib/modules/$KVER/modules.order" "./lib/modules/$KVER/modules.builtin*" \
    "*/drivers/usb/common/usb-common.ko" "*/drivers/usb/core/usbcore.ko" \
    "*/drivers/usb/gadget/udc/udc-core.ko" "*/drivers/usb/gadget/udc/dummy_hcd.ko" \
    "*/drivers/usb/gadget/legacy/gadgetfs.ko" "*/drivers/usb/gadget/libcomposite.ko" ||
    fail "unpacking $KDEB failed"
  depmod -b "$KDIR" "$KVER" || fail "depmod failed"
  mkdir -p "$KDIR/udev" && dpkg-deb --fsys-tarfile "$UDEB" | tar -x -C "$KDIR/udev" ./bin/udevadm ||
    fail "unpacking $UDEB failed"
  touch "$KDIR/ready"
fi

# ---- the initramfs ----
STAGE=$BUILD/vm-root
rm -rf "$STAGE"
mkdir -p "$STAGE"/{bin,sbin,proc,sys,dev,etc,lib/systemd,opt/korvane/tests,opt/korvane/bench}
cp "$BUSYBOX" "$STAGE/bin/busybox"
cp -a "$KDIR/lib/modules" "$STAGE/lib/"
cp "$KDIR/udev/bin/udevadm" "$STAGE/bin/udevadm"
ln -s /bin/udevadm "$STAGE/lib/systemd/systemd-udevd"
cp "$ROOT/tests/vm/guest-init.sh" "$STAGE/init" && chmod +x "$STAGE/init"
cp "$BUILD/gadget/korvane-gadget" "$STAGE/opt/korvane/"
for program in korvane_vm_gadget_tests korvane_vm_tests korvane_vm_libusb_backend_vm_test korvane_vm_libusb_no_allocation_test; do
  [ -x "$BUILD/tests/vm/$program" ] && cp "$BUILD/tests/vm/$program" "$STAGE/opt/korvane/tests/"
done
[ -x "$BUILD/tests/vm/korvane_vm_bench" ] && cp "$BUILD/tests/vm/korvane_vm_bench" "$STAGE/opt/korvane/bench/"
[ -x "$BUILD/tests/vm/korvane-unload-probe" ] && cp "$BUILD/tests/vm/korvane-unload-probe" "$STAGE/opt/korvane/"
if [ -x "$BUILD/tests/vm/korvane-dlclose-probe" ]; then
  cp "$BUILD/tests/vm/korvane-dlclose-probe" "$STAGE/opt/korvane/"
  cp -L "$BUILD/libkorvane.so" "$STAGE/opt/korvane/libkorvane.so"  # loaded by path; its own libraries below
  copy_libraries_later="$STAGE/opt/korvane/libkorvane.so"
fi
# Shared libraries at the paths the host resolves them to (the test
# programs' run paths into the build tree included).
copy_libraries() {
  local lib
  for lib in $(ldd "$1" | awk '/=> \// {print $3} /^\t\/lib/ {print $1}'); do
    [ -e "$STAGE$lib" ] && continue
    mkdir -p "$STAGE$(dirname "$lib")"
    cp -L "$lib" "$STAGE$lib"
  done
  if ldd "$1" | grep -q "not found"; then fail "$(basename "$1"): $(ldd "$1" | grep "not found" | head -1)"; fi
}
for binary in "$STAGE"/opt/korvane/korvane-* "$STAGE"/opt/korvane/tests/* "$STAGE"/opt/korvane/bench/* "$STAGE/bin/udevadm" ${copy_libraries_later:-}; do
  [ -f "$binary" ] && copy_libraries "$binary"
done
INITRD=$BUILD/vm-initramfs.cpio
(cd "$STAGE" && find . | cpio -o -H newc --quiet >"$INITRD") || fail "cpio failed"

# ---- the machines, side by side ----
# Per speed one machine for the tests and one for the benchmark (each has
# its own dummy host controller, so they share nothing). Their programs
# spend most of the time waiting for the emulated bus, so the machines run
# at once; each one's console is shown when it has ended.
rm -f "$BUILD"/vm-*.log
PARTS="tests bench"
[ -n "$FILTER" ] && PARTS=tests
[ "$BENCH_ONLY" = 1 ] && PARTS=bench
# Multi-threaded TCG only when the host has a core for every emulated
# processor of the machines at once. With fewer, one thread per machine
# (its processors take turns) does the same work in half the CPU time: on 2
# cores the stage took 194 s instead of 341 s.
emulated_cpus=$(( $(wc -w <<<"$SPEEDS") * $(wc -w <<<"$PARTS") * 2 ))
tcg_threads=multi
[ "$(nproc)" -lt "$emulated_cpus" ] && tcg_threads=single
boot() { # speed, part
  local append="console=ttyS0 quiet panic=-1 korvane.speed=$1"
  [ -n "$FILTER" ] && append="$append korvane.filter=$FILTER"
  case $2 in
    tests) append="$append korvane.testsonly=1" ;;
    bench) append="$append korvane.benchonly=1" ;;
  esac
  timeout 900 qemu-system-x86_64 -accel tcg,thread=$tcg_threads -m 512 -smp 2 -nographic -no-reboot \
    -kernel "$KDIR/boot/vmlinuz-$KVER" -initrd "$INITRD" -append "$append" </dev/null >"$BUILD/vm-$1-$2.log" 2>&1
}
machines=()
for speed in $SPEEDS; do
  for part in $PARTS; do
    boot "$speed" "$part" &
    machines+=("$!:$speed-$part")
  done
done
RESULT=
STATUS=0
for machine in "${machines[@]}"; do
  wait "${machine%%:*}"
  name=${machine#*:}
  LOG=$BUILD/vm-$name.log
  echo "---- $name ----"
  sed 's/\r$//' "$LOG"
  LINE=$(tr -d '\r' <"$LOG" | grep -a "^KORVANE-VM-RESULT speed=${name%-*} " | tail -1)
  case "$LINE" in
    *" passed"*) RESULT="$RESULT $name passed;" ;;
    "") RESULT="$RESULT $name: no result line (see $LOG);"; STATUS=1 ;;
    *) RESULT="$RESULT $name ${LINE#* speed=${name%-*} };"; STATUS=1 ;;
  esac
done
for speed in $SPEEDS; do
  # Every benchmark line, also one that the console's reset codes precede.
  [ -f "$BUILD/vm-$speed-bench.log" ] && tr -d '\r' <"$BUILD/vm-$speed-bench.log" | grep -ao 'bench[ :].*'
done
if [ $STATUS -eq 0 ]; then summary "passed:${RESULT%;}"; else summary "FAILED:${RESULT%;}"; fi
exit $STATUS
