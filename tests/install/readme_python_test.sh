#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's Python lines exactly as written, in a scratch folder that
# looks like the top of the source tree (a copy of python/, so a build in it
# races with no other, and build/default/ linked in), with Debian's python3
# first on the path as on a fresh Debian 12.
# Usage: readme_python_test.sh BUILD_DIR (a tree holding libkorvane-sim.so)
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The first sh block after "## Python".
awk '/^## Python/ { section = 1 } section && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit } inside { print }' "$source/README.md" >"$work/recipe.sh"
[ -s "$work/recipe.sh" ] || { echo "FAIL: no sh block under '## Python' in README.md"; exit 1; }
echo "the README's lines:"
sed 's/^/  /' "$work/recipe.sh"
mkdir -p "$work/top/build"
cp -r "$source/python" "$work/top/python"
rm -rf "$work/top/python/build" "$work/top/python"/*.egg-info
ln -s "$build" "$work/top/build/default"
cd "$work/top"
if PATH="/usr/bin:/bin:$PATH" KORVANE_SIM_CLOCK=virtual bash -e "$work/recipe.sh" >"$work/out.txt" 2>&1 &&
   grep -Eq 'DL: +2 +01 02' "$work/out.txt"; then
  echo "ok:   the README's Python lines ran and received the frame back:"
  grep -E 'DL: +2' "$work/out.txt" | sed 's/^/  /'
else
  echo "FAIL: the README's Python lines"
  sed 's/^/    /' "$work/out.txt" | tail -n 30
  exit 1
fi
