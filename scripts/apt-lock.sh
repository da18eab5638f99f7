# SPDX-License-Identifier: MIT
# Sourced by the install scripts (POSIX sh): package commands that wait for
# another apt-get, dpkg or unattended-upgrades run instead of failing at once.

# How long to wait for a held lock, in seconds.
KORVANE_LOCK_WAIT=${KORVANE_LOCK_WAIT:-600}
# Pause between tries, in seconds.
KORVANE_LOCK_RETRY=${KORVANE_LOCK_RETRY:-5}

# Runs a package command; while it fails because a lock is held (the dpkg
# frontend lock, the lists lock of "apt-get update", the archives lock), says
# so once, waits and tries again, up to KORVANE_LOCK_WAIT seconds.
with_lock_wait() {
  waited=0
  errors=$(mktemp)
  while :; do
    if "$@" 2>"$errors"; then
      cat "$errors" >&2
      rm -f "$errors"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to lock|is locked by another process' "$errors" ||
       [ "$waited" -ge "$KORVANE_LOCK_WAIT" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "waiting for another package manager run to finish ($*)" >&2
    sleep "$KORVANE_LOCK_RETRY"
    waited=$((waited + KORVANE_LOCK_RETRY))
  done
}

# apt-get that waits for the dpkg lock itself and retries on the others.
apt_get() {
  with_lock_wait apt-get -o DPkg::Lock::Timeout="$KORVANE_LOCK_WAIT" "$@"
}
