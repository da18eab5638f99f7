// SPDX-License-Identifier: MIT
#include "fuzz_case.h"

#include <cstring>

#include "core/device_table.h"
#include "support/library_access.h"
#include "korvane.h"
#include "mx/abandoned_answers.h"
#include "platform/platform.h"

namespace korvane::fuzz {

namespace {

// The library as at load, so that a case does what its input says whatever
// ran before it: the frame sequence counters, above all, would otherwise make
// a device answer's echo right in one run and wrong in the next. The exchange
// buffers, which a reset keeps, are cleared as well.
void ResetLibrary() {
  LibraryState& library = Library();
  library.ResetToLoadState();
  std::memset(library.exchangeBuffers, 0, sizeof library.exchangeBuffers);
}

}  // namespace

uint16_t ProductFor(const faults::ExportRow& row, uint8_t deviceByte) {
  switch (deviceByte & 0x03) {
    case 1:
      return 0x0D97;
    case 2:
      return 0x0F14;
    case 3:
      return 0x0D7C;
    default:
      return row.device == faults::Device::Gateway ? 0x0D97 : 0x0D7C;
  }
}

bool RunExport(const faults::ExportRow& row, uint8_t deviceByte, std::shared_ptr<sim::DeviceModel> attached,
               faults::Models models, const std::filesystem::path& folder, sim::SimPlatform& bus,
               faults::Outcome* outcome) {
  InstallPlatform(&bus);
  ResetLibrary();
  bus.SetRecording(false);
  bus.SetExecutablePath((folder / "host").string());
  sim::DeviceConfig config;
  config.instanceId = sim::InstanceIdFor(ProductFor(row, deviceByte), "FUZZ1");
  config.interfacePath = "\\\\?\\usb#fuzz1";
  config.speed = (deviceByte & 0x04) != 0 ? kFullSpeed : kHighSpeed;
  models.device = bus.Attach(config, std::move(attached));
  if (row.device != faults::Device::Unopened) DeviceIsReady();

  faults::CallContext context{bus, models, folder};
  if (row.prepare) row.prepare(context);
  const faults::Outcome result = row.call(context);
  if (outcome != nullptr) *outcome = result;
  bus.JoinThreads();
  const bool sound = bus.PendingTransfers() == 0 && bus.OpenEvents() == 0 && bus.Hangs() == 0;
  Library().ResetToLoadState();
  const bool closed = bus.OpenFiles() == 0 && bus.OpenUsbHandles() == 0;
  InstallPlatform(nullptr);
  return sound && closed;
}

}  // namespace korvane::fuzz
