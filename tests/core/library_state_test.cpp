// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "core/device_table.h"
#include "support/frame_numbering.h"
#include "support/library_access.h"
#include "korvane.h"
#include "support/sim_fixture.h"

namespace korvane {
namespace {

using LibraryStateReset = testing::SimFixture;

// Slot i must point at exchange buffer i. The buffers live outside the slots, so a reset that
// cleared the pointer or shared one buffer would let two devices overwrite each other's frames.
TEST_F(LibraryStateReset, AfterResetEverySlotIsFreeWithItsOwnBuffer) {
  for (int i = 0; i < kSlotCount; ++i) {
    const DeviceSlot& slot = Library().deviceTable.slots[i];
    EXPECT_EQ(slot.usbHandle, UsbHandle::Invalid) << i;
    EXPECT_EQ(slot.fileHandle, FileHandle::Invalid) << i;
    EXPECT_EQ(slot.deviceType, 0) << i;
    EXPECT_EQ(slot.buffer, &Library().exchangeBuffers[i]) << i;
    EXPECT_EQ(slot.devicePath[0], '\0') << i;
    for (uint8_t byte : slot.identity) EXPECT_EQ(byte, 0);
  }
  EXPECT_EQ(Library().deviceTable.openCount, 0);
  EXPECT_EQ(Library().deviceList.count, 0);
}

TEST_F(LibraryStateReset, ResetKeepsExchangeBufferContents) {
  // A byte in a buffer other than the first is marked, so a reset that wiped any part of buffer
  // 3's request holding it would show.
  Library().exchangeBuffers[3].request[7] = 0x5A;
  Library().ResetDeviceTable();
  EXPECT_EQ(Library().exchangeBuffers[3].request[7], 0x5A);
}

TEST_F(LibraryStateReset, ResetReleasesTheHandlesOfAnOpenSlot) {
  Attach(testing::kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(), 0);
  // Confirms that the readiness check really opened the device; without this the zero counts after
  // the reset would prove nothing.
  ASSERT_EQ(bus.OpenFiles(), 1);
  Library().ResetDeviceTable();
  EXPECT_EQ(bus.OpenFiles(), 0);
  EXPECT_EQ(bus.OpenUsbHandles(), 0);
}

void KORVANE_CALL TransferSink(uint32_t, uint32_t) {}
// Only declared here, because the tests below need the addresses; the bodies follow further down.
void KORVANE_CALL ProgressSink(int32_t);
void KORVANE_CALL ListSink(DeviceList*);

// Every value a loaded library starts from comes back; the exchange
// buffers keep what they hold, as the ten areas of a loaded library do.
TEST_F(LibraryStateReset, ResetToLoadStateGivesBackTheLoadValuesAndKeepsTheBuffers) {
  auto& library = Library();
  Attach(testing::kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(), 0);
  ASSERT_EQ(library.highSpeed, 1);
  // Moves the counter away from zero, so that the zero expected after the reset can come only from
  // the reset. The same reason stands behind each value set up to the reset below.
  NumberFramesUntil(0x42);
  uint8_t scratch[8];
  // Built only to put directSequenceCounter to use; the bytes in scratch are not looked at.
  BuildSequencedFrame(scratch, 0x07, {}, library.directSequenceCounter, library.abandonedAnswers);
  library.abandonedAnswers.Abandon(0x41);
  ReflashStatusCallBack(ProgressSink);
  DllRcvCallBack(ListSink);
  SetCallbackCriticalSection(5);
  KorvaneTransferProgressCallBack(TransferSink);
  library.exchangeBuffers[0].response[9] = 0xA5;

  library.ResetToLoadState();

  EXPECT_EQ(bus.OpenFiles(), 0);
  EXPECT_EQ(bus.OpenUsbHandles(), 0);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
  EXPECT_EQ(library.highSpeed, 0);
  EXPECT_EQ(library.sequenceCounter, 0);
  EXPECT_EQ(library.directSequenceCounter, 0);
  // Take reports whether the number was noted as abandoned. 0x41 was noted above, so false means
  // that the reset emptied the record.
  EXPECT_FALSE(library.abandonedAnswers.Take(0x41));
  EXPECT_EQ(library.progressCallback.load(), nullptr);
  EXPECT_EQ(library.deviceListCallback.load(), nullptr);
  EXPECT_EQ(library.callbackLockValue.load(), 0u);
  EXPECT_EQ(library.transferProgressCallback.load(), nullptr);
  // No update was started in this test, so these lines check that the reset leaves the job idle,
  // without a worker or a stop event.
  EXPECT_FALSE(library.updateJob.Held());
  EXPECT_EQ(library.updateJob.worker, ThreadHandle::Invalid);
  EXPECT_EQ(library.updateJob.stopEvent, EventHandle::Invalid);
  EXPECT_EQ(library.exchangeBuffers[0].response[9], 0xA5);
}

// The table-only reset, as a failed readiness check makes it, leaves the
// library's counters, speed and callbacks alone.
TEST_F(LibraryStateReset, ResetDeviceTableLeavesTheLibraryValues) {
  auto& library = Library();
  Attach(testing::kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(), 0);
  NumberFramesUntil(0x42);
  library.abandonedAnswers.Abandon(0x41);
  ReflashStatusCallBack(ProgressSink);

  library.ResetDeviceTable();

  EXPECT_FALSE(SlotIsOpen(Slot0()));
  EXPECT_EQ(library.highSpeed, 1);
  // The counter keeps 0x42 and the abandoned 0x41 is still known, so a late answer to a frame sent
  // before the table was reset can still be told from a current one.
  EXPECT_EQ(library.sequenceCounter, 0x42);
  EXPECT_TRUE(library.abandonedAnswers.Take(0x41));
  EXPECT_EQ(library.progressCallback.load(), &ProgressSink);
  // Takes the callback out again, since the table reset has just been shown to leave it in place.
  ReflashStatusCallBack(nullptr);
}

// The areas are filled with different nonzero bytes, and the edge is checked from both sides:
// index 16383 is the last one cleared and 16384 the first one kept, in the request as in the
// response.
TEST_F(LibraryStateReset, ClearExchangeAreasClearsOnlyTheFirstHalves) {
  std::memset(Buffer0().request, 0xEE, kExchangeAreaSize);
  std::memset(Buffer0().response, 0xDD, kExchangeAreaSize);
  ClearExchangeAreas(Buffer0());
  EXPECT_EQ(Buffer0().request[0], 0);
  EXPECT_EQ(Buffer0().request[16383], 0);
  EXPECT_EQ(Buffer0().request[16384], 0xEE);
  EXPECT_EQ(Buffer0().response[16383], 0);
  EXPECT_EQ(Buffer0().response[16384], 0xDD);
  EXPECT_EQ(Buffer0().response[32767], 0xDD);
}

void KORVANE_CALL ProgressSink(int32_t) {}
void KORVANE_CALL ListSink(DeviceList*) {}

// Passing null is how a caller removes a callback, so it must be stored like any other value and
// not ignored.
TEST_F(LibraryStateReset, CallbackExportsStoreTheirArgumentNullIncluded) {
  ReflashStatusCallBack(ProgressSink);
  DllRcvCallBack(ListSink);
  // The value has its top bit set, which shows that all 32 bits are stored unchanged.
  SetCallbackCriticalSection(0xCAFEF00D);
  EXPECT_EQ(Library().progressCallback.load(), &ProgressSink);
  EXPECT_EQ(Library().deviceListCallback.load(), &ListSink);
  EXPECT_EQ(Library().callbackLockValue.load(), 0xCAFEF00Du);
  ReflashStatusCallBack(nullptr);
  DllRcvCallBack(nullptr);
  EXPECT_EQ(Library().progressCallback.load(), nullptr);
  EXPECT_EQ(Library().deviceListCallback.load(), nullptr);
}

}  // namespace
}  // namespace korvane
