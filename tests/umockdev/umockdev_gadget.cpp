// SPDX-License-Identifier: MIT
// The end-to-end tests' device, served through umockdev's usbfs emulation
// in this process instead of by the gadget program in a virtual machine:
// the same test files run on both beds.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "device_catalog.h"
#include "gadget_process.h"
#include "mx_logger.h"
#include "usbfs_device.h"
#include "usbfs_testbed.h"
#include "zent_gateway.h"

namespace korvane::vm {

// Serves a simulated device from this process behind the GadgetProcess interface. Start turns the
// gadget program's options into device configuration, model state and an injected fault, then puts
// the device on the bus and waits for it to be seen. Stop destroys the device and waits for it to
// go. The product id is kept beside the device because Stop still needs it once the device is
// destroyed.
struct GadgetProcess::Served {
  std::unique_ptr<umockdev_bed::UsbfsDevice> device;
  uint16_t productId = 0;
};

GadgetProcess::GadgetProcess() : served_(std::make_unique<Served>()) {}

GadgetProcess::~GadgetProcess() { Stop(); }

bool GadgetProcess::Running() const { return served_->device != nullptr; }

bool GadgetProcess::Start(const std::string& model, uint16_t productId, const std::vector<std::string>& extra) {
  Stop();
  sim::CatalogDevice catalog;
  if (!sim::MakeCatalogDevice(model, 0, &catalog)) return false;
  umockdev_bed::UsbfsDeviceConfig config;
  config.productId = productId;
  config.serial = "GADGET1";
  config.highSpeed = HighSpeedLink();
  config.address = umockdev_bed::NextAddress();
  // Zero or empty means that the option was not given. An explicit "--stream-stop-after 0"
  // therefore leaves the model's own setting alone.
  uint32_t lingerMs = 0;
  std::vector<uint32_t> streamPieces;
  uint64_t streamStopAfter = 0;
  uint32_t firstAnswerSurplus = 0;
  for (std::size_t i = 0; i < extra.size(); ++i) {
    // An option that needs a value but comes last matches no branch below, so Start returns false
    // before any device exists.
    const bool hasValue = i + 1 < extra.size();
    if (extra[i] == "--silent") {
      config.silent = true;
    } else if (extra[i] == "--stall-first") {
      config.stallFirstAnswer = true;
    } else if (extra[i] == "--trace" && hasValue) {
      config.traceFile = extra[++i];
    } else if (extra[i] == "--linger-ms" && hasValue) {
      lingerMs = static_cast<uint32_t>(std::strtoul(extra[++i].c_str(), nullptr, 10));
    } else if (extra[i] == "--stream-pieces" && hasValue) {
      const std::string list = extra[++i];
      // Splits at commas. For "64,0,10" (7 characters) at goes 0, 3, 5 and then 8, which ends the
      // loop with 64, 0 and 10 stored. Because at may equal the size, a trailing comma adds a
      // final piece of 0.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        streamPieces.push_back(static_cast<uint32_t>(std::strtoul(list.substr(at, comma - at).c_str(), nullptr, 10)));
        at = comma + 1;
      }
    } else if (extra[i] == "--stream-stop-after" && hasValue) {
      streamStopAfter = std::strtoull(extra[++i].c_str(), nullptr, 10);
    } else if (extra[i] == "--stream-piece-ms" && hasValue) {
      config.streamPieceMs = static_cast<uint32_t>(std::strtoul(extra[++i].c_str(), nullptr, 10));
    } else if (extra[i] == "--first-answer-surplus" && hasValue) {
      firstAnswerSurplus = static_cast<uint32_t>(std::strtoul(extra[++i].c_str(), nullptr, 10));
    } else if (extra[i] == "--late-first-answer-ms" && hasValue) {
      config.lateFirstAnswerMs = static_cast<uint32_t>(std::strtoul(extra[++i].c_str(), nullptr, 10));
    } else {
      return false;
    }
  }
  // The casts pick the model that an option applies to; for other models the option is accepted
  // and has no effect.
  if (auto gateway = std::dynamic_pointer_cast<sim::ZentGateway>(catalog.model)) {
    gateway->WithState([&](auto& state) { state.bootloader.lingerMs = lingerMs; });
  }
  if (auto logger = std::dynamic_pointer_cast<sim::MxLogger>(catalog.model)) {
    logger->WithState([&](auto& state) {
      if (!streamPieces.empty()) state.sdCard.pieceSizes = streamPieces;
      if (streamStopAfter != 0) state.sdCard.silentAfterBytes = streamStopAfter;
    });
  }
  served_->productId = productId;
  // The model's state is set before this line because the constructor already puts the device on
  // the bus, where the host can talk to it.
  served_->device = std::make_unique<umockdev_bed::UsbfsDevice>(umockdev_bed::Testbed(), config, catalog.model);
  if (firstAnswerSurplus != 0) served_->device->InjectLongerAnswer(0x82, firstAnswerSurplus);
  return WaitForDevice(productId, true, 5000);
}

// Returns true if nothing was running. After a timeout the device is destroyed all the same, so a
// second call returns true.
bool GadgetProcess::Stop() {
  if (!served_->device) return true;
  served_->device.reset();  // unplugged
  return WaitForDevice(served_->productId, false, 5000);
}

}  // namespace korvane::vm
