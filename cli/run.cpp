#include "run.h"

#include <CLI/CLI.hpp>

#include "can_commands.h"
#include "context.h"
#include "device_commands.h"
#include "log_commands.h"
#include "reprogram_commands.h"
#include "zent_commands.h"

namespace korvane::cli {

int Run(int argc, char** argv) {
  CLI::App app{"korvane: talk to Korvane CAN-bus loggers and gateways over USB.\n"
               "Without --sim the USB library is used (korvane.dll on Windows, libkorvane elsewhere);\n"
               "with --sim the simulated devices.\n"
               "The options below may also follow the subcommand."};
  app.require_subcommand(1);
  // Subcommands inherit this: an option they do not know (--json, --sim)
  // goes to the command itself, wherever it stands.
  app.fallthrough();
  // Options start with "-" on every system, so that a path such as
  // /tmp/log.bin is a file name under Windows (and Wine) too.
  app.allow_windows_style_options(false);
  std::string simDevices;
  app.add_flag("--sim{logger}", simDevices,
               "use simulated devices: logger, gateway, logger,gateway, none (default logger)");
  Context context;
  app.add_flag("--json", context.json, "print results as JSON for scripts");

  Action action;
  AddDeviceCommands(app, context, action);
  AddLogCommands(app, context, action);
  AddCanCommands(app, context, action);
  AddLiveCommand(app, context, action);
  AddReprogramCommands(app, context, action);
  AddUpdateCommands(app, context, action);
  AddZentCommands(app, context, action);

  CLI11_PARSE(app, argc, argv);
  context.simulated = !simDevices.empty();
  std::string error;
  if (!LoadLibraryApi(simDevices, context.simulated, &context.api, &error)) {
    return Failure("library", error, context.json);
  }
  const int result = action ? action() : 2;
  context.api.CloseDevice(0);
  return result;
}

}  // namespace korvane::cli
