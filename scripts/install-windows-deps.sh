#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs what the Windows build and its Wine test stage need on Debian 12:
# the mingw-w64 cross compilers (both architectures), Wine (32- and 64-bit)
# GoogleTest's sources (built for Windows with the tests) and the header-only
# libraries korvane.exe is built with (CLI11, nlohmann-json), and what makes
# and checks the bundle's MSVC import libraries (llvm-dlltool, llvm-nm, clang,
# lld-link, unzip).
# Does nothing when everything is there already.
set -eu
. "$(dirname "$0")/apt-lock.sh"

packages="mingw-w64 g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 wine32 googletest libcli11-dev nlohmann-json3-dev clang llvm lld unzip"

have_all() {
  command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 &&
    command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 &&
    command -v wine >/dev/null 2>&1 &&
    command -v wineserver >/dev/null 2>&1 &&
    [ -f /usr/src/googletest/CMakeLists.txt ] &&
    [ -f /usr/include/CLI/CLI.hpp ] && [ -f /usr/include/nlohmann/json.hpp ] &&
    command -v llvm-dlltool >/dev/null 2>&1 && command -v llvm-nm >/dev/null 2>&1 &&
    command -v clang >/dev/null 2>&1 && command -v lld-link >/dev/null 2>&1 &&
    command -v unzip >/dev/null 2>&1 &&
    dpkg-query -W -f='${Status}\n' wine32:i386 2>/dev/null | grep -q 'install ok installed'
}

if have_all; then
  echo "install-windows-deps: everything installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-windows-deps: missing packages; as root run:" >&2
  echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y $packages" >&2
  exit 1
fi

with_lock_wait dpkg --add-architecture i386
apt_get update
export DEBIAN_FRONTEND=noninteractive
apt_get install -y $packages
have_all
echo "install-windows-deps: installed $packages"
