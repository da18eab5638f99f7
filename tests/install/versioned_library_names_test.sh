#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python binding and the korvane command load the libraries by their
# run-time names (libkorvane.so.0, libkorvane-sim.so.0), as a system that
# installs only the runtime package (no development symlinks) holds them.
# Usage: versioned_library_names_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime" "$work/bin"
for name in libkorvane-sim.so.0 libkorvane.so.0; do
  [ -e "$build/$name" ] && cp -L "$build/$name" "$work/runtime/$name"
done
failures=0
check() {
  local what=$1; shift
  if output=$("$@" 2>&1); then
    echo "ok:   $what"
  else
    echo "FAIL: $what"; sed 's/^/    /' <<<"$output" | tail -n 10
    failures=$((failures + 1))
  fi
}
run=(env -u KORVANE_LIBRARY LD_LIBRARY_PATH="$work/runtime" KORVANE_SIM=logger)
check "the binding loads libkorvane-sim.so.0" \
  "${run[@]}" PYTHONPATH="$source/python" /usr/bin/python3 -c 'import korvane; korvane.Device().open().close()'
if [ -e "$work/runtime/libkorvane.so.0" ]; then
  check "the binding loads libkorvane.so.0" env -u KORVANE_LIBRARY -u KORVANE_SIM LD_LIBRARY_PATH="$work/runtime" \
    PYTHONPATH="$source/python" /usr/bin/python3 -c 'import korvane; korvane.load()'
fi
if [ -x "$build/korvane" ]; then
  # A copy of the command alone in its folder: only the system's search finds the library.
  cp "$build/korvane" "$work/bin/korvane"
  check "korvane --sim loads libkorvane-sim.so.0" "${run[@]}" "$work/bin/korvane" --sim list
fi
exit $((failures > 0))
