// SPDX-License-Identifier: MIT
// can send, can receive, live.
#pragma once

#include "device_commands.h"

namespace korvane::cli {

void AddCanCommands(CLI::App& app, Context& context, Action& action);
void AddLiveCommand(CLI::App& app, Context& context, Action& action);

}  // namespace korvane::cli
