#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages of a build for /usr (cmake --preset deb), as a
# packager checks them and a user installs them: made with
# packaging/debian/build-debs.sh, lintian clean (pedantic, with the
# overrides the packages carry), each holding its files, the symbols file
# matching the libraries' exports; then installed with dpkg (into this
# machine when run as root, else into a throwaway root), a consumer built
# against the installed files (CMake package and pkg-config), korvane run
# from them, and at the end purged with nothing of them left.
# Usage: deb_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
. "$source/scripts/apt-lock.sh"
work=$(mktemp -d)
. "$source/tests/install/check.sh"

"$source/packaging/debian/build-debs.sh" "$build" "$work/debs" >"$work/build-debs.log" 2>&1 ||
  { cat "$work/build-debs.log"; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
packages=(libkorvane0 libkorvane-sim0 libkorvane-dev korvane)
deb() { echo "$work/debs/$1_${version}_$(dpkg --print-architecture).deb"; }
for package in "${packages[@]}"; do
  [ -f "$(deb "$package")" ] || { echo "FAIL: no package $package made"; ls "$work/debs"; exit 1; }
  echo "package: $(basename "$(deb "$package")")"
  dpkg-deb -f "$(deb "$package")" Depends | sed 's/^/  Depends: /'
done

for package in "${packages[@]}"; do
  check "lintian --pedantic -I -E: $package is clean" bash -c "
    lintian --pedantic -I -E '$(deb "$package")' 2>&1 | grep -v 'running with root privileges' | tee '$work/lintian.txt'
    [ ! -s '$work/lintian.txt' ]"
done

files_of() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort; }
doc() { printf './usr/share/doc/%s/changelog.gz\n./usr/share/doc/%s/copyright\n' "$1" "$1"; }
overrides() { echo "./usr/share/lintian/overrides/$1"; }
expected_files() {
  case $1 in
    libkorvane0) printf '%s\n' ./$libdir/libkorvane.so.0 ./$libdir/libkorvane.so.$version; doc "$1"; overrides "$1" ;;
    libkorvane-sim0) printf '%s\n' ./$libdir/libkorvane-sim.so.0 ./$libdir/libkorvane-sim.so.$version; doc "$1"; overrides "$1" ;;
    libkorvane-dev) printf '%s\n' ./usr/include/korvane.h ./$libdir/libkorvane.so ./$libdir/libkorvane-sim.so \
      ./$libdir/cmake/korvane/korvaneConfig.cmake ./$libdir/cmake/korvane/korvaneConfigVersion.cmake \
      ./$libdir/cmake/korvane/korvaneTargets-release.cmake ./$libdir/cmake/korvane/korvaneTargets.cmake \
      ./$libdir/pkgconfig/korvane-sim.pc ./$libdir/pkgconfig/korvane.pc; doc "$1" ;;
    korvane) printf '%s\n' ./usr/bin/korvane ./usr/lib/udev/rules.d/70-korvane.rules \
      ./usr/share/man/man1/korvane.1.gz ./usr/share/bash-completion/completions/korvane; doc "$1"; overrides "$1" ;;
  esac | LC_ALL=C sort
}
for package in "${packages[@]}"; do
  check "$package holds its files" diff <(expected_files "$package") <(files_of "$package")
done
check "libkorvane0 depends on libusb-1.0-0" bash -c "dpkg-deb -f '$(deb libkorvane0)' Depends | grep -Eq '(^|, )libusb-1.0-0( |,|$)'"
check "korvane depends on both libraries of its version (it loads them at run time)" bash -c "
  dpkg-deb -f '$(deb korvane)' Depends | grep -q 'libkorvane0 (= $version), libkorvane-sim0 (= $version)'"
check "the changelog's latest entry is this version" bash -c "
  dpkg-deb --fsys-tarfile '$(deb korvane)' | tar -xO ./usr/share/doc/korvane/changelog.gz | gunzip >'$work/changelog' &&
  [ \"\$(dpkg-parsechangelog -l '$work/changelog' -S Version)\" = '$version' ]"
for package in libkorvane0 libkorvane-sim0; do
  check "$package: its symbols file lists exactly the library's exports" bash -c "
    mkdir -p '$work/symbols/$package' && dpkg-deb -R '$(deb "$package")' '$work/symbols/$package' &&
    dpkg-gensymbols -p$package -v$version -P'$work/symbols/$package' -I'$work/symbols/$package/DEBIAN/symbols' \
      -O'$work/symbols/$package.out' -c4"
done

if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W "${packages[@]}" >/dev/null 2>&1; then
  where="this machine"
  root=
  install_packages() {
    DEBIAN_FRONTEND=noninteractive apt_get install -y -qq "$(deb libkorvane0)" "$(deb libkorvane-sim0)" \
      "$(deb libkorvane-dev)" "$(deb korvane)"
  }
  remove_packages() { DEBIAN_FRONTEND=noninteractive apt_get purge -y -qq "${packages[@]}"; }
  admin=()
else
  # Dependencies are not installed there: the programs run with this
  # machine's libusb and runtimes.
  where="a throwaway root"
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  : >"$root/var/lib/dpkg/status"
  dpkg_root=(dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless)
  install_packages() { "${dpkg_root[@]}" -i "$(deb libkorvane0)" "$(deb libkorvane-sim0)" "$(deb libkorvane-dev)" "$(deb korvane)"; }
  remove_packages() { "${dpkg_root[@]}" --purge "${packages[@]}"; }
  admin=(--admindir="$root/var/lib/dpkg")
fi
installed() {
  for package in "${packages[@]}"; do
    dpkg-query "${admin[@]}" -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || return 1
  done
}
none_installed() {
  for package in "${packages[@]}"; do
    ! dpkg-query "${admin[@]}" -W -f='${Status}' "$package" 2>/dev/null | grep -Eq 'ok (installed|config-files)' || return 1
  done
}
echo "installing into $where"
check "dpkg installs the four packages" install_packages
check "dpkg lists them as installed" installed
files=$(for package in "${packages[@]}"; do dpkg-query "${admin[@]}" -L "$package"; done |
  while read -r f; do [ -d "$root$f" ] || echo "$root$f"; done)
export KORVANE_SIM=logger KORVANE_SIM_CLOCK=virtual
unset KORVANE_LIBRARY
[ -n "$root" ] && export LD_LIBRARY_PATH="$root/$libdir"

check "korvane --sim list runs from the installed files" bash -c "'$root/usr/bin/korvane' --sim list | grep -q 'kind: logger'"
check "korvane --sim info --json" bash -c "'$root/usr/bin/korvane' --sim info --json | grep -q '\"serial_number\":\"MX-0042\"'"
check "korvane list loads the installed libkorvane (no device here)" bash -c "
  '$root/usr/bin/korvane' list 2>&1 | grep -q 'no supported device found'"
check "korvane(1) is installed" bash -c "
  gunzip -c '$root/usr/share/man/man1/korvane.1.gz' | grep -Eq '^\.TH KORVANE \"?1'"
check "the consumer builds through the installed CMake package and runs" bash -c "
  cmake -S '$source/tests/install' -B '$work/consumer' ${root:+-DCMAKE_PREFIX_PATH=$root/usr} &&
  cmake --build '$work/consumer' && '$work/consumer/consumer'"
check "the consumer builds through pkg-config and runs" bash -c "
  ${root:+export PKG_CONFIG_PATH='$root/$libdir/pkgconfig'}
  cc -o '$work/consumer-pc' '$source/tests/install/consumer.c' \$(pkg-config --cflags --libs korvane-sim) &&
  '$work/consumer-pc'"
if [ -z "$root" ]; then
  check "the dynamic linker knows the libraries (ldconfig trigger)" bash -c "ldconfig -p | grep -q 'libkorvane.so.0 '"
fi

check "dpkg purges them" remove_packages
check "nothing of them is left" bash -c "$(declare -f none_installed); packages=(${packages[*]}); admin=(${admin[*]})
  none_installed && for f in $(tr '\n' ' ' <<<"$files"); do [ ! -e \"\$f\" ] || { echo \"left: \$f\"; exit 1; }; done"
[ -z "$root" ] && check "the dynamic linker forgot the libraries" bash -c "! ldconfig -p | grep -q libkorvane"

rm -rf "$work"
[ "$failures" -eq 0 ] && echo "Debian packages: all checks passed"
[ "$failures" -eq 0 ]
