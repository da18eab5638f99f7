#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build tree into a scratch prefix and builds a consumer program
# against it both ways (CMake package and pkg-config), then runs both
# against the simulated library.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libkorvane-sim.so' | head -n1)")
export LD_LIBRARY_PATH="$libdir"
export KORVANE_SIM=logger

cmake -S "$source" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/consumer"

PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --exists korvane-sim
cc -o "$work/consumer-pc" "$source/consumer.c" $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs korvane-sim)
"$work/consumer-pc"
test -f "$work/prefix/lib/udev/rules.d/70-korvane.rules"
test -x "$work/prefix/bin/korvane"
"$work/prefix/bin/korvane" --sim list >/dev/null
echo "installed tree: CMake package and pkg-config consumers ran"
