// SPDX-License-Identifier: MIT
// logs, download, stop-download, format.
#pragma once

#include "device_commands.h"

namespace korvane::cli {

void AddLogCommands(CLI::App& app, Context& context, Action& action);

}  // namespace korvane::cli
