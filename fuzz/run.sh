#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the export fuzzer (preset `fuzz`, clang), writes its seed corpus
# from the simulated devices and runs it for EXECUTIONS inputs (default
# 20000) over a copy of the corpus. Exits nonzero on a finding; the input
# that found it is left in build/fuzz/findings/.
#
# Long runs: KORVANE_FUZZ_JOBS=N runs N fuzzing processes side by side,
# each for EXECUTIONS inputs, e.g. ten million in all:
#   KORVANE_FUZZ_JOBS=10 fuzz/run.sh 1000000
# KORVANE_FUZZ_SECONDS=S also ends each process after S seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
executions=${1:-20000}
jobs=${KORVANE_FUZZ_JOBS:-1}
seconds=${KORVANE_FUZZ_SECONDS:-0}

packages=(clang libclang-rt-14-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -ne 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "the fuzzer needs these Debian packages; run as root:" >&2
    echo "  apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
build/fuzz/fuzz/korvane_seed_corpus build/fuzz/corpus >/dev/null

# Each run works in a folder of its own: the corpus it grows, the logs of
# its processes and what they find.
run=$(mktemp -d "${TMPDIR:-/tmp}/korvane-fuzz-run.XXXXXX")
trap 'rm -rf "$run"' EXIT
cp -r build/fuzz/corpus "$run/corpus"
mkdir -p "$run/findings"
fuzzer=$PWD/build/fuzz/fuzz/korvane_export_fuzzer
start=$(date +%s)
parallel=()
[ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
status=0
# The fuzzer's per-process folders go under the run's folder too.
(cd "$run" && TMPDIR="$run" "$fuzzer" -runs="$executions" -max_total_time="$seconds" "${parallel[@]}" \
   -artifact_prefix="$run/findings/" -print_final_stats=1 corpus >"$run/fuzz.out" 2>&1) || status=$?
elapsed=$(( $(date +%s) - start ))

# One process logs to fuzz.out; several log to fuzz-<job>.log each.
logs=("$run"/fuzz.out)
[ "$jobs" -gt 1 ] && logs=("$run"/fuzz-*.log)
total=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{n += $1} END {print n + 0}')
if [ "$status" -ne 0 ] || [ -n "$(ls -A "$run/findings")" ]; then
  mkdir -p build/fuzz/findings
  cp "$run"/findings/* build/fuzz/findings/ 2>/dev/null || true
  grep -h -A40 "ERROR\|==ERROR\|left a transfer" "${logs[@]}" | head -80 >&2 || true
  echo "fuzz: FINDING after $total executions in ${elapsed}s ($jobs processes); inputs in build/fuzz/findings/" >&2
  exit 1
fi
echo "fuzz: $total executions in ${elapsed}s ($jobs processes), no finding"
