#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows bundle of one architecture, as a Windows user gets it:
#  - the ZIP holds exactly the DLLs, korvane.exe, korvane.h, the import
#    libraries, the CMake package, the README, the licence and the WinUSB
#    driver package (the texts with CRLF line ends);
#  - korvane.lib and korvane-sim.lib list the names of the .def file (the
#    66 functions and the three of the header's extension section),
#    imported undecorated, with the symbols a __cdecl C caller links against;
#  - a C program built for the MSVC target and linked by lld-link against
#    korvane-sim.lib runs under Wine, and so does one built by mingw-w64
#    through the CMake package;
#  - the tour runs through korvane.exe --sim under Wine.
# Usage: windows_bundle_test.sh ARCH (i686|x86_64) BUILD_DIR. Wine must be
# set up by the caller (WINEPREFIX, a running wineserver).
set -uo pipefail
arch=$1
build=$(cd "$2" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$source/tests/install/check.sh"
export KORVANE_SIM_CLOCK=virtual

(cd "$build" && cpack -G ZIP) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
zip=$(ls "$build"/korvane-*-windows-"$arch".zip)
(cd "$work" && unzip -q "$zip")
bundle=$(ls -d "$work"/korvane-*-windows-"$arch")
echo "bundle: $(basename "$zip")"

expected_files() {
  printf '%s\n' LICENSE.txt README.txt bin/korvane-sim.dll bin/korvane.dll bin/korvane.exe \
    driver/korvane-winusb.inf include/korvane.h \
    lib/cmake/korvane/korvaneConfig.cmake lib/cmake/korvane/korvaneConfigVersion.cmake \
    lib/cmake/korvane/korvaneTargets.cmake lib/korvane-sim.lib lib/korvane.lib
}
check "the bundle holds exactly its files" \
  diff <(expected_files) <(cd "$bundle" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
for text in README.txt LICENSE.txt driver/korvane-winusb.inf; do
  check "$text has Windows line ends (CRLF) only" bash -c "
    [ \$(grep -c \$'\\r\$' '$bundle/$text') -eq \$(wc -l <'$bundle/$text') ] && [ \$(wc -l <'$bundle/$text') -gt 0 ]"
done
check "LICENSE.txt is the MIT licence" grep -q '^MIT License' "$bundle/LICENSE.txt"
check "the INF binds WinUSB to the four product ids" bash -c "
  for id in 0D97 0D7C 07C2 0F14; do
    [ \$(grep -c \"KorvaneWinUsb, USB.VID_16D0&PID_\$id\" '$bundle/driver/korvane-winusb.inf') -eq 3 ] || exit 1
  done && grep -q 'Needs *= *WINUSB.NT' '$bundle/driver/korvane-winusb.inf'"
check "README.txt says how to bind WinUSB" grep -q 'pnputil /add-driver korvane-winusb.inf /install' "$bundle/README.txt"

# The names of the .def file, and what each import library must give for
# each: the thunk and the import pointer a C caller's object references
# (with the leading underscore of __cdecl on i686), imported by the
# undecorated name.
def_names=$(sed -n '/^EXPORTS/,$p' "$source/src/exports/korvane.def" | sed 's/;.*//' |
  awk 'NF >= 1 && $1 != "EXPORTS" { print $1 }' | LC_ALL=C sort)
# The header's extension section adds these three to the 66.
extension_names="KorvaneListPresentDevices KorvaneSelectDevice KorvaneTransferProgressCallBack"
core_names=$(LC_ALL=C comm -23 <(tr ' ' '\n' <<<"$def_names") <(tr ' ' '\n' <<<"$extension_names"))
export_count=$(wc -w <<<"$def_names")
if [ "$arch" = i686 ]; then prefix=_ name_type=noprefix; else prefix= name_type=name; fi
for lib in korvane korvane-sim; do
  check "$lib.lib: the 66 names and the extension's, symbols ${prefix}Name and __imp_${prefix}Name" \
    diff <(for name in $def_names; do echo "${prefix}$name"; echo "__imp_${prefix}$name"; done | LC_ALL=C sort) \
         <(llvm-nm "$bundle/lib/$lib.lib" | awk '$2 == "T" { print $3 }' | LC_ALL=C sort)
  [ "$(wc -w <<<"$core_names")" -eq 66 ] || { echo "FAIL: the .def file lists $(wc -w <<<"$core_names") names beside the extension"; failures=$((failures + 1)); }
  for name in $extension_names; do
    grep -qx "$name" <<<"$(tr ' ' '\n' <<<"$def_names")" || { echo "FAIL: the .def file lacks the extension's $name"; failures=$((failures + 1)); }
  done
  check "$lib.lib: short import objects of $lib.dll, imported by undecorated name ($name_type)" \
    bash -c "llvm-readobj '$bundle/lib/$lib.lib' >'$work/readobj.txt' &&
             [ \$(grep -c 'Format: COFF-import-file' '$work/readobj.txt') -eq $export_count ] &&
             [ \$(grep -c 'Name type: $name_type\$' '$work/readobj.txt') -eq $export_count ] &&
             [ \$(grep -c '^File: $lib.dll\$' '$work/readobj.txt') -ge $export_count ]"
done

# MSVC target: clang's MSVC ABI and lld-link, the linker that takes what
# Microsoft's link.exe takes. ExitProcess from an import library made the
# same way.
if [ "$arch" = i686 ]; then
  printf 'LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess@4\n' >"$work/kernel32.def"
  machine=i386
else
  printf 'LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess\n' >"$work/kernel32.def"
  machine=i386:x86-64
fi
check "an MSVC-target C program links against korvane-sim.lib (lld-link)" bash -c "
  llvm-dlltool -m $machine -k -d '$work/kernel32.def' -l '$work/kernel32.lib' &&
  clang --target=$arch-pc-windows-msvc -ffreestanding -fno-stack-protector -O1 -Werror -Wall \
    -I '$bundle/include' -c '$source/tests/install/msvc_consumer.c' -o '$work/msvc_consumer.obj' &&
  lld-link /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib \
    /out:'$bundle/bin/msvc_consumer.exe' '$work/msvc_consumer.obj' '$bundle/lib/korvane-sim.lib' '$work/kernel32.lib'"
check "... and under Wine it finds the simulated logger" env KORVANE_SIM=logger wine "$bundle/bin/msvc_consumer.exe"
check "... and reports 7 without one (exit 17)" bash -c "KORVANE_SIM=none wine '$bundle/bin/msvc_consumer.exe'; [ \$? -eq 17 ]"
rm -f "$bundle/bin/msvc_consumer.exe"

# mingw-w64 through the CMake package (find_package(korvane), the
# consumer of the installed Linux tree).
check "a mingw-w64 consumer builds through the CMake package" bash -c "
  cmake -S '$source/tests/install' -B '$work/consumer' -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE='$source/cmake/mingw-$arch.cmake' -Dkorvane_DIR='$bundle/lib/cmake/korvane' &&
  cmake --build '$work/consumer' && cp '$bundle/bin/korvane-sim.dll' '$work/consumer/'"
check "... and runs under Wine" bash -c "KORVANE_SIM=logger wine '$work/consumer/consumer.exe' | grep -q 'GetConnected: 0'"
other=$([ "$arch" = i686 ] && echo x86_64 || echo i686)
check "the CMake package refuses a program of the other architecture ($other)" bash -c "
  ! cmake -S '$source/tests/install' -B '$work/other' -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE='$source/cmake/mingw-$other.cmake' -Dkorvane_DIR='$bundle/lib/cmake/korvane'"

# The tour through korvane.exe.
mkdir -p "$work/tour"
printf '#!/bin/sh\nexec wine %q "$@"\n' "$bundle/bin/korvane.exe" >"$work/tour/korvane"
chmod +x "$work/tour/korvane"
if (cd "$work" && KORVANE_TOUR_BUILD="$work/tour" "$source/scripts/tour") >"$work/tour.txt" 2>&1 &&
   grep -q "Tour complete" "$work/tour.txt"; then
  echo "ok:   the tour through korvane.exe --sim under Wine"
  sed 's/^/    /' "$work/tour.txt" | head -n 12
else
  echo "FAIL: the tour through korvane.exe --sim under Wine"
  sed 's/^/    /' "$work/tour.txt" | tail -n 30
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "windows bundle $arch: all checks passed"
[ "$failures" -eq 0 ]
