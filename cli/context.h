// What every subcommand works with: the loaded library and the output mode.
#pragma once

#include <string>

#include "library_api.h"
#include "output.h"

namespace korvane::cli {

struct Context {
  LibraryApi api;
  bool json = false;
  bool simulated = false;

  // Opens the device (DeviceIsReady); false after printing why not.
  bool Connect();
  // Prints that no device was found (`status`, for `what`) and, with the USB
  // library, which attached devices could not be opened and why; returns
  // the exit code.
  int NoDevice(const std::string& what, StatusCode status) const;
  // Prints the failure of `what` when `status` is not 0; returns the exit code.
  int Check(const std::string& what, StatusCode status) const;
};

}  // namespace korvane::cli
