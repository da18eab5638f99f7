#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The man page and the bash completion against the command itself: every
# subcommand and option of --help is in both, the page renders without
# warnings, and the completion offers what it should.
set -uo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
korvane="$build/korvane"
page="$source/packaging/man/korvane.1"
completion="$source/packaging/bash-completion/korvane"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

subcommands=$("$korvane" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && NF { print $1 }')
options=$("$korvane" --help | sed -n '/^Options:/,/^$/p' | grep -oE -- '--[a-z-]+' | sort -u)
[ -n "$subcommands" ] && [ -n "$options" ] || fail "no subcommands or options read from --help"
# In the page's source a "-" is written "\-".
text=$(sed 's/\\-/-/g' "$page")
for word in $subcommands $options; do
  grep -qF -- "$word" <<<"$text" || fail "the man page lacks $word"
  grep -qF -- "$word" "$completion" || fail "the completion lacks $word"
done
grep -qF "korvane $("$korvane" --version | awk '{ print $2 }')" "$page" || fail "the man page names another version"

warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"

# complete WORDS...: what the completion offers for the last word.
complete_words() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _korvane
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
check_offer() {
  local wanted=$1
  shift
  grep -qx -- "$wanted" <<<"$(complete_words "$@")" || fail "completing '$*' does not offer $wanted"
}
check_offer download korvane dow
check_offer gateway korvane update ga
check_offer first-log korvane --device SIM2 zent fi
check_offer --yes korvane format --y
check_offer --partitions korvane format --pa
check_offer logger,gateway korvane --sim = logger,
cd "$source" && check_offer packaging korvane reflash packag
[ -z "$(complete_words korvane set-time --unix "")" ] || fail "a number is completed"

[ "$failures" -eq 0 ] && echo "man page and completion: all checks passed"
[ "$failures" -eq 0 ]
