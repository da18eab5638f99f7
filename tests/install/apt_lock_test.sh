#!/bin/sh
# SPDX-License-Identifier: MIT
# The install scripts' package commands wait while another run holds a lock
# and give up on any other failure: a stand-in apt-get that reports a held
# lock twice, then succeeds; one that fails for another reason.
set -u
KORVANE_LOCK_RETRY=1
. "$(dirname "$0")/../../scripts/apt-lock.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # description, condition result
  if [ "$2" -eq 0 ]; then echo "ok:   $1"; else echo "FAIL: $1"; failures=$((failures + 1)); fi
}

cat >"$work/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$STUB_CALLS"
count=$(wc -l <"$STUB_CALLS")
case $STUB_MODE in
  lock) [ "$count" -gt 2 ] && exit 0
        echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 123 (apt-get)" >&2; exit 100 ;;
  other) echo "E: Unable to locate package nosuchpackage" >&2; exit 100 ;;
esac
STUB
chmod +x "$work/apt-get"
PATH="$work:$PATH"
export STUB_CALLS="$work/calls" STUB_MODE

# Waits (1 s between tries here) and succeeds on the third try.
STUB_MODE=lock; : >"$STUB_CALLS"
apt_get update 2>"$work/err"; check "held lock: waits, then succeeds" $?
[ "$(wc -l <"$STUB_CALLS")" -eq 3 ]; check "held lock: tried three times" $?
grep -q "DPkg::Lock::Timeout=600 update" "$STUB_CALLS"; check "dpkg lock timeout passed to apt-get" $?
grep -q "waiting for another package manager run" "$work/err"; check "says that it waits" $?

# A lock held longer than the wait: gives up with apt-get's own message.
STUB_MODE=lock; : >"$STUB_CALLS"
KORVANE_LOCK_WAIT=1 apt_get update 2>"$work/err"; [ $? -ne 0 ]; check "lock held too long: fails" $?
grep -q "Could not get lock" "$work/err"; check "lock held too long: apt-get's message shown" $?

# Any other failure: no retry.
STUB_MODE=other; : >"$STUB_CALLS"
apt_get install -y nosuchpackage 2>"$work/err"; [ $? -ne 0 ]; check "other failure: fails at once" $?
[ "$(wc -l <"$STUB_CALLS")" -eq 1 ]; check "other failure: tried once" $?
grep -q "Unable to locate package" "$work/err"; check "other failure: message shown" $?

[ "$failures" -eq 0 ]
