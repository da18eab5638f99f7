// What every subcommand works with: the loaded library and the output mode.
#pragma once

#include <string>

#include "library_api.h"
#include "output.h"

namespace korvane::cli {

struct Context {
  LibraryApi api;
  bool json = false;

  // Opens the device (DeviceIsReady); false after printing why not.
  bool Connect();
  // Prints the failure of `what` when `status` is not 0; returns the exit code.
  int Check(const std::string& what, StatusCode status) const;
};

}  // namespace korvane::cli
