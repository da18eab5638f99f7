// SPDX-License-Identifier: MIT
// Every export against every fault on each transfer of its operation: the
// call returns within its documented time, with a documented result, leaves
// the caller's outputs and files as promised, and nothing stays open.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "support/library_access.h"
#include "core/device_table.h"
#include "faults/fault_kinds.h"
#include "faults/fault_matrix.h"
#include "faults/matrix_totals.h"
#include "korvane.h"
#include "support/sim_fixture.h"
#include "platform/platform.h"

namespace korvane::faults {
namespace {

using sim::RecordKind;
using sim::TransferRecord;

// Takes each row of the export table through a fault-free call, whose recorded transfers show
// where faults can be placed, then repeats the call on a new simulated bus for each chosen
// transfer and fault. RunCase builds that bus, makes the call and lists what was left open; Check
// turns the result, time, outputs and files into test failures. Later time bounds start from the
// fault-free duration, so that run has to come first. The coverage counts gather in one object
// that GoogleTest owns and has print its line after the tests.
MatrixTotals& totals = AddMatrixTotals("");

// What one call did.
struct CaseRun {
  Outcome outcome;
  uint64_t elapsedMs = 0;
  std::vector<TransferRecord> records;
  std::vector<std::string> leaks;  // handles and transfers left behind
};

// How one case is set up: a discovery failure, or a fault on one transfer.
struct CaseSetup {
  bool attach = true;
  bool record = false;
  sim::DeviceFailures failures;
  bool injectFault = false;
  uint8_t endpoint = 0;
  // The transfer's place among those of its own endpoint, counted from 0 in the fault-free run.
  uint32_t index = 0;
  sim::Fault fault{sim::FaultKind::Delay};
  bool firstExchangeBroken = false;
  bool faultOnLastTransfer = false;
  bool answerAltered = false;
  bool answerCut = false;
};

uint16_t ProductIdOf(Device device) {
  // The logger in its bootloader is attached under the logger's product id too.
  return device == Device::Gateway ? testing::kGatewayProductId : testing::kLoggerProductId;
}

// A fresh bus, the row's device, the call, and what it left behind.
CaseRun RunCase(const ExportRow& row, const CaseSetup& setup, const std::filesystem::path& folder) {
  CaseRun run;
  sim::SimPlatform bus;
  InstallPlatform(&bus);
  Library().ResetToLoadState();  // no case inherits an earlier one's counters or late answers
  bus.SetRecording(setup.record);
  std::filesystem::remove_all(folder);
  // A parameterised test's name holds a slash, so the folder lies a level deeper and its parent
  // may have to be made as well.
  std::filesystem::create_directories(folder);
  bus.SetExecutablePath((folder / "host").string());

  Models models;
  if (setup.attach) {
    std::shared_ptr<sim::DeviceModel> model;
    switch (row.device) {
      case Device::Logger:
      case Device::Unopened:
        model = models.logger = std::make_shared<sim::MxLogger>();
        break;
      case Device::Gateway:
        model = models.gateway = std::make_shared<sim::ZentGateway>(sim::ZentGateway::Variant::Gateway);
        break;
      case Device::LoggerBootloader:
        model = models.loggerBootloader = std::make_shared<sim::LoggerBootloader>();
        break;
    }
    sim::DeviceConfig config;
    config.instanceId = sim::InstanceIdFor(ProductIdOf(row.device), "FAULT1");
    config.interfacePath = "\\\\?\\usb#fault1";
    models.device = bus.Attach(config, model);
    // DeviceIsReady opens the device here. An Unopened row skips it, so that opening becomes part
    // of the measured call and meets the injected failures.
    if (row.device != Device::Unopened && DeviceIsReady() == 0) {
      run.leaks.push_back("the device did not open");
    }
  }
  CallContext context{bus, models, folder, setup.firstExchangeBroken, setup.faultOnLastTransfer,
                      setup.answerAltered, setup.answerCut};
  if (row.prepare && setup.attach) row.prepare(context);
  // The records of opening and preparing are dropped, and failures and faults are set after this
  // point, so both run undisturbed and the first record is the call's own.
  bus.ClearRecords();
  if (setup.attach) bus.SetFailures(models.device, setup.failures);
  if (setup.injectFault) bus.InjectFault(setup.endpoint, setup.index, setup.fault);

  // The test process has descriptors of its own, so the count is compared with this one and not
  // with 0.
  const int descriptors = OpenDescriptors();
  const uint64_t start = bus.NowMs();
  run.outcome = row.call(context);
  // Threads are joined before the clock and the counters are read; otherwise work still running
  // would be missing from the elapsed time or show up as a leak. The time is the bus's own clock.
  bus.JoinThreads();
  run.elapsedMs = bus.NowMs() - start;
  if (setup.record) run.records = bus.Records();

  if (bus.PendingTransfers() != 0) run.leaks.push_back("a transfer is still pending after the call");
  if (bus.OpenEvents() != 0) run.leaks.push_back("an event is still open after the call");
  if (bus.Hangs() != 0) run.leaks.push_back("a call waited for a transfer that could never end");
  if (OpenDescriptors() != descriptors) run.leaks.push_back("a file descriptor was left open");
  // With slot 0 open, the library may rightly hold handles, and they are checked after the reset
  // below. With it closed, no handle has an owner any more.
  if (!SlotIsOpen(Slot0()) && (bus.OpenFiles() != 0 || bus.OpenUsbHandles() != 0)) {
    run.leaks.push_back("device handles held outside the device table");
  }
  // The reset runs while the bus is still installed, so that the handles it gives up are counted
  // there. What is open after it has leaked.
  Library().ResetToLoadState();
  if (bus.OpenFiles() != 0) run.leaks.push_back("device file handle left open");
  if (bus.OpenUsbHandles() != 0) run.leaks.push_back("WinUSB handle left open");
  // The bus is a local of this function, so the library must not keep a pointer to it past the
  // return.
  InstallPlatform(nullptr);
  std::filesystem::remove_all(folder);
  return run;
}

std::string Describe(const TransferRecord& record, uint32_t index) {
  char text[64];
  std::snprintf(text, sizeof text, "%s #%u on 0x%02X", record.kind == RecordKind::Read ? "read" : "write", index,
                record.endpoint);
  return text;
}

class FaultMatrix : public ::testing::TestWithParam<const ExportRow*> {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep parallel test processes out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("korvane-faults-" + std::string(test->name()) + "-" + std::to_string(::getpid()));
  }

  // Runs one case and checks what every case must hold.
  CaseRun Check(const ExportRow& row, const CaseSetup& setup, const std::string& label,
                const std::set<int>& allowed, uint64_t boundMs, bool mustFail) {
    CaseRun run = RunCase(row, setup, folder_);
    ++totals.cases;
    const Outcome& outcome = run.outcome;
    SCOPED_TRACE(std::string(row.name) + ", " + label);
    for (const std::string& leak : run.leaks) ADD_FAILURE() << leak;
    EXPECT_LE(run.elapsedMs, boundMs) << "the call outlasted its documented time-outs";
    EXPECT_TRUE(allowed.count(outcome.result) != 0) << "undocumented result " << outcome.result;
    if (mustFail) {
      EXPECT_NE(outcome.result, row.success) << "a broken exchange was reported as success";
    }
    // Outputs are judged when the result is not the success value; a call that succeeds in spite
    // of a fault may have written them.
    if (outcome.result != row.success) {
      EXPECT_TRUE(outcome.outputsKept) << "a failing call wrote its outputs";
    }
    EXPECT_TRUE(outcome.filesSound) << outcome.detail;
    return run;
  }

  std::filesystem::path folder_;
};

TEST_P(FaultMatrix, EveryFaultOnEveryTransfer) {
  const ExportRow& row = *GetParam();
  totals.exports.insert(row.name);

  // Fault-free: the documented success, and the transfers to fault.
  CaseSetup clean;
  clean.record = true;
  // Success is the one result accepted here. The records point out the transfers to fault, so this
  // is the run that asks for recording.
  const CaseRun reference = Check(row, clean, "fault-free", {row.success}, row.fixedWaitMs + row.maxWaitMs, false);
  if (row.hasOutputs) {
    // Shows that the outputs really are written on success. Without it, a row that watched the
    // wrong variables would pass each later check for untouched outputs.
    EXPECT_FALSE(reference.outcome.outputsKept) << row.name << ": no output written";
  }
  std::set<int> failures(row.results.begin(), row.results.end());
  // Success stays allowed because a fault may do no harm, such as a short delay. Where a fault
  // must be noticed, mustFail rules success out again.
  failures.insert(row.success);

  if (row.discoveryOnly) {
    const sim::DeviceFailures kinds[] = {{.open = true}, {.usbInitialize = true}, {.speedQuery = true},
                                         {.interfaceQuery = true}};
    // Same order as the kinds above: the shared index pairs each failure with its label.
    const char* names[] = {"open fails", "USB initialise fails", "speed query fails", "interface query fails"};
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
      CaseSetup setup;
      setup.failures = kinds[i];
      totals.kinds.insert(std::string("discovery: ") + names[i]);
      Check(row, setup, names[i], failures, reference.elapsedMs + row.maxWaitMs, false);
    }
    return;
  }

  // No device at all.
  {
    CaseSetup setup;
    setup.attach = false;
    // With nothing attached, no exchange can take place, so the row is told that the first one
    // failed.
    setup.firstExchangeBroken = true;
    totals.kinds.insert("no device");
    Check(row, setup, "no device", {row.noDevice}, reference.elapsedMs + row.maxWaitMs, false);
  }

  // Grouped by endpoint because a fault is addressed by endpoint and index. The pointers lead into
  // the reference run's records, which stay alive and unchanged to the end of the test.
  std::map<uint8_t, std::vector<const TransferRecord*>> transfers;
  for (const TransferRecord& record : reference.records) {
    if (record.kind == RecordKind::Read || record.kind == RecordKind::Write) {
      transfers[record.endpoint].push_back(&record);
    }
  }
  // An empty map would let the loops below pass without running a case.
  ASSERT_FALSE(transfers.empty()) << row.name << " moved nothing on the bus";
  for (const auto& [endpoint, records] : transfers) {
    for (uint32_t index : TransferIndexes(static_cast<uint32_t>(records.size()))) {
      const TransferRecord& record = *records[index];
      for (const InjectedFault& injected : FaultsFor(record)) {
        const bool emptyAnswer = injected.fault.kind == sim::FaultKind::Short && injected.fault.length == 0 &&
                                 record.kind == RecordKind::Read;
        // For a row that takes an empty read as an acknowledgement, a read cut to 0 bytes breaks
        // nothing, so the call may succeed.
        const bool breaks = injected.breaks && !(row.emptyReadCounts && emptyAnswer);
        CaseSetup setup;
        setup.injectFault = true;
        setup.endpoint = endpoint;
        setup.index = index;
        setup.fault = injected.fault;
        // The first exchange is the first write on 0x02 and the first read on 0x82. Index 0 of
        // another endpoint, such as a data pipe, comes later in the operation.
        setup.firstExchangeBroken = breaks && index == 0 && (endpoint == 0x02 || endpoint == 0x82);
        // With 5 transfers on the endpoint, index 4 is the last: 4 + 1 == 5.
        setup.faultOnLastTransfer = index + 1 == records.size();
        setup.answerAltered = injected.fault.kind == sim::FaultKind::Rewrite;
        setup.answerCut = injected.fault.kind == sim::FaultKind::Short;
        totals.kinds.insert(injected.kind);
        std::set<int> allowed = failures;
        // A rewritten byte may land on the status byte, which such a row hands back as its result,
        // so the injected value is allowed too.
        if (row.statusPassThrough && injected.fault.kind == sim::FaultKind::Rewrite) {
          allowed.insert(injected.fault.value);
        }
        // A read that ends with no byte is no answer, so the read is made
        // again: where more bytes follow on the pipe (a file's data behind
        // its lost acceptance), they are read as the answer, and their
        // status byte comes back as the device's.
        if (row.statusPassThrough && emptyAnswer) {
          for (int status = 1; status < 256; ++status) allowed.insert(status);
        }
        // A delay below the limit may be sat through in full and is added to the bound: 200 ms on
        // a 0 ms call with a 5000 ms wait allows 5200. A longer one ends in a time-out, which
        // maxWaitMs already covers.
        const uint32_t delay = injected.fault.delayMs < kBeyondEveryTimeoutMs ? injected.fault.delayMs : 0;
        Check(row, setup, Describe(record, index) + ": " + injected.name, allowed,
              reference.elapsedMs + row.maxWaitMs + delay, row.everyTransferCounts && breaks);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

std::vector<const ExportRow*> Rows() {
  std::vector<const ExportRow*> rows;
  // The parameters point into the table itself, so ExportTable must return the same lasting vector
  // and not a temporary one.
  for (const ExportRow& row : ExportTable()) rows.push_back(&row);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Exports, FaultMatrix, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<const ExportRow*>& row) {
                           // GoogleTest takes letters, digits and underscores here and needs each
                           // name to be unique, so the row names must keep to that.
                           return std::string(row.param->name);
                         });

}  // namespace
}  // namespace korvane::faults
