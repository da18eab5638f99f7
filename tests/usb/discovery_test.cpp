// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/library_access.h"
#include "core/update_job.h"
#include "support/case_names.h"
#include "support/sim_fixture.h"
#include "usb/connection.h"
#include "usb/device_discovery.h"

namespace korvane {
namespace {

using testing::kGatewayProductId;
using testing::kLoggerProductId;

// Follows devices on the simulated bus from instance id to open slot and back. DeviceIsReady is at
// the centre: with slot 0 free it scans and opens what it finds; with slot 0 open it asks the
// device again and resets the whole table if that fails. GetConnected and RescanDeviceList work on
// the same table and report on slot 0. Several tests preset a field or buffer, so that a write, or
// its absence, can be seen. The JobHold argument says whether an update job is held, and the
// WithHeldJob tests show what is then refused.
struct InstanceIdCase {
  const char* name;
  const char* instanceId;
  DeviceType type;
};
KORVANE_PRINT_ROW_AS_NAME(InstanceIdCase)

class InstanceIds : public ::testing::TestWithParam<InstanceIdCase> {};

// USB\VID_16D0&PID_0D97 is 21 characters long, and whatever follows is ignored, with or without a
// separator. One character less, or a hex letter in lower case, gives DeviceType::None.
TEST_P(InstanceIds, NameTheirDeviceTypeByTheFirst21Characters) {
  EXPECT_EQ(DeviceTypeFromInstanceId(GetParam().instanceId), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceIds,
    ::testing::Values(
        InstanceIdCase{.name = "GatewayWithInstanceSuffix",
                       .instanceId = "USB\\VID_16D0&PID_0D97\\5&2A3B4C5D&0&1",
                       .type = DeviceType::Gateway},
        InstanceIdCase{
            .name = "GatewayExactly21Characters", .instanceId = "USB\\VID_16D0&PID_0D97", .type = DeviceType::Gateway},
        InstanceIdCase{.name = "LoggerWithTrailingCharacters",
                       .instanceId = "USB\\VID_16D0&PID_0D7Cxyz",
                       .type = DeviceType::Type2},
        InstanceIdCase{.name = "Type3", .instanceId = "USB\\VID_16D0&PID_07C2\\A", .type = DeviceType::Type3},
        InstanceIdCase{.name = "Type5", .instanceId = "USB\\VID_16D0&PID_0F14\\A", .type = DeviceType::Type5},
        InstanceIdCase{.name = "OtherProductId", .instanceId = "USB\\VID_16D0&PID_0D98\\A", .type = DeviceType::None},
        InstanceIdCase{
            .name = "LowerCaseVendorAndProduct", .instanceId = "USB\\VID_16d0&PID_0d97\\A", .type = DeviceType::None},
        InstanceIdCase{.name = "LowerCaseProduct", .instanceId = "USB\\VID_16D0&PID_0d97\\A", .type = DeviceType::None},
        InstanceIdCase{.name = "TwentyCharacters", .instanceId = "USB\\VID_16D0&PID_0D9", .type = DeviceType::None},
        InstanceIdCase{.name = "OtherVendor", .instanceId = "USB\\VID_16D1&PID_0D97\\A", .type = DeviceType::None},
        InstanceIdCase{.name = "Empty", .instanceId = "", .type = DeviceType::None}),
    korvane::testing::RowName());

class Discovery : public testing::SimFixture {};

TEST_F(Discovery, WithNoSupportedDeviceNothingOpens) {
  Attach(0x1234, nullptr);  // another product of the vendor
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  DeviceListEntry record;
  // The pattern makes a write to the record visible: on NoDevice the caller's record keeps its old
  // content.
  std::memset(&record, 0xAB, sizeof record);
  EXPECT_EQ(korvane::GetConnected(Library(), Slot0(), &record, JobHold::Free), StatusCode::NoDevice);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&record)[0], 0xAB) << "record must stay untouched";
  EXPECT_FALSE(SlotIsOpen(Slot0()));
  EXPECT_EQ(bus.OpenFiles(), 0);
}

// To the caller, lack of memory looks the same as no device: both calls return 0 and the list is
// empty. Nothing of the failure lingers, so a plain retry is enough.
TEST_F(Discovery, HostOutOfMemoryFindsNoDevice) {
  Attach(kLoggerProductId, nullptr);
  bus.SetOutOfMemory(true);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(RescanDeviceList(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Library().deviceList.count, 0);
  bus.SetOutOfMemory(false);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 4) << "found once memory is back";
}

TEST_F(Discovery, OneDeviceOpensIntoSlot0AndIsNotScannedAgain) {
  Attach(kLoggerProductId, nullptr);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 4);
  EXPECT_EQ(Slot0().deviceType, 2);
  // Each in pipe is its out pipe with bit 7 set: 0x02 and 0x82, 0x03 and 0x83.
  EXPECT_EQ(Slot0().outPipe, 0x02);
  EXPECT_EQ(Slot0().inPipe, 0x82);
  EXPECT_EQ(Slot0().outPipe2, 0x03);
  EXPECT_EQ(Slot0().inPipe2, 0x83);
  EXPECT_EQ(Library().deviceTable.openCount, 1);
  // Kept to show that the second check reuses the open device; closing and opening it again would
  // give another handle.
  const FileHandle file = Slot0().fileHandle;
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 4);
  EXPECT_EQ(Slot0().fileHandle, file);
  EXPECT_EQ(bus.OpenFiles(), 1);
  EXPECT_EQ(Library().deviceTable.openCount, 1);
}

// Slots are filled in the order of attaching, whatever the type of the device.
TEST_F(Discovery, MemberOrderDecidesSlot0) {
  Attach(kGatewayProductId, nullptr, kHighSpeed, "first");
  Attach(kLoggerProductId, nullptr, kHighSpeed, "second");
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_STREQ(Slot0().devicePath, "first");
  EXPECT_EQ(Slot0().deviceType, 1);
  EXPECT_STREQ(Library().deviceTable.slots[1].devicePath, "second");
  EXPECT_EQ(Library().deviceTable.slots[1].deviceType, 2);
  EXPECT_EQ(Library().deviceTable.openCount, 2);
}

TEST_F(Discovery, ElevenDevicesFillTenSlotsAndTheCountStopsAtNine) {
  for (int i = 0; i < 11; ++i) Attach(kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  for (const DeviceSlot& slot : Library().deviceTable.slots) EXPECT_TRUE(SlotIsOpen(slot));
  // The count has its ceiling one below the size of the table: ten slots are open, yet it says 9.
  // Code that needs to know which slots are open has to look at the slots, as the loop above does.
  // The eleventh device finds no free slot and is not opened.
  EXPECT_EQ(Library().deviceTable.openCount, 9);
  EXPECT_EQ(bus.OpenFiles(), 10);
}

// A path may have up to 399 characters: 400 is skipped, 399 is stored whole. Skipped devices use
// up no slot, so the third one attached still lands in slot 0.
TEST_F(Discovery, SkipsDevicesWithoutAnInterfaceOrWithAPathTooLong) {
  Attach(kLoggerProductId, nullptr, kHighSpeed, std::string(400, 'x'));
  sim::DeviceConfig noInterface;
  noInterface.instanceId = sim::InstanceIdFor(kLoggerProductId, "NOIF");
  bus.Attach(noInterface, nullptr);
  Attach(kLoggerProductId, nullptr, kHighSpeed, std::string(399, 'y'));
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(std::string(Slot0().devicePath), std::string(399, 'y'));
  EXPECT_FALSE(SlotIsOpen(Library().deviceTable.slots[1]));
}

// Each round sets one of the four failure flags, so the open breaks off at a different point each
// time. Both handle counts must be back at 0 whichever flag it was.
TEST_F(Discovery, AFailedOpenReleasesWhatItObtainedAndLeavesTheSlotFree) {
  for (const sim::DeviceFailures failures :
       {sim::DeviceFailures{true, false, false, false}, sim::DeviceFailures{false, true, false, false},
        sim::DeviceFailures{false, false, true, false}, sim::DeviceFailures{false, false, false, true}}) {
    const sim::DeviceId id = Attach(kLoggerProductId, nullptr);
    bus.SetFailures(id, failures);
    EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
    EXPECT_FALSE(SlotIsOpen(Slot0()));
    EXPECT_EQ(bus.OpenFiles(), 0);
    EXPECT_EQ(bus.OpenUsbHandles(), 0);
    // Otherwise the failing device would stay on the bus and be scanned again in the next round,
    // which is meant to test one failure alone.
    bus.Unplug(id);
  }
}

// Closing clears the path but keeps the type, so a type in a slot does not mean that the slot is
// open. The id in a record is the file handle, and one read before a close no longer fits the
// device after it.
TEST_F(Discovery, CloseThenReadyReopensWithANewFileHandle) {
  Attach(kLoggerProductId, nullptr);
  DeviceListEntry first{};
  ASSERT_EQ(korvane::GetConnected(Library(), Slot0(), &first, JobHold::Free), StatusCode::Success);
  CloseDevice(Slot0(), JobHold::Free);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
  EXPECT_EQ(Slot0().devicePath[0], '\0');
  EXPECT_EQ(Slot0().deviceType, 2) << "type stays after close";
  EXPECT_EQ(bus.OpenFiles(), 0);
  DeviceListEntry second{};
  ASSERT_EQ(korvane::GetConnected(Library(), Slot0(), &second, JobHold::Free), StatusCode::Success);
  // The braces copy the id out. It starts at byte 1 of the entry and is unaligned, while the test
  // macros take their arguments by reference.
  EXPECT_NE(uint32_t{first.id}, uint32_t{second.id});
  EXPECT_EQ(uint32_t{second.id}, static_cast<uint32_t>(Slot0().fileHandle));
}

// The record is 15 bytes without padding: the type, the handle with its low byte first, then ten
// zeros. A handle of 0x01020304 would give 1, 4, 3, 2, 1 and the zeros. Filling it with 0xCC first
// proves that the zeros are written and not left over.
TEST_F(Discovery, GetConnectedWritesTypeHandleAndZeroIdentity) {
  Attach(kGatewayProductId, nullptr);
  uint8_t record[15];
  std::memset(record, 0xCC, sizeof record);
  ASSERT_EQ(korvane::GetConnected(Library(), Slot0(), reinterpret_cast<DeviceListEntry*>(record), JobHold::Free), StatusCode::Success);
  const auto handle = static_cast<uint32_t>(Slot0().fileHandle);
  const uint8_t expected[15] = {1, static_cast<uint8_t>(handle), static_cast<uint8_t>(handle >> 8),
                                static_cast<uint8_t>(handle >> 16), static_cast<uint8_t>(handle >> 24)};
  EXPECT_EQ(0, std::memcmp(record, expected, sizeof expected));
}

// One failing device in slot 0 costs the whole table: the second logger works, yet its slot is
// closed too. The check that resets the table returns 0 without scanning again, so finding a
// device takes another call.
TEST_F(Discovery, ADeviceThatStopsAnsweringResetsTheTableAndIsFoundAgain) {
  const sim::DeviceId logger = Attach(kLoggerProductId, nullptr);
  Attach(kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  ASSERT_EQ(bus.OpenFiles(), 2);
  bus.SetFailures(logger, sim::DeviceFailures{false, false, true, false});
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  for (const DeviceSlot& slot : Library().deviceTable.slots) EXPECT_FALSE(SlotIsOpen(slot));
  EXPECT_EQ(bus.OpenFiles(), 0) << "the reset releases the handles of open slots";
  bus.SetFailures(logger, sim::DeviceFailures{});
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 4);
}

// The device opens normally and fails only afterwards, so this passes only if the check queries
// the device again instead of relying on the open slot.
TEST_F(Discovery, InterfaceQueryFailureAtReadinessResetsTheTable) {
  const sim::DeviceId logger = Attach(kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  bus.SetFailures(logger, sim::DeviceFailures{false, false, false, true});
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

// The caller need not close anything: the check that misses the device also releases its file, and
// an ordinary scan finds the device when it is back.
TEST_F(Discovery, UnpluggedDeviceIsForgottenAndReopenedWhenItReturns) {
  const sim::DeviceId logger = Attach(kLoggerProductId, nullptr);
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  bus.Unplug(logger);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(bus.OpenFiles(), 0);
  bus.Replug(logger);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 4);
}

TEST_F(Discovery, SpeedSetsTheHighSpeedFlag) {
  const sim::DeviceId logger = Attach(kLoggerProductId, nullptr, kFullSpeed);
  // Preset to 1 so that the 0 below must come from the check. The speed then changes while slot 0
  // is open, which shows that the flag is renewed by a later check and not just at opening.
  Library().highSpeed = 1;
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Library().highSpeed, 0);
  bus.SetSpeed(logger, kHighSpeed);
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Library().highSpeed, 1);
}

// After a failed check the flag still holds its earlier value, so it says something about a device
// only when the check succeeded.
TEST_F(Discovery, NoDeviceLeavesTheHighSpeedFlagAsItWas) {
  Library().highSpeed = 1;
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Library().highSpeed, 1);
  Library().highSpeed = 0;
}

// No worker runs in these tests: the phase is set by hand, and the calls under test are told of
// the job by JobHold::Held. The phase goes back to Idle before the base teardown, which would
// otherwise meet a running job that has no worker.
class WithHeldJob : public testing::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    Library().updateJob.phase = UpdatePhase::Running;
  }
  void TearDown() override {
    Library().updateJob.phase = UpdatePhase::Idle;
    SimFixture::TearDown();
  }
};

TEST_F(WithHeldJob, CloseDeviceChangesNothing) {
  Attach(kLoggerProductId, nullptr);
  // Passing JobHold::Free lets the device open although the phase is Running: the readiness check
  // goes by its argument. The close below is then refused with a device really open.
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  const FileHandle file = Slot0().fileHandle;
  const UsbHandle usb = Slot0().usbHandle;
  CloseDevice(Slot0(), JobHold::Held);
  EXPECT_EQ(Slot0().fileHandle, file);
  EXPECT_EQ(Slot0().usbHandle, usb);
  EXPECT_NE(Slot0().devicePath[0], '\0');
}

// Slot 0 free while a job is held: the worker is looking for its device,
// and the readiness check leaves the table to it.
TEST_F(WithHeldJob, ReadinessCheckWithSlot0FreeNeitherScansNorOpens) {
  Attach(kLoggerProductId, nullptr);
  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Held), 0);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
  DeviceListEntry record;
  // NoDevice is the answer even though a logger is attached, so during a job it does not prove
  // that the bus is empty.
  EXPECT_EQ(korvane::GetConnected(Library(), Slot0(), &record, JobHold::Held), StatusCode::NoDevice);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

TEST_F(WithHeldJob, RescanRefusesAndLeavesTheListAlone) {
  Library().deviceList.count = 3;
  Attach(kLoggerProductId, nullptr);
  // The 1 is a refusal here, but a scan that finds a device returns 1 as well, so the result alone
  // does not tell them apart. The preset count of 3 shows that the list was not touched.
  EXPECT_EQ(RescanDeviceList(Library(), Slot0(), JobHold::Held), 1);
  EXPECT_EQ(Library().deviceList.count, 3);
  EXPECT_FALSE(SlotIsOpen(Slot0()));
}

// Globals, because the callback is a plain function that receives only the list and cannot reach
// the test's locals.
DeviceList lastList;
int listCalls = 0;
void KORVANE_CALL RecordList(DeviceList* list) {
  // Copies the whole list, so the test can look at it after the callback has returned.
  lastList = *list;
  ++listCalls;
}

// Two devices are attached, but the list has one entry, the gateway from slot 0. Its id is 0 here,
// whereas GetConnected fills in the file handle.
TEST_F(Discovery, RescanFillsEntry0AndCallsTheDeviceListCallback) {
  Attach(kGatewayProductId, nullptr);
  Attach(kLoggerProductId, nullptr);
  listCalls = 0;
  DllRcvCallBack(RecordList);
  EXPECT_EQ(RescanDeviceList(Library(), Slot0(), JobHold::Free), 1);
  // Unregistered at once, so that a rescan in a later test does not call RecordList.
  DllRcvCallBack(nullptr);
  EXPECT_EQ(Library().deviceList.count, 1);
  EXPECT_EQ(Library().deviceList.entries[0].deviceType, 1);
  EXPECT_EQ(uint32_t{Library().deviceList.entries[0].id}, 0u);
  EXPECT_EQ(Library().deviceList.entries[1].deviceType, 0) << "only entry 0 is filled";
  EXPECT_EQ(listCalls, 1);
  EXPECT_EQ(lastList.count, 1);
}

TEST_F(Discovery, RescanWithNothingPresentGivesAnEmptyList) {
  // A stale count shows that an empty result replaces the old list.
  Library().deviceList.count = 2;
  EXPECT_EQ(RescanDeviceList(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Library().deviceList.count, 0);
}

TEST_F(Discovery, AnOpenPathIsNotOpenedTwice) {
  Attach(kLoggerProductId, nullptr, kHighSpeed, "same");
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  // An open path gets kNoSlot although nine slots are free, and this keeps a repeated scan from
  // opening the device twice. Any other path gets the first free slot, here 1.
  EXPECT_EQ(FindFreeSlot(Library().deviceTable, "same"), kNoSlot);
  ScanDevices(Library().deviceTable);
  EXPECT_EQ(bus.OpenFiles(), 1);
  EXPECT_EQ(FindFreeSlot(Library().deviceTable, "other"), 1);
}

}  // namespace
}  // namespace korvane
