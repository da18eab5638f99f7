// SPDX-License-Identifier: MIT
// The libusb backend's transfers on the gadget behind the kernel's USB
// stack: answers longer than the read, a halted endpoint, several reads in
// flight on one pipe, aborts and cancels of pending reads.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "../support/pipe_ids.h"
#include "../support/case_names.h"
#include "gadget_process.h"
#include "mx_answer.h"
#include "mx_wire.h"
#include "platform/platform.h"
#include "vm_devices.h"

namespace korvane::vm {
namespace {

// Drives the Platform interface directly, below the library's commands, on a simulated logger.
// Each test begins with Serve(), which starts the gadget, finds its path and opens it into file_
// and usb_. Request() then writes one frame, and ReadOnce() reads a pipe and sees the transfer
// through to its end, whether it completes, fails or is aborted. Several tests finish with a fresh
// log-count exchange, which shows that the pipe still works and holds no stale bytes.
constexpr uint32_t kWaitMs = 3000;
// A bulk packet holds at most 512 bytes at high speed and 64 at full speed, so this is 2 or 16
// full packets and no packet can overrun the buffer.
constexpr uint32_t kWholeRead = 1024;  // whole packets at both speeds

// The outcome of one read: on success bytes is cut to the count received, on failure it is empty
// and error tells why.
struct Read {
  bool ok = false;
  IoError error = IoError::None;
  std::vector<uint8_t> bytes;
};

class BackendOnGadget : public ::testing::Test {
 protected:
  Platform& platform_ = DefaultPlatform();

  void Serve(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(gadget_.Start("logger", ProductIdOf("logger"), extra));
    char pid[16];
    // The ID is padded to four hex digits to match the instance ID's form: 0x4A would be searched
    // for as "PID_004A".
    std::snprintf(pid, sizeof pid, "PID_%04X", ProductIdOf("logger"));
    for (const PresentDevice& device : platform_.PresentDevices()) {
      // With several matches the last one wins; with none path_ stays empty and the assertion
      // below stops the set-up.
      if (device.instanceId.find(pid) != std::string::npos) path_ = device.interfacePath;
    }
    ASSERT_FALSE(path_.empty());
    file_ = platform_.OpenDeviceFile(path_.c_str());
    ASSERT_TRUE(IsValidHandle(file_));
    ASSERT_EQ(platform_.UsbInitialize(file_, &usb_), IoError::None);
  }
  // Handles that were not opened still hold Invalid, so this also works when Serve() stopped half
  // way. The USB handle was made from the file handle and therefore goes first, and the gadget
  // stops last.
  void TearDown() override {
    if (IsValidHandle(usb_)) platform_.UsbFree(usb_);
    if (IsValidHandle(file_)) platform_.CloseFile(file_);
    gadget_.Stop();
  }

  void Request(uint8_t sequence, uint8_t code, std::span<const uint8_t> payload = {}) {
    const std::vector<uint8_t> frame = sim::MxFrame(sequence, code, payload);
    const TransferResult written =
        platform_.WritePipe(usb_, kRequestPipe, frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
    ASSERT_TRUE(written.Done());
    ASSERT_EQ(written.transferred, frame.size());
  }

  // An overlapped read of up to `length` bytes, waited for on its event.
  Read ReadOnce(uint8_t pipe, uint32_t length, uint32_t waitMs = kWaitMs) {
    Read read;
    // The buffer gets its full size before the read starts, because the transfer writes into it
    // and it must not move until the transfer has ended.
    read.bytes.assign(length, 0);
    Overlapped overlapped;
    overlapped.event = platform_.CreateEvent(false, false);
    TransferResult result = platform_.ReadPipe(usb_, pipe, read.bytes.data(), length, &overlapped);
    // A read that finishes or fails at once already has its final result and skips the wait.
    if (result.error == IoError::Pending) {
      if (platform_.WaitForEvent(overlapped.event, waitMs) != WaitResult::Signalled) {
        (void)platform_.AbortPipe(usb_, pipe);
      }
      // This is needed after an abort as well: overlapped and the buffer belong to this call, so
      // the transfer has to be over before the call returns.
      result = platform_.GetOverlappedResult(file_, &overlapped, true);
    }
    read.ok = result.Done();
    read.error = result.error;
    platform_.CloseEvent(overlapped.event);
    read.bytes.resize(read.ok ? result.transferred : 0);
    return read;
  }

  // A log-count request and its whole answer (8 bytes).
  void ExpectLogCountExchange(uint8_t sequence) {
    Request(sequence, 0x0F);
    const Read answer = ReadOnce(kResponsePipe, kWholeRead);
    ASSERT_TRUE(answer.ok) << static_cast<int>(answer.error);
    ExpectAnswer(answer.bytes, sequence, 0x0F);
  }

  // The whole answer, in reads of `firstRead` bytes and then of kWholeRead.
  std::vector<uint8_t> AnswerInParts(uint32_t firstRead) {
    Read first = ReadOnce(kResponsePipe, firstRead);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.bytes.size(), firstRead);
    std::vector<uint8_t> answer = first.bytes;
    // Bytes 1 and 2 hold the answer's total length, low byte first, and are looked at only once 6
    // bytes are in. With a first read of 5 from an 8-byte log count, the size test alone asks for
    // more; the next read brings 3 bytes, and 8 < 8 ends the loop.
    while (answer.size() < 6 || answer.size() < static_cast<std::size_t>(answer[1] | (answer[2] << 8))) {
      Read next = ReadOnce(kResponsePipe, kWholeRead);
      // A failed or empty read would otherwise repeat without end; the caller's comparison then
      // fails on the short answer.
      if (!next.ok || next.bytes.empty()) break;
      answer.insert(answer.end(), next.bytes.begin(), next.bytes.end());
    }
    return answer;
  }

  GadgetProcess gadget_;
  std::string path_;
  FileHandle file_ = FileHandle::Invalid;
  UsbHandle usb_ = UsbHandle::Invalid;
};

struct LongAnswerCase {
  const char* name;
  uint8_t code;
  // Must be less than the answer's length, which the test asserts, or no second part would be left
  // to read.
  uint32_t firstRead;
};

class LongAnswer : public BackendOnGadget, public ::testing::WithParamInterface<LongAnswerCase> {};

TEST_P(LongAnswer, ComesInPartsWithoutLosingBytes) {
  const LongAnswerCase& c = GetParam();
  Serve();
  Request(5, c.code);
  const Read whole = ReadOnce(kResponsePipe, kWholeRead);
  ASSERT_TRUE(whole.ok);
  ExpectAnswer(whole.bytes, 5, c.code);
  ASSERT_GT(whole.bytes.size(), c.firstRead);

  // The same answer again, read with less than it holds.
  Request(5, c.code);
  // Sequence 5 is used both times because the answer echoes it and sums over it; another number
  // would change the first and last bytes.
  EXPECT_EQ(AnswerInParts(c.firstRead), whole.bytes);
}

// 70 bytes are one full-speed packet of 64 and 6 bytes of the next, while at high speed they still
// lie inside the first packet.
INSTANTIATE_TEST_SUITE_P(
    Answers, LongAnswer,
    ::testing::Values(LongAnswerCase{.name = "LogCountReadFromItsMiddle", .code = 0x0F, .firstRead = 5},
                      LongAnswerCase{.name = "SerialNumberInSmallRead", .code = 0x15, .firstRead = 10},
                      LongAnswerCase{.name = "SerialNumberAfterItsFirstPacket", .code = 0x15, .firstRead = 70}),
    korvane::testing::RowName());

TEST_F(BackendOnGadget, FlushDropsTheRestOfAnAnswer) {
  Serve();
  Request(1, 0x0F);  // an 8-byte answer, within one packet at both speeds
  const Read part = ReadOnce(kResponsePipe, 5);
  ASSERT_TRUE(part.ok);
  ASSERT_EQ(part.bytes.size(), 5u);
  // Three of the 8 bytes are still unread here. If they survived the flush, the next exchange
  // would find them ahead of its own answer and fail.
  EXPECT_EQ(platform_.FlushPipe(usb_, kResponsePipe), IoError::None);
  ExpectLogCountExchange(2);
}

TEST_F(BackendOnGadget, HaltedEndpointFailsAsStalledUntilReset) {
  Serve({"--stall-first"});
  Request(1, 0x0F);
  const Read stalled = ReadOnce(kResponsePipe, kWholeRead);
  EXPECT_FALSE(stalled.ok);
  EXPECT_EQ(stalled.error, IoError::Stalled);
  EXPECT_TRUE(stalled.bytes.empty());

  ASSERT_EQ(platform_.ResetPipe(usb_, kResponsePipe), IoError::None);
  ExpectLogCountExchange(2);
}

TEST_F(BackendOnGadget, ReadsInFlightOnOnePipeCompleteInOrder) {
  Serve();
  constexpr int kInFlight = 4;
  constexpr uint32_t kSector = 512;
  const auto requestSectors = [&](uint8_t sequence) {
    // First and last sector as 32-bit little-endian numbers, then a 16-bit zero. The last one is
    // included: 100 to 107 makes the 8 sectors that two rounds of 4 reads take.
    std::vector<uint8_t> payload = {100, 0, 0, 0, 100 + 2 * kInFlight - 1, 0, 0, 0, 0, 0};
    Request(sequence, 0x13, payload);
    const Read ack = ReadOnce(kResponsePipe, kWholeRead);
    ASSERT_TRUE(ack.ok);
    ExpectAnswer(ack.bytes, sequence, 0x13);
  };

  // One read at a time: the reference.
  requestSectors(1);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 2 * kInFlight; ++i) {
    const Read sector = ReadOnce(kDataPipe, kSector);
    ASSERT_TRUE(sector.ok);
    ASSERT_EQ(sector.bytes.size(), kSector);
    expected.insert(expected.end(), sector.bytes.begin(), sector.bytes.end());
  }

  // The same sectors with kInFlight reads pending at once, twice over.
  requestSectors(2);
  // Sized in advance so that the pending reads can write straight into it without the storage
  // moving.
  std::vector<uint8_t> received(expected.size(), 0);
  for (int round = 0; round < 2; ++round) {
    Overlapped overlapped[kInFlight];
    for (int i = 0; i < kInFlight; ++i) {
      overlapped[i].event = platform_.CreateEvent(false, false);
      // Each read has its own place by order of submission: round 1, read 2 writes at (4 + 2) *
      // 512 = 3072. Reads filled out of order would show up in the final comparison.
      uint8_t* into = received.data() + (round * kInFlight + i) * kSector;
      // Every read has to be still pending on return, so that all four are queued before the first
      // wait.
      ASSERT_EQ(platform_.ReadPipe(usb_, kDataPipe, into, kSector, &overlapped[i]).error, IoError::Pending);
    }
    for (int i = 0; i < kInFlight; ++i) {
      EXPECT_EQ(platform_.WaitForEvent(overlapped[i].event, kWaitMs), WaitResult::Signalled) << i;
      const TransferResult result = platform_.GetOverlappedResult(file_, &overlapped[i], false);
      EXPECT_TRUE(result.Done());
      EXPECT_EQ(result.transferred, kSector);
      platform_.CloseEvent(overlapped[i].event);
    }
  }
  EXPECT_EQ(received, expected);
}

TEST_F(BackendOnGadget, AbortEndsAPendingReadAndThePipeWorksOn) {
  Serve();
  // The 50 ms run out, so ReadOnce takes its abort path. The aborted read must not swallow the
  // answer to the request that follows.
  const Read nothing = ReadOnce(kResponsePipe, kWholeRead, 50);  // no request: no answer
  EXPECT_FALSE(nothing.ok);
  EXPECT_TRUE(nothing.bytes.empty());
  ExpectLogCountExchange(3);
}

TEST_F(BackendOnGadget, CancelEndsOnlyItsOwnTransfer) {
  Serve();
  uint8_t buffer[kWholeRead];
  Overlapped overlapped;
  overlapped.event = platform_.CreateEvent(true, false);
  ASSERT_EQ(platform_.ReadPipe(usb_, kResponsePipe, buffer, sizeof buffer, &overlapped).error, IoError::Pending);
  // The short wait shows that the read is really pending before it is cancelled.
  EXPECT_EQ(platform_.WaitForEvent(overlapped.event, 20), WaitResult::TimedOut);
  EXPECT_EQ(platform_.CancelTransfer(file_, &overlapped), IoError::None);
  // The transfer uses buffer and overlapped, both local to this test, so its end is awaited before
  // going on.
  const TransferResult cancelled = platform_.GetOverlappedResult(file_, &overlapped, true);
  EXPECT_FALSE(cancelled.Done());
  EXPECT_EQ(cancelled.transferred, 0u);
  EXPECT_TRUE(platform_.IsEventSignalled(overlapped.event));
  // It has ended: there is nothing left to cancel.
  EXPECT_EQ(platform_.CancelTransfer(file_, &overlapped), IoError::Other);
  platform_.CloseEvent(overlapped.event);

  ExpectLogCountExchange(4);
}

// Serial numbers are read only of vendor 0x16D0's devices: the root hub
// (which has one) is named by its port, so it was not opened.
TEST_F(BackendOnGadget, DiscoveryOpensOnlyTheVendorsDevices) {
  Serve();
  int rootHubs = 0;
  for (const PresentDevice& device : platform_.PresentDevices()) {
    // The part after the colon is the location. Without a colon, find() gives npos, adding 1 wraps
    // to 0, and the whole path is taken.
    const std::string location = device.interfacePath.substr(device.interfacePath.find(':') + 1);
    const std::string tail = device.instanceId.substr(device.instanceId.rfind('\\') + 1);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (device.instanceId.rfind("USB\\VID_16D0&", 0) == 0) {
      EXPECT_EQ(tail.rfind("GADGET", 0), 0u) << device.instanceId;
    } else {
      EXPECT_EQ(tail, location) << device.instanceId;
      ++rootHubs;
    }
  }
  // Without this the location check above could pass by never having run.
  EXPECT_GE(rootHubs, 1);
}

}  // namespace
}  // namespace korvane::vm
