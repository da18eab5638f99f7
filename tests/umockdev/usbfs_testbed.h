// SPDX-License-Identifier: MIT
// The process's one umockdev testbed and the device numbers given out on it.
#pragma once

#include <umockdev.h>

#include <cstdint>

namespace korvane::umockdev_bed {

// Made before main(): libusb connects to udev's events (umockdev's, once the
// testbed exists) when the library first starts it, in whichever test. The
// program must run under umockdev-wrapper.
UMockdevTestbed* Testbed();

// Device numbers are not given twice in a process, as on a real bus.
uint8_t NextAddress();

}  // namespace korvane::umockdev_bed
