// SPDX-License-Identifier: MIT
// Gateway reprogramming against the simulated bootloader: progress values,
// the request bytes, the log texts and what happens to the device.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "support/library_access.h"
#include "../support/pipe_ids.h"
#include "core/device_table.h"
#include "korvane.h"
#include "support/case_names.h"
#include "update/update_fixture.h"

namespace korvane::testing {
namespace {

// A data-block request as the bootloader expects it, from the wire format.
std::vector<uint8_t> DataBlockRequest(const std::vector<uint8_t>& data, bool preamble) {
  std::vector<uint8_t> request;
  request.reserve(data.size() + 10);
  if (preamble) request.assign(4, 0x00);
  const std::size_t length = data.size() + request.size() + 6;
  request.push_back(static_cast<uint8_t>(length));
  request.push_back(static_cast<uint8_t>(length >> 8));
  const std::size_t codes = request.size();
  request.push_back(0x13);
  request.push_back(0x00);
  request.insert(request.end(), data.begin(), data.end());
  const uint16_t sum = Sum16(request, codes, request.size());
  request.push_back(static_cast<uint8_t>(sum));
  request.push_back(static_cast<uint8_t>(sum >> 8));
  return request;
}

class UpdateGateway : public UpdateFixture {
 protected:
  // Runs one job to its end.
  void Run(std::size_t imageSize) {
    image = WriteImage(imageSize).string();
    timeText = TimeTextNow();
    ASSERT_EQ(UpdateFirmware(image.c_str(), LogPath().string().c_str()), 0);
    WaitForJob();
  }
  std::string Head(uint32_t size) {
    return Banner() + Filled("Korvane Gateway reprogramming started at ") + timeText +
           Filled(std::to_string(size) + " bytes") + image + "\r\n";
  }
  std::vector<std::vector<uint8_t>> Requests() { return bus.Writes(kRequestPipe); }

  std::string image;
  std::string timeText;
};

struct ProgressCase {
  const char* name;
  std::size_t imageSize;
  bool typeOne;
  std::vector<uint32_t> blockSizes;
  std::vector<int> values;
};
KORVANE_PRINT_ROW_AS_NAME(ProgressCase)

class UpdateGatewayProgress : public UpdateGateway, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(UpdateGatewayProgress, ValuesAndBlocks) {
  const ProgressCase& c = GetParam();
  auto gateway = OpenGateway(c.typeOne);
  Run(c.imageSize);
  EXPECT_EQ(Progress(), c.values);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), c.blockSizes.size() + 2) << "prepare, the blocks, start";
  const std::size_t overhead = c.typeOne ? 10 : 6;
  for (std::size_t i = 0; i < c.blockSizes.size(); ++i) {
    EXPECT_EQ(requests[i + 1].size(), c.blockSizes[i] + overhead) << "block " << i;
  }
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.image; }), ImageBytes(c.imageSize));
  EXPECT_EQ(ReadText(LogPath()), Head(static_cast<uint32_t>(c.imageSize)) +
                                     Filled(std::to_string(c.imageSize) + " bytes") + "Transfered data\r\n" +
                                     "Firmware update is finished successfully.\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    UpdateGatewayTables, UpdateGatewayProgress,
    ::testing::Values(
        // Seven 16,384-byte units, a step of 14.
        ProgressCase{.name = "SevenUnitsTypeOne",
                     .imageSize = 100000,
                     .typeOne = true,
                     .blockSizes = {16374, 16374, 16374, 16374, 16374, 16374, 1756},
                     .values = {14, 28, 42, 56, 70, 84, 100}},
        ProgressCase{.name = "SevenUnitsOtherType",
                     .imageSize = 100000,
                     .typeOne = false,
                     .blockSizes = {16378, 16378, 16378, 16378, 16378, 16378, 1732},
                     .values = {14, 28, 42, 56, 70, 84, 100}},
        ProgressCase{.name = "TwoBlocksOtherType",
                     .imageSize = 16385,
                     .typeOne = false,
                     .blockSizes = {16378, 7},
                     .values = {50, 100}},
        ProgressCase{.name = "TwoUnitsTypeOne",
                     .imageSize = 32748,
                     .typeOne = true,
                     .blockSizes = {16374, 16374},
                     .values = {50, 100}},
        // One unit by the count but two blocks: 100 comes only with the
        // block that completes the image.
        ProgressCase{.name = "OneUnitInTwoBlocks",
                     .imageSize = 16375,
                     .typeOne = true,
                     .blockSizes = {16374, 1},
                     .values = {99, 100}},
        ProgressCase{.name = "OneByte", .imageSize = 1, .typeOne = true, .blockSizes = {1}, .values = {100}}),
    korvane::testing::RowName());

TEST_F(UpdateGateway, RequestBytesWithPreamble) {
  OpenGateway(true);
  Run(32748);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  // 32,748 = 0x7FEC; sum 10 + 13 + EC + 7F = 0x18E.
  EXPECT_EQ(requests[0], (std::vector<uint8_t>{0, 0, 0, 0, 0x0D, 0x00, 0x10, 0x13, 0xEC, 0x7F, 0x00, 0x00, 0x8E}));
  const std::vector<uint8_t> bytes = ImageBytes(32748);
  for (int block = 0; block < 2; ++block) {
    const std::vector<uint8_t> data(bytes.begin() + block * 16374, bytes.begin() + (block + 1) * 16374);
    ASSERT_EQ(requests[1 + block].size(), 16384u);
    EXPECT_EQ(requests[1 + block][4], 0x00);
    EXPECT_EQ(requests[1 + block][5], 0x40) << "length field 0x4000";
    EXPECT_EQ(requests[1 + block], DataBlockRequest(data, true));
  }
  EXPECT_EQ(requests[3], (std::vector<uint8_t>{0, 0, 0, 0, 0x09, 0x00, 0x61, 0x01, 0x62}));
}

TEST_F(UpdateGateway, RequestBytesWithoutPreamble) {
  OpenGateway(false);
  Run(16385);
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 4u);
  // 16,385 = 0x4001; sum 10 + 13 + 01 + 40 = 0x64.
  EXPECT_EQ(requests[0], (std::vector<uint8_t>{0x09, 0x00, 0x10, 0x13, 0x01, 0x40, 0x00, 0x00, 0x64}));
  const std::vector<uint8_t> bytes = ImageBytes(16385);
  EXPECT_EQ(requests[1].size(), 16384u);
  EXPECT_EQ(requests[1], DataBlockRequest({bytes.begin(), bytes.begin() + 16378}, false));
  EXPECT_EQ(requests[2], DataBlockRequest({bytes.begin() + 16378, bytes.end()}, false));
  EXPECT_EQ(requests[2][0], 13) << "7 data bytes + 6";
  EXPECT_EQ(requests[3], (std::vector<uint8_t>{0x05, 0x00, 0x61, 0x01, 0x62}));
}

TEST_F(UpdateGateway, CompleteUpdateReopensTheDeviceAsItComesBackAndStartsIt) {
  auto gateway = OpenGateway(true);
  const std::string oldPath = bus.InterfacePath(deviceId);
  Run(40000);
  EXPECT_NE(bus.InterfacePath(deviceId), oldPath) << "the device came back under a new path";
  EXPECT_STREQ(Slot0().devicePath, bus.InterfacePath(deviceId).c_str()) << "slot 0 holds the device as it came back";
  EXPECT_TRUE(SlotIsOpen(Slot0()));
  gateway->WithState([](auto& s) {
    EXPECT_EQ(s.bootloader.restarts, 1u);
    EXPECT_EQ(s.bootloader.startRequestsAfterRestart, 1u) << "the start request went to the restarted device";
    EXPECT_EQ(s.bootloader.startRequests, 1u);
  });
  EXPECT_EQ(Library().deviceList.count, 1) << "the device list was refreshed";
}

// The completing block's answer, and when the start request went out.
struct RestartTimes {
  uint64_t completed = 0;
  std::vector<uint64_t> starts;
};

struct OffBusCase {
  const char* name;
  uint32_t offBusMs;
  bool returns;
  uint64_t earliestStart;  // after the completing block, ms
  uint64_t latestStart;
  uint32_t lingerMs = 0;  // on the bus after its last answer, before it leaves
};
KORVANE_PRINT_ROW_AS_NAME(OffBusCase)

class UpdateGatewayOffBusFixture : public UpdateGateway {
 protected:
  RestartTimes Times() {
    RestartTimes times;
    for (const auto& record : bus.Records()) {
      if (record.kind != sim::RecordKind::Write || record.endpoint != kRequestPipe ||
          record.outcome != sim::TransferOutcome::Completed || record.bytes.size() < 8) {
        continue;
      }
      if (record.bytes[6] == 0x13) times.completed = record.endMs;
      if (record.bytes[6] == 0x61) times.starts.push_back(record.startMs);
    }
    return times;
  }
};

class UpdateGatewayOffBus : public UpdateGatewayOffBusFixture, public ::testing::WithParamInterface<OffBusCase> {};

// The device restarts after its last block and stays away for a while; the
// worker looks for it every 100 ms for up to 10 s and starts it once back.
TEST_P(UpdateGatewayOffBus, StartRequestGoesToTheDeviceThatCameBack) {
  const OffBusCase& c = GetParam();
  auto gateway = OpenGateway(true);
  gateway->WithState([&](auto& s) {
    s.bootloader.offBusMs = c.offBusMs;
    s.bootloader.lingerMs = c.lingerMs;
  });
  const std::string oldPath = bus.InterfacePath(deviceId);
  Run(40000);
  EXPECT_EQ(ReadText(LogPath()), Head(40000) + Filled("40000 bytes") + "Transfered data\r\n" +
                                     "Firmware update is finished successfully.\r\n");
  const RestartTimes times = Times();
  if (c.returns) {
    ASSERT_EQ(times.starts.size(), 1u);
    EXPECT_GE(times.starts[0] - times.completed, c.earliestStart);
    EXPECT_LE(times.starts[0] - times.completed, c.latestStart);
    EXPECT_STREQ(Slot0().devicePath, bus.InterfacePath(deviceId).c_str());
    EXPECT_STRNE(Slot0().devicePath, oldPath.c_str());
    EXPECT_EQ(Library().deviceList.count, 1);
    gateway->WithState([](auto& s) {
      EXPECT_EQ(s.bootloader.restarts, 1u);
      EXPECT_EQ(s.bootloader.startRequestsAfterRestart, 1u);
    });
  } else {
    EXPECT_TRUE(times.starts.empty()) << "no device to start";
    EXPECT_FALSE(SlotIsOpen(Slot0())) << "nothing left open";
    EXPECT_EQ(Library().deviceList.count, 0);
    EXPECT_GE(bus.NowMs() - times.completed, c.earliestStart);
    EXPECT_LE(bus.NowMs() - times.completed, c.latestStart);
  }
}

INSTANTIATE_TEST_SUITE_P(
    UpdateGatewayTables, UpdateGatewayOffBus,
    ::testing::Values(
        OffBusCase{.name = "BackAtOnce", .offBusMs = 0, .returns = true, .earliestStart = 0, .latestStart = 0},
        OffBusCase{.name = "Away1ms", .offBusMs = 1, .returns = true, .earliestStart = 100, .latestStart = 101},
        OffBusCase{.name = "Away300ms", .offBusMs = 300, .returns = true, .earliestStart = 300, .latestStart = 401},
        OffBusCase{.name = "Away3000ms", .offBusMs = 3000, .returns = true, .earliestStart = 3000, .latestStart = 3101},
        // It lingers, then is away 300 ms. The worker looks every 10 ms
        // whether it has gone, then every 100 ms whether it is back.
        OffBusCase{.name = "Lingers1msAway300ms",
                   .offBusMs = 300,
                   .returns = true,
                   .earliestStart = 301,
                   .latestStart = 311,
                   .lingerMs = 1},
        OffBusCase{.name = "Lingers30msAway300ms",
                   .offBusMs = 300,
                   .returns = true,
                   .earliestStart = 330,
                   .latestStart = 341,
                   .lingerMs = 30},
        OffBusCase{.name = "Lingers250msAway300ms",
                   .offBusMs = 300,
                   .returns = true,
                   .earliestStart = 550,
                   .latestStart = 561,
                   .lingerMs = 250},
        OffBusCase{.name = "Lingers250msBackAtOnce",
                   .offBusMs = 0,
                   .returns = true,
                   .earliestStart = 250,
                   .latestStart = 261,
                   .lingerMs = 250},
        // Away for an hour: the worker gives up after 10 s.
        OffBusCase{
            .name = "NeverBack", .offBusMs = 3600000, .returns = false, .earliestStart = 10000, .latestStart = 10101}),
    korvane::testing::RowName());

// A device found at once may still be the one leaving (a host that has not
// yet seen it go): its start request fails, and the worker looks again.
TEST_F(UpdateGatewayOffBusFixture, FailedStartRequestIsSentAgainToTheDeviceFoundNext) {
  auto gateway = OpenGateway(true);
  // Prepare and three blocks, then the first start request fails.
  bus.InjectFault(kRequestPipe, 4, sim::Fault{.kind = sim::FaultKind::StartFailsDeviceGone});
  Run(40000);
  const RestartTimes times = Times();
  ASSERT_EQ(times.starts.size(), 1u);
  EXPECT_EQ(times.starts[0] - times.completed, 100u) << "one rescan interval later";
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.startRequestsAfterRestart; }), 1u);
  EXPECT_TRUE(SlotIsOpen(Slot0()));
}

// A device that stays on the bus is given up on after 2 s: it gets the
// start request then, and the log and progress are as for any success.
TEST_F(UpdateGatewayOffBusFixture, ADeviceThatNeverLeavesGetsTheRequestAtTheEndOfTheWait) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.lingerMs = 3600000; });
  const std::string path = bus.InterfacePath(deviceId);
  Run(40000);
  EXPECT_EQ(Progress(), (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(ReadText(LogPath()), Head(40000) + Filled("40000 bytes") + "Transfered data\r\n" +
                                     "Firmware update is finished successfully.\r\n");
  const RestartTimes times = Times();
  ASSERT_EQ(times.starts.size(), 1u);
  EXPECT_GE(times.starts[0] - times.completed, 2000u);
  EXPECT_LE(times.starts[0] - times.completed, 2001u);
  EXPECT_STREQ(Slot0().devicePath, path.c_str()) << "the same device, opened again";
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.startRequests; }), 1u);
}

// A gateway bootloader may come back under the family's other product id:
// it is the device the procedure updated, and gets the start request
// (without the preamble, which only type 1 takes).
TEST_F(UpdateGateway, GatewayBackUnderTheFamilysOtherProductIdGetsTheStartRequest) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.offBusMs = 3600000; });
  auto other = std::make_shared<sim::ZentGateway>(sim::ZentGateway::Variant::Other);
  OnProgress([&](int percent) {
    if (percent == 100) Attach(kOtherGatewayProductId, other);
  });
  Run(40000);
  EXPECT_EQ(other->WithState([](auto& s) { return s.bootloader.startRequests; }), 1u);
  EXPECT_EQ(Slot0().deviceType, static_cast<uint8_t>(DeviceType::Type5));
}

TEST_F(UpdateGateway, DeviceOfAnotherTypeInItsPlaceGetsNoStartRequest) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.offBusMs = 1000; });
  // A logger is plugged in while the gateway is away.
  auto logger = std::make_shared<sim::ScriptedModel>();
  OnProgress([&](int percent) {
    if (percent == 100) Attach(kLoggerProductId, logger);
  });
  Run(40000);
  EXPECT_TRUE(logger->Received().empty()) << "nothing was sent to the logger";
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.startRequests; }), 0u);
  EXPECT_EQ(Slot0().deviceType, static_cast<uint8_t>(DeviceType::Type2)) << "the logger took slot 0";
}

// With transfers taking their link time, the answer to the completing block
// is still on its way when the device has finished with it; the device
// restarts only once the answer has left it. Which of the earlier queries
// come first decides how the link time falls, so all of them run here.
TEST_F(UpdateGateway, CompleteUpdateOnATimedLinkAfterQueries) {
  auto gateway = OpenGateway(true);
  bus.SetLinkTiming(true);
  uint8_t info[32];
  char version[14];
  uint8_t configuration[26];
  ASSERT_EQ(ZentGetDescriptorInfo(0, info), 0);
  ASSERT_EQ(GetFirmwareVersion(version), 0);
  ASSERT_EQ(GetConfigurationInfo(configuration), 0);
  ASSERT_EQ(ZentGetFirstLogFile(0, 40000, (Folder() / "log.bin").string().c_str()), 0);
  Run(100000);
  EXPECT_EQ(Progress(), (std::vector<int>{14, 28, 42, 56, 70, 84, 100}));
  EXPECT_EQ(ReadText(LogPath()), Head(100000) + Filled("100000 bytes") + "Transfered data\r\n" +
                                     "Firmware update is finished successfully.\r\n");
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.startRequestsAfterRestart; }), 1u);
}

// While the job is held, a readiness check that finds the device unusable
// reports 0 but leaves the device table alone: the worker's handles stay.
TEST_F(UpdateGateway, FailedReadinessCheckDuringTheJobLeavesTheWorkersDevice) {
  OpenGateway(true);
  std::vector<int> readiness;
  OnProgress([&](int percent) {
    if (percent != 28) return;
    bus.SetFailures(deviceId, sim::DeviceFailures{.speedQuery = true});
    readiness.push_back(::DeviceIsReady());
    bus.SetFailures(deviceId, sim::DeviceFailures{});
  });
  Run(100000);
  EXPECT_EQ(readiness, std::vector<int>{0});
  EXPECT_EQ(Progress(), (std::vector<int>{14, 28, 42, 56, 70, 84, 100}));
  EXPECT_EQ(ReadText(LogPath()), Head(100000) + Filled("100000 bytes") + "Transfered data\r\n" +
                                     "Firmware update is finished successfully.\r\n");
}

// While the worker waits for the device to come back, slot 0 is free; a
// caller polling the readiness check meanwhile neither scans nor opens a
// device: the table is the worker's until the job has ended.
TEST_F(UpdateGateway, ReadinessCheckWhileTheWorkerWaitsForTheDeviceDoesNotScan) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.offBusMs = 3600000; });
  auto logger = std::make_shared<sim::ScriptedModel>();
  std::vector<int> readiness;
  int connected = -1;
  bool openAfterwards = true;
  // Called once the wait has ended without a device, slot 0 free and the
  // job still held; a logger has just been plugged in.
  OnDeviceList([&] {
    Attach(kLoggerProductId, logger);
    readiness.push_back(::DeviceIsReady());
    DeviceListEntry record;
    connected = GetConnected(&record);
    openAfterwards = SlotIsOpen(Slot0());
  });
  Run(40000);
  EXPECT_EQ(readiness, std::vector<int>{0});
  EXPECT_EQ(connected, KORVANE_NO_DEVICE);
  EXPECT_FALSE(openAfterwards) << "slot 0 is left to the worker";
  EXPECT_NE(::DeviceIsReady(), 0) << "once the job has ended, the check finds the logger";
}

// Each line is in the file as soon as it is written: a host that dies
// during the transfer leaves a log that shows the job had started.
TEST_F(UpdateGateway, LogLinesReachTheFileWhileTheJobRuns) {
  OpenGateway(true);
  std::string duringTheTransfer;
  OnProgress([&](int percent) {
    if (percent == 14) duringTheTransfer = ReadText(LogPath());
  });
  Run(100000);
  EXPECT_EQ(duringTheTransfer, Head(100000));
}

#ifndef _WIN32
// A log that stops taking lines after it was opened (a full disk) does not
// stop the job; once the file takes lines again, the log ends with a note
// that lines are missing.
TEST_F(UpdateGateway, LinesThatCouldNotBeWrittenAreNotedAtTheEnd) {
  OpenGateway(true);
  const auto imagePath = WriteImage(100000);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit full = unlimited;
  full.rlim_cur = 0;  // no file may grow: the log's first lines are lost
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  OnProgress([&](int percent) {
    if (percent == 14) setrlimit(RLIMIT_FSIZE, &unlimited);
  });
  const ::StatusCode started = UpdateFirmware(imagePath.string().c_str(), LogPath().string().c_str());
  WaitForJob();
  setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_EQ(started, 0);
  EXPECT_EQ(Progress().back(), 100);
  EXPECT_EQ(ReadText(LogPath()), Filled("100000 bytes") + "Transfered data\r\n" +
                                     "Firmware update is finished successfully.\r\n" +
                                     "Log incomplete: some lines could not be written.\r\n");
}
#endif

TEST_F(UpdateGateway, RefusedBlockIsLoggedAndTheDeviceStaysOpen) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.refuseBlock = 2; });
  const std::string path = bus.InterfacePath(deviceId);
  Run(100000);
  EXPECT_EQ(Progress(), (std::vector<int>{14, 28}));
  EXPECT_EQ(ReadText(LogPath()), Head(100000) + "Block 2 bytes    16374  CRC - Failed\r\n" +
                                     Filled("32748 bytes") + "Transfered data\r\n" +
                                     "Firmware update is not finished successfuly.\r\n");
  EXPECT_EQ(Requests().size(), 4u) << "prepare and three blocks; no start request";
  EXPECT_STREQ(Slot0().devicePath, path.c_str());
  EXPECT_TRUE(SlotIsOpen(Slot0()));
}

TEST_F(UpdateGateway, RefusedLastBlockIsNoSuccessEvenWhenTheCountSaidOneBlock) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.refuseBlock = 1; });
  Run(16375);
  EXPECT_EQ(Progress(), (std::vector<int>{99}));
  EXPECT_EQ(ReadText(LogPath()), Head(16375) + "Block 1 bytes    1  CRC - Failed\r\n" + Filled("16374 bytes") +
                                     "Transfered data\r\n" + "Firmware update is not finished successfuly.\r\n");
  EXPECT_EQ(gateway->WithState([](auto& s) { return s.bootloader.startRequests; }), 0u);
}

TEST_F(UpdateGateway, FailedPreparationEndsTheJobAfterItsLine) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.refusePrepare = true; });
  Run(100000);
  EXPECT_TRUE(Progress().empty());
  EXPECT_EQ(ReadText(LogPath()), Head(100000) + "Reprogramming  preparation - Failed\r\n");
  EXPECT_EQ(Requests().size(), 1u) << "only the prepare request";
  EXPECT_TRUE(SlotIsOpen(Slot0()));
}

TEST_F(UpdateGateway, SilentDeviceFailsThePreparationAfterTheReadTimeOut) {
  auto gateway = OpenGateway(true);
  gateway->WithState([](auto& s) { s.bootloader.silent = true; });
  const uint64_t start = bus.NowMs();
  Run(1000);
  EXPECT_EQ(ReadText(LogPath()), Head(1000) + "Reprogramming  preparation - Failed\r\n");
  EXPECT_GE(bus.NowMs() - start, 5000u) << "the read waited its 5,000 ms";
}

TEST_F(UpdateGateway, HostOutOfMemoryLeavesTheTimeOutOfTheStartLine) {
  image = WriteImage(1000).string();
  timeText = "\n";
  bus.SetOutOfMemory(true);
  ASSERT_EQ(UpdateFirmware(image.c_str(), LogPath().string().c_str()), 0);
  WaitForJob();
  EXPECT_EQ(ReadText(LogPath()), Head(1000) + "Reprogramming  preparation - Failed\r\n");
}

TEST_F(UpdateGateway, NoDeviceFailsThePreparation) {
  Run(1000);
  EXPECT_EQ(ReadText(LogPath()), Head(1000) + "Reprogramming  preparation - Failed\r\n");
  EXPECT_TRUE(Progress().empty());
}

TEST_F(UpdateGateway, LogIsAppended) {
  OpenGateway(true);
  Run(1000);
  const std::string first = ReadText(LogPath());
  Run(1000);
  EXPECT_EQ(ReadText(LogPath()), first + first);
}

}  // namespace
}  // namespace korvane::testing
