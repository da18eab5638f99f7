// SPDX-License-Identifier: MIT
// What every subcommand works with: the loaded library and the options of
// the command itself.
#pragma once

#include <string>

#include "library_api.h"
#include "output.h"

namespace korvane::cli {

// The command families: a command of one is refused on a device of the other.
enum class Family { Any, Mx, Zent };

struct Context {
  LibraryApi api;
  bool json = false;
  bool simulated = false;
  bool yes = false;     // --yes: destructive commands do not ask
  std::string device;   // --device: the serial or bus-port chosen

  // Opens the device (DeviceIsReady); false after printing why not. With a
  // family, a device of the other family is refused before anything is sent.
  bool Connect(Family family = Family::Any);
  // Prints that no device was found (`status`, for `what`) and, with the USB
  // library, which attached devices could not be opened and why; returns
  // the exit code.
  int NoDevice(const std::string& what, StatusCode status) const;
  // Prints the failure of `what` when `status` is not 0; returns the exit code.
  int Check(const std::string& what, StatusCode status) const;
  // Before a command that changes or erases what the device holds: 0 to go
  // on. With --yes, 0. On a terminal the question is asked (anything but
  // "y" or "yes" declines: exit 1). Without a terminal, and without --yes,
  // the command is refused as a usage error (exit 2): a script must say so.
  int Confirm(const std::string& what, const std::string& question) const;
  // "the logger (Mx family) SIM1": the open device, for messages.
  std::string OpenDeviceName() const;
};

}  // namespace korvane::cli
