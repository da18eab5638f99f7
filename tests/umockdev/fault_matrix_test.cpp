// SPDX-License-Identifier: MIT
// The fault matrix on the libusb backend over the real libusb: the exports
// of the fault table (tests/faults) against the faults a URB can meet in
// usbfs (a transaction error, a stall, the device gone at completion, an
// unplug with the URB queued, an answer longer than its frame, a
// zero-length packet before an answer), on the first, second, middle and
// last URB of each endpoint the call uses. Each call ends within its
// documented time-outs with a documented result, a broken exchange is no
// success, a failing call leaves its outputs, and no descriptor stays open.
//
// Real time runs here, so the rows whose waits are seconds long even
// without a fault (updates, reflash and configuration transfers, the
// gateway configuration) stay with the simulated platform's matrix.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "core/device_table.h"
#include "faults/fault_matrix.h"
#include "faults/matrix_totals.h"
#include "korvane.h"
#include "slot_zero.h"
#include "usbfs_device.h"
#include "usbfs_testbed.h"

namespace korvane::faults {
namespace {

using umockdev_bed::PieceFault;
using umockdev_bed::UrbFault;
using umockdev_bed::UsbfsDevice;
using Clock = std::chrono::steady_clock;

// Slack for real time on a loaded machine, over a row's documented waits.
constexpr uint64_t kSlackMs = 1500;
constexpr uint8_t kEndpoints[] = {0x02, 0x82, 0x03, 0x83};

MatrixTotals& totals = AddMatrixTotals("libusb backend: ");

struct Injected {
  std::string kind;
  bool urb = true;  // a URB fault, else a piece fault
  UrbFault urbFault = UrbFault::None;
  PieceFault pieceFault = PieceFault::LongerByOne;
  bool breaks = false;  // the exchange it hits cannot succeed
};

std::vector<Injected> FaultsFor(uint8_t endpoint) {
  std::vector<Injected> faults = {
      {.kind = "transaction error (-EPROTO)", .urbFault = UrbFault::ProtocolError, .breaks = true},
      {.kind = "stall (-EPIPE)", .urbFault = UrbFault::Stall, .breaks = true},
      {.kind = "device gone at completion (-ENODEV)", .urbFault = UrbFault::NoDevice, .breaks = true},
      {.kind = "transaction error as the device leaves", .urbFault = UrbFault::ProtocolErrorAsItLeaves,
       .breaks = true},
      {.kind = "unplug with the URB queued", .urbFault = UrbFault::Unplug, .breaks = true},
  };
  // An answer longer than its frame (on the data pipe every byte is stream
  // data, so there is no such thing).
  if (endpoint == 0x82) {
    faults.push_back({.kind = "answer longer by 1 byte", .urb = false, .pieceFault = PieceFault::LongerByOne});
    faults.push_back({.kind = "answer longer by 64 bytes", .urb = false, .pieceFault = PieceFault::LongerByAPacket});
    faults.push_back(
        {.kind = "answer longer by 600 bytes", .urb = false, .pieceFault = PieceFault::LongerByManyPackets});
  }
  if ((endpoint & 0x80) != 0) {
    faults.push_back({.kind = "zero-length packet before the answer", .urb = false,
                      .pieceFault = PieceFault::ZeroLengthPacketFirst});
  }
  return faults;
}

std::vector<uint32_t> Indexes(uint32_t count) {
  std::set<uint32_t> picked;
  for (uint32_t index : {0u, 1u, count / 2, count - 1}) {
    if (index < count) picked.insert(index);
  }
  return {picked.begin(), picked.end()};
}

uint16_t ProductIdOf(Device device) { return device == Device::Gateway ? 0x0D97 : 0x0D7C; }

bool Skipped(const ExportRow& row) {
  if (row.fixedWaitMs > 0 || row.discoveryOnly) return true;
  const std::string name = row.name;
  for (const char* slow : {"Update", "Reflash", "Reconfigure", "SendConfiguration", "ConfigFileData",
                           "Pontix", "StopFirmwareUpdate"}) {
    if (name.find(slow) != std::string::npos) return true;
  }
  return false;
}

struct CaseSetup {
  bool inject = false;
  uint8_t endpoint = 0;
  uint32_t index = 0;
  Injected fault;
};

struct CaseRun {
  Outcome outcome;
  uint64_t elapsedMs = 0;
  std::map<uint8_t, uint32_t> urbs;  // per endpoint
  std::map<uint8_t, uint32_t> pieces;
  std::vector<std::string> leaks;
};

class Bed {
 public:
  explicit Bed(Device device) {
    std::shared_ptr<sim::DeviceModel> model;
    switch (device) {
      case Device::Gateway:
        model = models.gateway = std::make_shared<sim::ZentGateway>(sim::ZentGateway::Variant::Gateway);
        break;
      case Device::LoggerBootloader:
        model = models.loggerBootloader = std::make_shared<sim::LoggerBootloader>();
        break;
      default:
        model = models.logger = std::make_shared<sim::MxLogger>();
        break;
    }
    umockdev_bed::UsbfsDeviceConfig config;
    config.productId = ProductIdOf(device);
    config.serial = "FAULT1";
    config.address = umockdev_bed::NextAddress();
    usbfs = std::make_unique<UsbfsDevice>(umockdev_bed::Testbed(), config, model);
  }
  ~Bed() { umockdev_bed::CloseAndRemove(usbfs); }
  bool Open() { return umockdev_bed::WaitUntilOpen(); }

  Models models;
  std::unique_ptr<UsbfsDevice> usbfs;
};

CaseRun RunCase(const ExportRow& row, const CaseSetup& setup, const std::filesystem::path& folder) {
  CaseRun run;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The call's own bus is unused here; the context's rows reach it only
  // for update jobs and handle counts, which this matrix does not run.
  sim::SimPlatform unused;
  {
    Bed bed(row.device);
    if (row.device != Device::Unopened && !bed.Open()) run.leaks.push_back("the device did not open");
    CallContext context{unused, bed.models, folder};
    context.firstExchangeBroken = setup.inject && setup.fault.breaks && setup.index == 0 &&
                                  (setup.endpoint == 0x02 || setup.endpoint == 0x82);
    if (row.prepare) row.prepare(context);
    std::map<uint8_t, uint32_t> urbsBefore, piecesBefore;
    for (uint8_t endpoint : kEndpoints) {
      urbsBefore[endpoint] = bed.usbfs->UrbsStarted(endpoint);
      piecesBefore[endpoint] = bed.usbfs->PiecesQueued(endpoint);
    }
    if (setup.inject && setup.fault.urb) bed.usbfs->InjectFault(setup.endpoint, setup.index, setup.fault.urbFault);
    if (setup.inject && !setup.fault.urb) {
      bed.usbfs->InjectPieceFault(setup.endpoint, setup.index, setup.fault.pieceFault);
    }
    const int descriptors = OpenDescriptors();
    const auto start = Clock::now();
    run.outcome = row.call(context);
    run.elapsedMs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    for (uint8_t endpoint : kEndpoints) {
      run.urbs[endpoint] = bed.usbfs->UrbsStarted(endpoint) - urbsBefore[endpoint];
      run.pieces[endpoint] = bed.usbfs->PiecesQueued(endpoint) - piecesBefore[endpoint];
    }
    CloseDevice(0);
    if (OpenDescriptors() > descriptors) run.leaks.push_back("a file descriptor was left open");
  }
  std::filesystem::remove_all(folder);
  return run;
}

class LibusbFaultMatrix : public ::testing::TestWithParam<const ExportRow*> {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("korvane-usbfs-faults-" + std::to_string(::getpid()));
  }

  CaseRun Check(const ExportRow& row, const CaseSetup& setup, const std::string& label, const std::set<int>& allowed,
                uint64_t boundMs, bool mustFail) {
    CaseRun run = RunCase(row, setup, folder_);
    ++totals.cases;
    SCOPED_TRACE(std::string(row.name) + ", " + label);
    for (const std::string& leak : run.leaks) ADD_FAILURE() << leak;
    EXPECT_LE(run.elapsedMs, boundMs) << "the call outlasted its documented time-outs";
    EXPECT_TRUE(allowed.count(run.outcome.result) != 0) << "undocumented result " << run.outcome.result;
    if (mustFail) {
      EXPECT_NE(run.outcome.result, row.success) << "a broken exchange was reported as success";
    }
    if (run.outcome.result != row.success) {
      EXPECT_TRUE(run.outcome.outputsKept) << "a failing call wrote its outputs";
    }
    EXPECT_TRUE(run.outcome.filesSound) << run.outcome.detail;
    return run;
  }

  std::filesystem::path folder_;
};

TEST_P(LibusbFaultMatrix, EveryUrbFaultOnTheUrbsOfTheCall) {
  const ExportRow& row = *GetParam();
  totals.exports.insert(row.name);
  const CaseRun reference = Check(row, {}, "fault-free", {row.success}, row.maxWaitMs + kSlackMs, false);
  std::set<int> allowed(row.results.begin(), row.results.end());
  allowed.insert(row.success);
  allowed.insert(row.noDevice);  // an unplugged device is no device for the next exchange
  const uint64_t bound = reference.elapsedMs + row.maxWaitMs + kSlackMs;
  for (uint8_t endpoint : kEndpoints) {
    for (const Injected& fault : FaultsFor(endpoint)) {
      const uint32_t count = fault.urb ? reference.urbs.at(endpoint) : reference.pieces.at(endpoint);
      for (uint32_t index : Indexes(count)) {
        totals.kinds.insert(fault.kind);
        char label[96];
        std::snprintf(label, sizeof label, "%s #%u on 0x%02X: %s", fault.urb ? "URB" : "piece", index, endpoint,
                      fault.kind.c_str());
        Check(row, CaseSetup{.inject = true, .endpoint = endpoint, .index = index, .fault = fault}, label, allowed,
              bound, row.everyTransferCounts && fault.breaks);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

std::vector<const ExportRow*> Rows() {
  std::vector<const ExportRow*> rows;
  for (const ExportRow& row : ExportTable()) {
    if (!Skipped(row)) rows.push_back(&row);
  }
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Exports, LibusbFaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<const ExportRow*>& row) {
                           return std::string(row.param->name);
                         });

}  // namespace
}  // namespace korvane::faults
