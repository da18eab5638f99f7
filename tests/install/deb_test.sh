#!/usr/bin/env bash
# The Debian package of a build tree, as a user installs it: made with
# CPack, installed with dpkg (into this machine when run as root, else into
# a throwaway root), then a consumer is built against the installed files
# (CMake package and pkg-config) and korvane runs from them; at the end the
# package is purged and nothing of it is left.
# Usage: deb_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
. "$source/scripts/apt-lock.sh"
work=$(mktemp -d)
. "$source/tests/install/check.sh"

(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$build"/korvane_*.deb)
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends | sed 's/^/  Depends: /'
check "it depends on libusb-1.0-0" bash -c "dpkg-deb -f '$deb' Depends | grep -Eq '(^|, )libusb-1.0-0( |,|$)'"
expected_files() {
  printf '%s\n' ./usr/bin/korvane ./usr/include/korvane.h \
    ./usr/lib/cmake/korvane/korvaneConfig.cmake ./usr/lib/cmake/korvane/korvaneConfigVersion.cmake \
    ./usr/lib/cmake/korvane/korvaneTargets-release.cmake ./usr/lib/cmake/korvane/korvaneTargets.cmake \
    ./usr/lib/libkorvane-sim.so ./usr/lib/libkorvane-sim.so.0 ./usr/lib/libkorvane-sim.so.0.1.0 \
    ./usr/lib/libkorvane.so ./usr/lib/libkorvane.so.0 ./usr/lib/libkorvane.so.0.1.0 \
    ./usr/lib/pkgconfig/korvane-sim.pc ./usr/lib/pkgconfig/korvane.pc ./usr/lib/udev/rules.d/70-korvane.rules
}
check "it holds the libraries, header, CMake and pkg-config files, the command and the udev rule" \
  diff <(expected_files) <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)

if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W korvane >/dev/null 2>&1; then
  where="this machine"
  root=
  install_package() { DEBIAN_FRONTEND=noninteractive apt_get install -y -qq "$deb"; }
  remove_package() { DEBIAN_FRONTEND=noninteractive apt_get purge -y -qq korvane; }
  installed() { dpkg-query -W -f='${Status}' korvane 2>/dev/null | grep -q 'install ok installed'; }
else
  # Dependencies are not installed there: the programs run with this
  # machine's libusb and runtimes.
  where="a throwaway root"
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg_root=(dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless)
  install_package() { "${dpkg_root[@]}" -i "$deb"; }
  remove_package() { "${dpkg_root[@]}" --purge korvane; }
  installed() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' korvane | grep -q 'install ok installed'; }
fi
echo "installing into $where"
check "dpkg installs it" install_package
check "dpkg lists it as installed" installed
files=$(dpkg-query ${root:+--admindir="$root/var/lib/dpkg"} -L korvane | while read -r f; do [ -d "$root$f" ] || echo "$root$f"; done)
export KORVANE_SIM=logger KORVANE_SIM_CLOCK=virtual
unset KORVANE_LIBRARY
[ -n "$root" ] && export LD_LIBRARY_PATH="$root/usr/lib"

check "korvane --sim list runs from the installed files" bash -c "'$root/usr/bin/korvane' --sim list | grep -q 'kind: logger'"
check "korvane --sim info --json" bash -c "'$root/usr/bin/korvane' --sim info --json | grep -q '\"serial_number\":\"MX-0042\"'"
check "korvane list loads the installed libkorvane (no device here)" bash -c "
  '$root/usr/bin/korvane' list 2>&1 | grep -q 'no supported device found'"
check "the consumer builds through the installed CMake package and runs" bash -c "
  cmake -S '$source/tests/install' -B '$work/consumer' ${root:+-DCMAKE_PREFIX_PATH=$root/usr} &&
  cmake --build '$work/consumer' && '$work/consumer/consumer'"
check "the consumer builds through pkg-config and runs" bash -c "
  export PKG_CONFIG_PATH='$root/usr/lib/pkgconfig'
  cc -o '$work/consumer-pc' '$source/tests/install/consumer.c' \$(pkg-config --cflags --libs korvane-sim) &&
  '$work/consumer-pc'"
if [ -z "$root" ]; then
  check "the dynamic linker knows the libraries (ldconfig trigger)" bash -c "ldconfig -p | grep -q 'libkorvane.so.0 '"
fi

check "dpkg purges it" remove_package
check "nothing of it is left" bash -c "! installed && for f in $(tr '\n' ' ' <<<"$files"); do [ ! -e \"\$f\" ] || { echo \"left: \$f\"; exit 1; }; done"
[ -z "$root" ] && check "the dynamic linker forgot the libraries" bash -c "! ldconfig -p | grep -q libkorvane"

rm -rf "$work"
[ "$failures" -eq 0 ] && echo "Debian package: all checks passed"
[ "$failures" -eq 0 ]
