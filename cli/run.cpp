// SPDX-License-Identifier: MIT
#include "run.h"

#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "can_commands.h"
#include "context.h"
#include "device_commands.h"
#include "log_commands.h"
#include "reprogram_commands.h"
#include "zent_commands.h"

#ifndef KORVANE_VERSION
#define KORVANE_VERSION "unknown"
#endif

namespace korvane::cli {

namespace {

#ifdef _WIN32
constexpr const char* kUsbLibraryName = "korvane.dll";
#else
constexpr const char* kUsbLibraryName = "libkorvane";
#endif

// The first word that is neither an option nor an option's value: what
// was meant as the subcommand.
std::string FirstWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (word[0] == '-') {
      if (std::strcmp(word, "--device") == 0) ++i;  // its value follows
      continue;
    }
    return word;
  }
  return "";
}

int ParseFailure(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv, bool json) {
  std::string reason = error.what();
  if (app.get_subcommands().empty()) {
    const std::string word = FirstWord(argc, argv);
    reason = word.empty() ? "no subcommand given" : "unknown subcommand '" + word + "'";
  }
  UsageError("usage", reason, json);
  if (!json) std::cerr << "Run 'korvane --help' for the subcommands and options.\n";
  return kUsageExit;
}

}  // namespace

int Run(int argc, char** argv) {
  CLI::App app{std::string("korvane: talk to Korvane CAN-bus loggers and gateways over USB.\n"
                           "Without --sim the USB library (") +
               kUsbLibraryName +
               ") is used; with --sim the simulated devices.\n"
               "The options below may also follow the subcommand. Exit status: 0 done, 1 failed, "
               "2 the command was given wrongly."};
  app.require_subcommand(1);
  // Subcommands inherit this: an option they do not know (--json, --sim)
  // goes to the command itself, wherever it stands.
  app.fallthrough();
  // Options start with "-" on every system, so that a path such as
  // /tmp/log.bin is a file name under Windows (and Wine) too.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "korvane " KORVANE_VERSION);
  std::string simDevices;
  app.add_flag("--sim{logger}", simDevices,
               "use simulated devices: logger, gateway, logger,gateway, none (default logger)");
  Context context;
  app.add_flag("--json", context.json, "print results as JSON for scripts");
  app.add_option("--device", context.device,
                 "the device to use, by serial number or bus-port (as 'list' shows them)");
  app.add_flag("-y,--yes", context.yes,
               "do not ask before a command that changes the device (format, reflash, update, ...)");

  Action action;
  AddDeviceCommands(app, context, action);
  AddLogCommands(app, context, action);
  AddCanCommands(app, context, action);
  AddLiveCommand(app, context, action);
  AddReprogramCommands(app, context, action);
  AddUpdateCommands(app, context, action);
  AddZentCommands(app, context, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return app.exit(done, std::cout, std::cerr);
  } catch (const CLI::ParseError& error) {
    return ParseFailure(app, error, argc, argv, context.json);
  }
  context.simulated = !simDevices.empty();
  std::string error;
  if (!LoadLibraryApi(simDevices, context.simulated, &context.api, &error)) {
    return Failure("library", error, context.json);
  }
  if (!context.device.empty()) context.api.KorvaneSelectDevice(context.device.c_str());
  const int result = action ? action() : kUsageExit;
  context.api.CloseDevice(0);
  context.api.KorvaneSelectDevice(nullptr);
  return result;
}

}  // namespace korvane::cli
