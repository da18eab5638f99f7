// SPDX-License-Identifier: MIT
// list, info, set-time, settings.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "context.h"

namespace korvane::cli {

using Action = std::function<int()>;

void AddDeviceCommands(CLI::App& app, Context& context, Action& action);

}  // namespace korvane::cli
