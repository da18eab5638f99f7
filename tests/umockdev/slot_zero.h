// SPDX-License-Identifier: MIT
// Slot 0 over an emulated device: waiting for the library to open it, and
// taking it away so that the next test starts with an empty bus.
#pragma once

#include <memory>

#include "usbfs_device.h"

namespace korvane::umockdev_bed {

// Waits up to 5 s for the library to have the device open in slot 0 (the
// device is new on the system: udev's event reaches libusb first).
bool WaitUntilOpen();

// Closes slot 0, takes the device off the bus and waits up to 5 s for the
// library to have seen it go.
void CloseAndRemove(std::unique_ptr<UsbfsDevice>& device);

}  // namespace korvane::umockdev_bed
