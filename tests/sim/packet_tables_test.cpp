// SPDX-License-Identifier: MIT
// The packet tables (support/packet_cases.h) on the simulated platform,
// whose pipes follow WinUSB's rules: log downloads however the card cuts its
// stream, answers longer than their read at both speeds, a zero-length packet
// after a whole-packet piece, a stall with four reads queued and an unplug
// with reads queued on both IN pipes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/library_access.h"
#include "support/case_names.h"
#include "support/packet_table_checks.h"
#include "support/sim_fixture.h"

namespace korvane::testing {

// Each suite below runs one shared packet check over one table of rows. PacketBed turns the
// simulated bus into the set of operations a check calls, and each test body passes itself as that
// bed together with its row. A check opens a device through Open or Serve, which keeps its id, so
// Unplug has to come after one of them. Rows with a known fault for the WinUSB stack are handled
// before any device is attached.
KORVANE_PRINT_ROW_AS_NAME(DownloadPieceRow)
KORVANE_PRINT_ROW_AS_NAME(SurplusRow)
KORVANE_PRINT_ROW_AS_NAME(ZeroLengthPacketRow)
KORVANE_PRINT_ROW_AS_NAME(StallRow)
KORVANE_PRINT_ROW_AS_NAME(UnplugRow)

namespace {

constexpr HostStack kStack = HostStack::WinUsb;

// The simulated bus as a bed of the packet checks.
class PacketBed : public SimFixture {
 public:
  // The model is shared: the bus gets one reference and the caller the other, so a check can still
  // steer or inspect the device after it has been opened.
  template <class Model>
  std::shared_ptr<Model> Open(uint16_t productId, uint8_t speed) {
    auto model = std::make_shared<Model>();
    Serve(productId, speed, model);
    return model;
  }
  // The device goes on the bus before slot 0 is opened, and its id is kept because Unplug needs it
  // later.
  void Serve(uint16_t productId, uint8_t speed, std::shared_ptr<sim::DeviceModel> model) {
    device = Attach(productId, std::move(model), speed);
    OpenSlot0();
  }
  void SetAnswerLatencyMs(uint32_t milliseconds) { bus.SetAnswerLatencyMs(milliseconds); }
  // The fault is tied to read 0 of the response pipe and makes that answer surplus bytes longer;
  // InjectStall lets the caller choose both pipe and read.
  void InjectLongerAnswer(uint32_t surplus) {
    bus.InjectFault(packet_checks::kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::Longer, .length = surplus});
  }
  void InjectStall(uint8_t pipe, uint32_t read) { bus.InjectFault(pipe, read, sim::Fault{.kind = sim::FaultKind::Stall}); }
  int FailedReads(uint8_t pipe) { return Calls(pipe, sim::RecordKind::Read, sim::TransferOutcome::Failed); }
  int Resets(uint8_t pipe) { return Calls(pipe, sim::RecordKind::ResetPipe, sim::TransferOutcome::Completed); }
  void Unplug() { bus.Unplug(device); }
  static std::string TempPath(const std::string& name) { return SdLoggerTest::TempPath(name); }

 private:
  // Counts over all the records the bus holds, not those since the last call, so two calls in one
  // test give running totals. A record counts only if kind, pipe and outcome all match.
  int Calls(uint8_t pipe, sim::RecordKind kind, sim::TransferOutcome outcome) {
    int calls = 0;
    for (const auto& record : bus.Records()) {
      calls += record.kind == kind && record.endpoint == pipe && record.outcome == outcome ? 1 : 0;
    }
    return calls;
  }

  sim::DeviceId device = 0;
};

class PacketDownloadPieces : public PacketBed, public ::testing::WithParamInterface<DownloadPieceRow> {};
TEST_P(PacketDownloadPieces, FileHoldsWhatTheCardSentInOrder) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::DownloadPieces(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, PacketDownloadPieces, ::testing::ValuesIn(kDownloadPieceRows), RowName());

class PacketSurplus : public PacketBed, public ::testing::WithParamInterface<SurplusRow> {};
TEST_P(PacketSurplus, DoesNotReachTheNextCommands) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::Surplus(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, PacketSurplus, ::testing::ValuesIn(kSurplusRows), RowName());

class PacketZeroLengthPacket : public PacketBed, public ::testing::WithParamInterface<ZeroLengthPacketRow> {};
TEST_P(PacketZeroLengthPacket, IsNoAnswer) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::ZeroLengthPacket(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, PacketZeroLengthPacket, ::testing::ValuesIn(kZeroLengthPacketRows), RowName());

class PacketStallWithReadsQueued : public PacketBed, public ::testing::WithParamInterface<StallRow> {};
TEST_P(PacketStallWithReadsQueued, FailsThemAllAndIsResetOnce) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::StallWithReadsQueued(*this, GetParam());
}
INSTANTIATE_TEST_SUITE_P(Table, PacketStallWithReadsQueued, ::testing::ValuesIn(kStallRows), RowName());

class PacketUnplugWithReadsQueued : public PacketBed, public ::testing::WithParamInterface<UnplugRow> {};
TEST_P(PacketUnplugWithReadsQueued, EndsEveryReadAsTheDeviceGone) {
  KORVANE_SKIP_IF_KNOWN_FAULT(GetParam().knownFaults.For(kStack));
  packet_checks::UnplugWithReadsQueued(*this, GetParam());
  // This looks at the bus itself, beyond what the check sees: a read that was reported as ended
  // but is still queued would show up here as a pending transfer.
  EXPECT_EQ(bus.PendingTransfers(), 0);
}
INSTANTIATE_TEST_SUITE_P(Table, PacketUnplugWithReadsQueued, ::testing::ValuesIn(kUnplugRows), RowName());

}  // namespace
}  // namespace korvane::testing
