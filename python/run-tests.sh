#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the package the documented way into a scratch virtual environment
# (over Debian's python3 and python3-can) and runs its tests against the
# simulated library of a build tree.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
venv="$build/python-venv"
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q --no-build-isolation --no-index --force-reinstall "$here" >/dev/null
export KORVANE_LIBRARY="$build/libkorvane-sim.so.0"
export KORVANE_SIM=logger
cd "$here/tests"
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider .
