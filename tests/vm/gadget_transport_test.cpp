// SPDX-License-Identifier: MIT
// The gadget as a USB device, seen through plain libusb: what the host's
// USB stack enumerates, and that request frames reach the model whole and
// its answers come back, at the link speed of this boot.
#include <gtest/gtest.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../support/case_names.h"
#include "gadget_process.h"
#include "mx_answer.h"
#include "mx_wire.h"
#include "raw_usb.h"
#include "vm_devices.h"

namespace korvane::vm {
namespace {

// Sends hand-built request frames to the gadget over endpoint 0x02 and checks the answers read
// from 0x82. The two logger fixtures keep one gadget running for a whole suite and open the device
// anew for each test, while the silent and unplug tests start their own. The traced fixture also
// compares the transfer lengths the gadget recorded, which shows whether a frame arrived in one
// piece. Frame lengths derive from the packet size of the link, so the same cases probe packet
// boundaries at both speeds.
uint16_t PacketSize() { return HighSpeedLink() ? 512 : 64; }

using sim::MxFrame;

void PutLe(std::vector<uint8_t>& bytes, uint32_t value, int count) {
  // Lowest byte first: 4096 in four bytes becomes 00 10 00 00.
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The configuration transfer's start frame (code 11): the total, then the
// configuration's 16-byte GUID.
std::vector<uint8_t> ConfigurationStart(uint8_t sequence, uint32_t total) {
  std::vector<uint8_t> payload;
  PutLe(payload, total, 4);
  for (int i = 0; i < 16; ++i) payload.push_back(0xA5);
  return MxFrame(sequence, 11, payload);
}

// A configuration block frame (code 12) of `frameLength` bytes in all: the
// offset, the block's length, the block.
std::vector<uint8_t> ConfigurationBlock(uint8_t sequence, uint32_t offset, std::size_t frameLength) {
  // The 12 bytes are 6 of framing, 4 of offset and 2 of length, so a 512-byte frame carries a
  // 500-byte block. frameLength must be at least 12, or the unsigned subtraction wraps.
  const std::size_t blockLength = frameLength - 12;
  std::vector<uint8_t> payload;
  PutLe(payload, offset, 4);
  PutLe(payload, static_cast<uint32_t>(blockLength), 2);
  // The pattern runs 1, 8, 15 and so on, so neighbouring bytes differ; it repeats after 256 bytes.
  for (std::size_t i = 0; i < blockLength; ++i) payload.push_back(static_cast<uint8_t>(i * 7 + 1));
  return MxFrame(sequence, 12, payload);
}

// Reads at most one packet, which is enough for the short answers expected here. A failed or
// timed-out read gives an empty vector, so callers need only look at the size.
std::vector<uint8_t> ReadAnswer(RawUsbDevice& device, unsigned timeoutMs = 2000) {
  std::vector<uint8_t> answer(PacketSize());
  const int length = device.Read(0x82, answer.data(), static_cast<int>(answer.size()), timeoutMs);
  answer.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
  return answer;
}

class GadgetLogger : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gadget_ = new GadgetProcess;
    ASSERT_TRUE(gadget_->Start("logger", ProductIdOf("logger")));
  }
  static void TearDownTestSuite() {
    // The destructor stops the gadget and waits for the unplug, so the next suite does not meet
    // this device.
    delete gadget_;
    gadget_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(device_.Open(ProductIdOf("logger"))); }

  static GadgetProcess* gadget_;
  RawUsbDevice device_;
};

GadgetProcess* GadgetLogger::gadget_ = nullptr;

TEST_F(GadgetLogger, EnumeratesWithTheFamilysIdsAndFourBulkEndpoints) {
  const RawDescription description = device_.Describe();
  EXPECT_EQ(description.vendorId, 0x16D0);
  EXPECT_EQ(description.productId, ProductIdOf("logger"));
  EXPECT_EQ(description.speed, HighSpeedLink() ? LIBUSB_SPEED_HIGH : LIBUSB_SPEED_FULL);
  EXPECT_EQ(description.interfaceCount, 1);
  EXPECT_EQ(description.interfaceClass, 0xFF);
  ASSERT_EQ(description.endpoints.size(), 4u);
  const uint8_t addresses[] = {0x02, 0x82, 0x03, 0x83};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(description.endpoints[i].address, addresses[i]);
    // The low two bits of the attributes hold the transfer type.
    EXPECT_EQ(description.endpoints[i].attributes & 0x03, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(description.endpoints[i].maxPacket, PacketSize());
  }
}

TEST_F(GadgetLogger, AnswersEachRequestWithItsSequenceByte) {
  // Both ends of the byte's range and 0x7F, the last value before the top bit is set.
  for (uint8_t sequence : {0x00, 0x01, 0x7F, 0xFF}) {
    const std::vector<uint8_t> request = MxFrame(sequence, 0x02);
    ASSERT_EQ(device_.Write(0x02, request.data(), static_cast<int>(request.size()), 2000), 6);
    ExpectAnswer(ReadAnswer(device_), sequence, 0x02);
  }
}

TEST_F(GadgetLogger, AnswersTwoRequestsSentBeforeEitherAnswerIsRead) {
  const std::vector<uint8_t> first = MxFrame(10, 0x02);
  const std::vector<uint8_t> second = MxFrame(11, 0x02);
  ASSERT_EQ(device_.Write(0x02, first.data(), 6, 2000), 6);
  // Both requests are under way before the first read; the answers must then come in the order of
  // the requests, told apart by their sequence bytes.
  ASSERT_EQ(device_.Write(0x02, second.data(), 6, 2000), 6);
  ExpectAnswer(ReadAnswer(device_), 10, 0x02);
  ExpectAnswer(ReadAnswer(device_), 11, 0x02);
}

// The logger acknowledges a configuration block with the count of bytes
// received so far: 8 bytes, the code, that count, sum.
void ExpectAcknowledged(const std::vector<uint8_t>& answer, uint8_t sequence, uint8_t code, uint16_t count) {
  ExpectAnswer(answer, sequence, code);
  ASSERT_EQ(answer.size(), 8u);
  // The count is little-endian: 500 arrives as F4 01, which gives 0xF4 | 0x01 << 8.
  EXPECT_EQ(answer[5] | (answer[6] << 8), count);
}

// The gadget's model and its trace of the transfers it handed over.
class GadgetTracedLogger : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gadget_ = new GadgetProcess;
    ASSERT_TRUE(gadget_->Start("logger", ProductIdOf("logger"), {"--trace", kTrace}));
  }
  static void TearDownTestSuite() {
    delete gadget_;
    gadget_ = nullptr;
    unlink(kTrace);
  }
  void SetUp() override {
    // One gadget serves the whole suite, so without this the trace would still hold earlier tests'
    // transfers and the exact comparisons would fail. truncate does not create a file, so the
    // trace must exist by now.
    ASSERT_EQ(truncate(kTrace, 0), 0);  // the gadget appends to it
    ASSERT_TRUE(device_.Open(ProductIdOf("logger")));
  }
  void Send(const std::vector<uint8_t>& frame) {
    ASSERT_EQ(device_.Write(0x02, frame.data(), static_cast<int>(frame.size()), 2000),
              static_cast<int>(frame.size()));
  }

  static constexpr const char* kTrace = "/tmp/gadget-transport-trace.txt";
  static GadgetProcess* gadget_;
  RawUsbDevice device_;
};

GadgetProcess* GadgetTracedLogger::gadget_ = nullptr;

// A frame longer than a packet reaches the model as one transfer, also one
// of whole packets that no short packet ends (libusb sends no zero-length
// packet after it).
struct FrameLength {
  const char* name;
  int packets;
  // Bytes added to the whole packets, or taken off if negative: one packet and -1 make 511 bytes
  // at high speed and 63 at full speed.
  int extra;
};
KORVANE_PRINT_ROW_AS_NAME(FrameLength)

class GadgetFrameLength : public GadgetTracedLogger, public ::testing::WithParamInterface<FrameLength> {};

TEST_P(GadgetFrameLength, DeliversTheFrameWholeToTheModel) {
  const std::size_t length = static_cast<std::size_t>(GetParam().packets * PacketSize() + GetParam().extra);
  const std::vector<uint8_t> block = ConfigurationBlock(0x42, 0, length);
  ASSERT_EQ(block.size(), length);
  // The announced total is larger than any block sent here; the longest frame, 4 * 512 + 7 = 2055
  // bytes, carries 2043.
  Send(ConfigurationStart(0x41, 4096));
  // The start frame brings no configuration bytes, so the count is still 0.
  ExpectAcknowledged(ReadAnswer(device_), 0x41, 11, 0);
  Send(block);
  ExpectAcknowledged(ReadAnswer(device_), 0x42, 12, static_cast<uint16_t>(length - 12));
  // The start frame is 26 bytes long: 6 of framing, 4 of total and 16 of GUID. A single entry for
  // the block shows that it was not split at packet boundaries.
  EXPECT_EQ(TracedOutLengths(kTrace, 0x02), (std::vector<std::size_t>{26, length}));
}

INSTANTIATE_TEST_SUITE_P(Lengths, GadgetFrameLength,
                         ::testing::Values(FrameLength{.name = "OneByteShortOfAPacket", .packets = 1, .extra = -1},
                                           FrameLength{.name = "OnePacket", .packets = 1, .extra = 0},
                                           FrameLength{.name = "OneByteMoreThanAPacket", .packets = 1, .extra = 1},
                                           FrameLength{.name = "TwoPackets", .packets = 2, .extra = 0},
                                           FrameLength{.name = "FourPackets", .packets = 4, .extra = 0},
                                           FrameLength{.name = "FourPacketsAndSeven", .packets = 4, .extra = 7}),
                         korvane::testing::RowName());

// Two frames of whole packets written before either answer is read stay
// two transfers: the length each frame declares ends it.
TEST_F(GadgetTracedLogger, KeepsBackToBackFramesOfWholePacketsApart) {
  const std::size_t length = 2u * PacketSize();
  Send(ConfigurationStart(1, 4096));
  ExpectAcknowledged(ReadAnswer(device_), 1, 11, 0);
  Send(ConfigurationBlock(2, 0, length));
  // The second block begins where the first ended. At high speed the frames are 1024 bytes with
  // 1012-byte blocks, so the offset is 1012 and the acknowledged counts are 1012 and then 2024.
  Send(ConfigurationBlock(3, static_cast<uint32_t>(length - 12), length));
  ExpectAcknowledged(ReadAnswer(device_), 2, 12, static_cast<uint16_t>(length - 12));
  ExpectAcknowledged(ReadAnswer(device_), 3, 12, static_cast<uint16_t>(2 * (length - 12)));
  EXPECT_EQ(TracedOutLengths(kTrace, 0x02), (std::vector<std::size_t>{26, length, length}));
}

TEST(GadgetSilent, TakesRequestsAndNeverAnswers) {
  GadgetProcess gadget;
  ASSERT_TRUE(gadget.Start("logger", ProductIdOf("logger"), {"--silent"}));
  RawUsbDevice device;
  ASSERT_TRUE(device.Open(ProductIdOf("logger")));
  const std::vector<uint8_t> request = MxFrame(1, 0x02);
  ASSERT_EQ(device.Write(0x02, request.data(), 6, 2000), 6);
  EXPECT_TRUE(ReadAnswer(device, 300).empty());
  // The second round shows that an unanswered request does not keep the gadget from taking the
  // next one.
  ASSERT_EQ(device.Write(0x02, request.data(), 6, 2000), 6);
  EXPECT_TRUE(ReadAnswer(device, 300).empty());
}

TEST(GadgetUnplug, EndsAPendingReadAndComesBack) {
  GadgetProcess gadget;
  const uint16_t productId = ProductIdOf("logger");
  ASSERT_TRUE(gadget.Start("logger", productId));
  RawUsbDevice device;
  ASSERT_TRUE(device.Open(productId));
  std::atomic<int> result{0};
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    uint8_t buffer[512];
    // Nothing is requested that would be answered on 0x83, so the read stays pending. Its
    // 20-second time-out is longer than the 10-second deadline below, so a read that ends in time
    // was ended by the unplug.
    result = device.Read(0x83, buffer, sizeof buffer, 20000);
    ended = true;
  });
  // Gives the thread time to enter the read before the device goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(gadget.Stop());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended.load());
  reader.join();
  EXPECT_EQ(result.load(), -1);
  // The old handle belongs to the unplugged device, so it is closed before the returned one is
  // opened.
  device.Close();

  ASSERT_TRUE(gadget.Start("logger", productId));
  ASSERT_TRUE(device.Open(productId));
  const std::vector<uint8_t> request = MxFrame(3, 0x02);
  ASSERT_EQ(device.Write(0x02, request.data(), 6, 2000), 6);
  ExpectAnswer(ReadAnswer(device), 3, 0x02);
}

}  // namespace
}  // namespace korvane::vm
