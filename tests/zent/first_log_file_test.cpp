// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvane.h"
#include "support/case_names.h"
#include "zent_gateway_fixture.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using sim::ZentGateway;

// Downloads a log file from a simulated gateway through the public C call, then compares three
// things: the returned status, the file left on disk, and the traffic the device saw. A download
// is a request (command 0x0F) with a 6-byte answer, data reads of up to 16,384 bytes, and a check
// (command 0x05) with an 8-byte answer. Tests that need a failure set it in the gateway's state or
// on the bus after opening and before the call. The output path belongs to the fixture, which
// gives each test its own.
std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> LogData(uint32_t first, uint32_t count) {
  std::vector<uint8_t> data(count);
  for (uint32_t i = 0; i < count; ++i) data[i] = ZentGateway::LogFileByte(first, i);
  return data;
}

class FirstLogFileTest : public testing::ZentGatewayFixture {
 protected:
  // The base fixture is set up first and torn down last. Removing a file left by an earlier,
  // interrupted run matters because several tests assert that no file was created.
  void SetUp() override {
    ZentGatewayFixture::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("zent_") + test->name() + ".bin";
    // WritesTheDataAndChecksIt/Empty, for example, becomes
    // zent_WritesTheDataAndChecksIt_Empty.bin; with the slash kept, the name would point into a
    // folder that does not exist.
    for (char& c : name) {
      if (c == '/') c = '_';  // parameterised names hold a slash
    }
    path = fs::path(::testing::TempDir()) / name;
    pathText = path.string();
    fs::remove(path);
  }
  void TearDown() override {
    fs::remove(path);
    ZentGatewayFixture::TearDown();
  }
  // Commands the device accepted, in order.
  std::vector<uint8_t> Commands(ZentGateway& gateway) {
    return gateway.WithState([](auto& s) { return s.traffic.commands; });
  }

  fs::path path;
  std::string pathText;
};

TEST_F(FirstLogFileTest, NullPathGives2EvenWithoutADevice) {
  EXPECT_EQ(::ZentGetFirstLogFile(0, 100, nullptr), KORVANE_PATH_MISSING);
  OpenGateway();
  EXPECT_EQ(::ZentGetFirstLogFile(0, 100, nullptr), KORVANE_PATH_MISSING);
  // The path is judged before anything is sent, so the refusal leaves no data on its way from the
  // device.
  EXPECT_TRUE(bus.Records().empty());
}

TEST_F(FirstLogFileTest, WithoutADeviceGives7AndCreatesNoFile) {
  EXPECT_EQ(::ZentGetFirstLogFile(0, 100, pathText.c_str()), KORVANE_NO_DEVICE);
  EXPECT_FALSE(fs::exists(path));
}

struct Download {
  const char* name;
  uint32_t size;
  // Response reads: request answer, data, check. Data is read in whole
  // packets (a last piece of 7,232 bytes in 7,680), so that the rest of a
  // longer piece is not left for the check's answer.
  std::vector<uint32_t> reads;
};
KORVANE_PRINT_ROW_AS_NAME(Download)

class FirstLogFileSizes : public FirstLogFileTest, public ::testing::WithParamInterface<Download> {};

// The read sizes pin how a download is split: 40000 is two pieces of 16,384 and a rest of 7,232,
// which takes 15 packets of 512 bytes, so 7,680. One byte still asks for 512, 32768 leaves no rest
// to read, and size 0 goes straight from the answer to the check.
TEST_P(FirstLogFileSizes, WritesTheDataAndChecksIt) {
  auto gateway = OpenGateway();
  const uint32_t size = GetParam().size;
  ASSERT_EQ(::ZentGetFirstLogFile(0x100, size, pathText.c_str()), KORVANE_SUCCESS);
  EXPECT_EQ(FileBytes(path), LogData(0x100, size));
  EXPECT_EQ(ResponseReads(), GetParam().reads);
  EXPECT_EQ(Commands(*gateway), (std::vector<uint8_t>{0x0F, 0x05}));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FirstLogFileSizes,
    ::testing::Values(Download{.name = "Empty", .size = 0, .reads = {6, 8}},
                      Download{.name = "OneByte", .size = 1, .reads = {6, 512, 8}},
                      Download{.name = "TwoFullReads", .size = 32768, .reads = {6, 16384, 16384, 8}},
                      Download{.name = "ThreeReads", .size = 40000, .reads = {6, 16384, 16384, 7680, 8}}),
    korvane::testing::RowName());

// In the 17-byte request the arguments fill bytes 8 to 15, after a 4-byte preamble, 2 bytes of
// length and 2 of command; the last byte is the checksum. 40000 is 0x9C40.
TEST_F(FirstLogFileTest, RequestCarriesItsArgumentsMostSignificantByteFirst) {
  OpenGateway();
  ASSERT_EQ(::ZentGetFirstLogFile(0x00000100, 40000, pathText.c_str()), KORVANE_SUCCESS);
  const auto request = bus.Writes(0x02).front();
  ASSERT_EQ(request.size(), 17u);
  EXPECT_EQ(std::vector<uint8_t>(request.begin() + 8, request.begin() + 16),
            (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x9C, 0x40}));
}

// The old file is longer than the download, so without truncation 49,900 old bytes would follow
// the 100 new ones.
TEST_F(FirstLogFileTest, ExistingFileIsReplaced) {
  std::ofstream(path, std::ios::binary) << std::string(50000, 'x');
  OpenGateway();
  ASSERT_EQ(::ZentGetFirstLogFile(3, 100, pathText.c_str()), KORVANE_SUCCESS);
  EXPECT_EQ(FileBytes(path), LogData(3, 100));
}

// The device's own status byte is passed through unchanged. The file is created after the request
// has been accepted, and a refusal ends the call after the 6-byte answer.
TEST_F(FirstLogFileTest, RefusedRequestGivesTheStatusAndCreatesNoFile) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.refusals[0x0F] = 0x33; });
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, pathText.c_str()), 0x33);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(ResponseReads(), std::vector<uint32_t>{6});
}

TEST_F(FirstLogFileTest, UnansweredRequestGives6AndCreatesNoFile) {
  OpenScripted(testing::kGatewayProductId);
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, pathText.c_str()), KORVANE_NO_ANSWER);
  EXPECT_FALSE(fs::exists(path));
}

// The device has been asked for the data: it is read and dropped, so the
// next command gets its own answer, whether the device sends as it is read
// or all at once.
class UnopenablePath : public FirstLogFileTest, public ::testing::WithParamInterface<bool> {};

// The reads match those of a good download without the 8-byte check. The log count that follows is
// the real proof: data left unread would be taken for its answer.
TEST_P(UnopenablePath, Gives10AfterReadingTheAnnouncedData) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.logFileAtOnce = GetParam(); });
  const std::string inMissingFolder = (fs::path(::testing::TempDir()) / "no_such_folder" / "log.bin").string();
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, inMissingFolder.c_str()), KORVANE_OUTPUT_FILE_FAILED);
  EXPECT_EQ(ResponseReads(), (std::vector<uint32_t>{6, 16384, 16384, 7680}));
  EXPECT_EQ(Commands(*gateway), std::vector<uint8_t>{0x0F}) << "no check exchange";
  uint16_t count1 = 0, count2 = 0;
  ASSERT_EQ(::ZentGetLogCount(&count1, &count2), KORVANE_SUCCESS);
  EXPECT_EQ(count1, 0x0012);
  EXPECT_EQ(count2, 0x0134);
}

INSTANTIATE_TEST_SUITE_P(Devices, UnopenablePath, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return std::string(row.param ? "SendsAtOnce" : "SendsAsRead");
                         });

// Pieces count from 0, so the first one arrives and the second times out. Exactly 5000 ms means
// that reading stops there; waiting for the remainder as well would add another time-out. The
// status stays that of the file, not of the silent device.
TEST_F(FirstLogFileTest, UnopenablePathWithASilentDeviceGives10AfterOneReadTimeOut) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.silentDataPiece = 1; });
  const std::string inMissingFolder = (fs::path(::testing::TempDir()) / "no_such_folder" / "log.bin").string();
  const uint64_t start = bus.NowMs();
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, inMissingFolder.c_str()), KORVANE_OUTPUT_FILE_FAILED);
  EXPECT_EQ(bus.NowMs() - start, 5000u);
}

// A failed check does not undo the download: the complete file stays for the caller to judge.
TEST_F(FirstLogFileTest, WrongCheckValueGives9AndKeepsTheFile) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.wrongCheckValue = true; });
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, pathText.c_str()), KORVANE_CHECKSUM_MISMATCH);
  EXPECT_EQ(FileBytes(path), LogData(0, 40000));
}

// The check comes after the data has been written, so its refusal changes the status and not the
// file.
TEST_F(FirstLogFileTest, RefusedCheckGivesItsStatus) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.refusals[0x05] = 0x44; });
  EXPECT_EQ(::ZentGetFirstLogFile(0, 20000, pathText.c_str()), 0x44);
  EXPECT_EQ(FileBytes(path), LogData(0, 20000));
}

TEST_F(FirstLogFileTest, SilentDataReadGives6KeepsWhatArrivedAndSkipsTheCheck) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.silentDataPiece = 1; });
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, pathText.c_str()), KORVANE_NO_ANSWER);
  EXPECT_EQ(FileBytes(path), LogData(0, 16384));
  EXPECT_EQ(ResponseReads(), (std::vector<uint32_t>{6, 16384, 16384})) << "no remainder read after the failure";
  EXPECT_EQ(Commands(*gateway), std::vector<uint8_t>{0x0F});
}

// Piece 2 is the 7,232-byte rest, so the two full pieces before it, 32,768 bytes, are in the file.
TEST_F(FirstLogFileTest, SilentRemainderReadGives6) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) { s.behaviour.silentDataPiece = 2; });
  EXPECT_EQ(::ZentGetFirstLogFile(0, 40000, pathText.c_str()), KORVANE_NO_ANSWER);
  EXPECT_EQ(FileBytes(path).size(), 32768u);
  EXPECT_EQ(Commands(*gateway), std::vector<uint8_t>{0x0F});
}

// Unlike a silent read, a short one does not stop the reading: the first read ends after 1000
// bytes, the second brings a full 16,384 that continue from there, and the file holds 17,384. The
// missing bytes show in the status.
TEST_F(FirstLogFileTest, ShortDataReadGives6WithoutACheck) {
  auto gateway = OpenGateway();
  gateway->WithState([](auto& s) {
    s.behaviour.shortDataPiece = 0;
    s.behaviour.shortDataLength = 1000;
  });
  EXPECT_EQ(::ZentGetFirstLogFile(0, 32768, pathText.c_str()), KORVANE_NO_ANSWER);
  EXPECT_EQ(FileBytes(path), LogData(0, 1000 + 16384)) << "every byte that arrived is in the file";
  EXPECT_EQ(Commands(*gateway), std::vector<uint8_t>{0x0F});
}

// Read 2 on endpoint 0x82 is the second data read because the 6-byte answer is read 0. Bytes that
// come in as the read is being aborted count as received, so the download goes on to its check and
// succeeds.
TEST_F(FirstLogFileTest, DataArrivingJustBeforeTheAbortIsKept) {
  OpenGateway();
  // The second data read lands only when its time-out aborts it.
  bus.InjectFault(0x82, 2, sim::Fault{.kind = sim::FaultKind::LandsAtAbort});
  EXPECT_EQ(::ZentGetFirstLogFile(0, 32768, pathText.c_str()), KORVANE_SUCCESS);
  EXPECT_EQ(FileBytes(path), LogData(0, 32768));
}

}  // namespace
}  // namespace korvane
