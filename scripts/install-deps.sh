#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building and testing korvane needs on Debian 12.
# As root it runs apt-get; otherwise it prints the command and stops.
set -euo pipefail
. "$(dirname "$0")/apt-lock.sh"
packages=(cmake make ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libusb-1.0-0-dev libcli11-dev clang libclang-rt-14-dev nlohmann-json3-dev dpkg-dev lintian help2man python3 python3-can python3-pytest
          python3-venv python3-setuptools python3-pip groff-base libumockdev-dev umockdev)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}" >/dev/null
else
  echo "korvane needs these Debian packages; run as root:" >&2
  echo "  apt-get install -y ${missing[*]}" >&2
  exit 1
fi
