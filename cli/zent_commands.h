// SPDX-License-Identifier: MIT
// zent info|logs|first-log|file-version.
#pragma once

#include "device_commands.h"

namespace korvane::cli {

void AddZentCommands(CLI::App& app, Context& context, Action& action);

}  // namespace korvane::cli
