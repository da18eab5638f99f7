#!/bin/sh
# SPDX-License-Identifier: MIT
# Host packages for tests/vm/run-in-vm.sh: the emulator, the guest's shell,
# module tools, the initramfs packer and libusb for the library's backend.
set -e
. "$(dirname "$0")/apt-lock.sh"
PACKAGES="qemu-system-x86 busybox-static kmod cpio libusb-1.0-0-dev"
if [ "$(id -u)" != 0 ]; then
  echo "run as root, or: sudo apt-get install -y --no-install-recommends $PACKAGES" >&2
  exit 1
fi
apt_get update
export DEBIAN_FRONTEND=noninteractive
apt_get install -y --no-install-recommends $PACKAGES
