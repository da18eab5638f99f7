# SPDX-License-Identifier: MIT
# Sourced by the install and bundle checks: `check DESCRIPTION COMMAND...`
# runs the command, prints "ok:" or "FAIL:" with the end of its output, and
# counts failures in $failures. Needs $work (a scratch folder).
failures=0
check() {
  local description=$1
  shift
  if "$@" >"$work/check.log" 2>&1; then
    echo "ok:   $description"
  else
    echo "FAIL: $description"
    sed 's/^/    /' "$work/check.log" | tail -n 20
    failures=$((failures + 1))
  fi
}
