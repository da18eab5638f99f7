// SPDX-License-Identifier: MIT
// korvane-gadget: serves one simulated device of sim/ as a real USB device
// through gadgetfs, on a board with a USB device controller or behind the
// kernel's dummy host controller.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device_catalog.h"
#include "gadgetfs_device.h"
#include "mx_logger.h"
#include "zent_gateway.h"

namespace {

// Turns the command line into GadgetOptions plus a few simulator settings, builds the named
// simulated device, pushes those settings into its model and hands model and options to a
// GadgetfsDevice, whose Run() result decides the exit code. Product id and default speed come from
// the catalogue entry, so the identity is completed only after parsing. Signal handlers are
// installed first and reach the gadget through this pointer alone, which is null until the gadget
// is built and again once Run() has returned. Rejected arguments exit with 2, a failed run with 1.
korvane::gadget::GadgetfsDevice* g_device = nullptr;

// Runs in signal context, so Stop() may do only async-signal-safe work. A signal that finds no
// gadget is swallowed.
void OnStopSignal(int) {
  if (g_device != nullptr) g_device->Stop();
}

// An empty handler is still needed: SIGUSR1's default action would end the process, and an ignored
// signal would interrupt nothing.
void OnInterruptSignal(int) {}  // only ends a blocking endpoint call

void Usage() {
  std::fprintf(stderr,
               "usage: korvane-gadget [options] MODEL\n"
               "  MODEL              a device of the simulated bus: logger, gateway, ...\n"
               "  --speed high|full  link speed (default: the model's own)\n"
               "  --gadgetfs DIR     where gadgetfs is mounted (default /dev/gadget)\n"
               "  --udc NAME         the controller's ep0 file there (default: the only one)\n"
               "  --serial TEXT      serial number prefix (default GADGET; a counter follows)\n"
               "  --quiet-ms N       quiet time that ends an OUT transfer of whole packets (default 40)\n"
               "  --silent           read every request and never answer\n"
               "  --stall-first      halt the response endpoint instead of answering the first request\n"
               "  --trace FILE       append the length of every OUT transfer to FILE (and \"back\" at each return)\n"
               "  --linger-ms N      gateway: stays on the bus N ms after its last answer before it restarts\n"
               "  --stream-pieces L  logger: the data stream in pieces of these sizes, in turn (\"100,7,300\")\n"
               "  --stream-stop-after N  logger: the data stream stops after N bytes\n"
               "  --stream-piece-ms N    each piece of the data stream N ms after the one before\n"
               "  --late-first-answer-ms N  the first answer goes out N ms late\n"
               "  --first-answer-surplus N  the first answer carries N bytes more than its frame\n"
               "  --verbose          log connection events on stderr\n");
}

// "USB\VID_16D0&PID_0D7C\SIM1" -> 0x0D7C.
bool ProductIdOf(const std::string& instanceId, uint16_t* productId) {
  const std::size_t at = instanceId.find("PID_");
  // 8 is "PID_" plus its four digits, so substr below cannot come back short.
  if (at == std::string::npos || instanceId.size() < at + 8) return false;
  char* end = nullptr;
  const std::string digits = instanceId.substr(at + 4, 4);
  const unsigned long value = std::strtoul(digits.c_str(), &end, 16);
  // Parsing has to consume all four characters: "0D7C" passes, while "0D7G" stops after three and
  // leaves *productId untouched.
  if (end != digits.c_str() + 4) return false;
  *productId = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  korvane::gadget::GadgetOptions options;
  options.identity.serial = "GADGET";
  options.identity.manufacturer = "korvane";
  std::string modelName;
  std::string speed;
  uint32_t lingerMs = 0;
  std::vector<uint32_t> streamPieces;
  uint64_t streamStopAfter = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the argument after the option and advances the loop's own i, so the loop does not read
    // the value as an option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--speed") {
      speed = value();
    } else if (arg == "--gadgetfs") {
      options.gadgetfsDir = value();
    } else if (arg == "--udc") {
      options.controller = value();
    } else if (arg == "--serial") {
      options.identity.serial = value();
    } else if (arg == "--quiet-ms") {
      options.outQuietMs = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--trace") {
      options.traceFile = value();
    } else if (arg == "--linger-ms") {
      lingerMs = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--stream-pieces") {
      const std::string list = value();
      // For "100,7,300" at takes the values 0, 4 and 6, then 10, which is past the size of 9 and
      // ends the loop. The min turns "no comma found" into the end of the text, so the last piece
      // needs no special case.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        streamPieces.push_back(static_cast<uint32_t>(std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 10)));
        at = comma + 1;
      }
    } else if (arg == "--stream-stop-after") {
      streamStopAfter = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--stream-piece-ms") {
      options.streamPieceMs = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--late-first-answer-ms") {
      options.lateFirstAnswerMs = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--first-answer-surplus") {
      options.firstAnswerSurplus = static_cast<uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
    } else if (arg == "--silent") {
      options.silent = true;
    } else if (arg == "--stall-first") {
      options.stallFirstAnswer = true;
    } else if (arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg[0] != '-' && modelName.empty()) {
      // A second bare word finds modelName filled and falls through to the usage error.
      modelName = arg;
    } else {
      Usage();
      return 2;
    }
  }
  if (modelName.empty() || (!speed.empty() && speed != "high" && speed != "full")) {
    Usage();
    return 2;
  }
  korvane::sim::CatalogDevice device;
  if (!korvane::sim::MakeCatalogDevice(modelName, 0, &device)) {
    std::fprintf(stderr, "korvane-gadget: no device model named \"%s\"\n", modelName.c_str());
    return 2;
  }
  // The cast gives null for other models, which therefore ignore --linger-ms. For a gateway the
  // value is written even without the option, so the linger time is then 0.
  if (auto gateway = std::dynamic_pointer_cast<korvane::sim::ZentGateway>(device.model)) {
    gateway->WithState([&](auto& state) { state.bootloader.lingerMs = lingerMs; });
  }
  if (auto logger = std::dynamic_pointer_cast<korvane::sim::MxLogger>(device.model)) {
    logger->WithState([&](auto& state) {
      // Unlike the gateway's setting, these are written only when given, so the card otherwise
      // keeps its own values; 0 bytes counts as not given.
      if (!streamPieces.empty()) state.sdCard.pieceSizes = streamPieces;
      if (streamStopAfter != 0) state.sdCard.silentAfterBytes = streamStopAfter;
    });
  }
  if (!ProductIdOf(device.config.instanceId, &options.identity.productId)) {
    std::fprintf(stderr, "korvane-gadget: model \"%s\" has no product id\n", modelName.c_str());
    return 2;
  }
  // An explicit --speed overrides the model's; by now it can only be empty, "high" or "full".
  options.identity.highSpeed = speed.empty() ? device.config.speed == korvane::kHighSpeed : speed == "high";
  options.identity.product = "korvane gadget " + modelName;

  struct sigaction interrupt = {};
  interrupt.sa_handler = OnInterruptSignal;  // no SA_RESTART: blocking calls end with EINTR
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGUSR1, &interrupt, nullptr);
  // The copy inherits the empty mask and zero flags, so a stop signal also breaks a blocking call
  // instead of letting it resume.
  struct sigaction stop = interrupt;
  stop.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  // Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  korvane::gadget::GadgetfsDevice gadget(options, device.model);
  g_device = &gadget;
  const bool ok = gadget.Run();
  // Cleared before gadget is destroyed at the end of main, so a late signal cannot reach a dead
  // object.
  g_device = nullptr;
  return ok ? 0 : 1;
}
