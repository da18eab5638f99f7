// SPDX-License-Identifier: MIT
// Runs the korvane command in this process against the simulated library
// (loaded once, so a device's state carries from one run to the next) and
// collects what it printed.
#pragma once

#include <string>
#include <vector>

#include "library_api.h"

namespace korvane::testing {

struct CommandResult {
  int exitCode = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// `arguments` without the program name.
CommandResult RunKorvane(const std::vector<std::string>& arguments);

// The simulated library's functions, for setting a device up before a run.
const cli::LibraryApi& SimulatedLibrary();

}  // namespace korvane::testing
