// SPDX-License-Identifier: MIT
// reflash, config put|get, update gateway|logger, gateway-config.
#pragma once

#include "device_commands.h"

namespace korvane::cli {

void AddReprogramCommands(CLI::App& app, Context& context, Action& action);
void AddUpdateCommands(CLI::App& app, Context& context, Action& action);

}  // namespace korvane::cli
