// SPDX-License-Identifier: MIT
// The extension's choice among several attached devices: which ones a scan
// may open, and the list of the present ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/library_access.h"
#include "core/device_table.h"
#include "korvane.h"
#include "support/case_names.h"
#include "support/sim_fixture.h"
#include "usb/connection.h"
#include "usb/device_selection.h"

namespace korvane {
namespace {

using testing::kGatewayProductId;
using testing::kLoggerProductId;

// Checks a choice that is kept between calls: a selector set once decides which devices a later
// scan may open. The table tests hold one fixed device against many selectors through
// SelectionAdmits. The DeviceSelection tests attach two devices to the simulated bus, select
// through the exported function and let DeviceIsReady scan, so that slot 0 and the number of open
// files show what was admitted. The selection stays in force until it is replaced, which is why
// both fixtures clear it after each test.
struct SelectorCase {
  const char* name;
  const char* selector;
  bool admitted;
};
KORVANE_PRINT_ROW_AS_NAME(SelectorCase)

class Selectors : public ::testing::TestWithParam<SelectorCase> {
 protected:
  void TearDown() override { SelectDevice(""); }
};

// A device as the libusb backend names it.
constexpr const char* kInstanceId = "USB\\VID_16D0&PID_0D7C\\MX-0042";
// What follows "usb:" is the bus port, which is also accepted as a selector by itself.
constexpr const char* kPath = "usb:1-2.3";

TEST_P(Selectors, AdmitByTheSerialThePathOrTheBusPort) {
  SelectDevice(GetParam().selector);
  EXPECT_EQ(SelectionAdmits(kInstanceId, kPath), GetParam().admitted);
}

// A selector must match a whole name: MX-004 does not admit MX-0042, nor does 1-2 admit the port
// 1-2.3. Case is ignored for the serial but counts for the path. An empty selector admits the
// device.
INSTANTIATE_TEST_SUITE_P(
    Table, Selectors,
    ::testing::Values(SelectorCase{.name = "Nothing", .selector = "", .admitted = true},
                      SelectorCase{.name = "Serial", .selector = "MX-0042", .admitted = true},
                      SelectorCase{.name = "SerialInLowerCase", .selector = "mx-0042", .admitted = true},
                      SelectorCase{.name = "InterfacePath", .selector = "usb:1-2.3", .admitted = true},
                      SelectorCase{.name = "BusPort", .selector = "1-2.3", .admitted = true},
                      SelectorCase{.name = "OtherPort", .selector = "1-2", .admitted = false},
                      SelectorCase{.name = "SerialPrefix", .selector = "MX-004", .admitted = false},
                      SelectorCase{.name = "InterfacePathInUpperCase", .selector = "USB:1-2.3", .admitted = false},
                      SelectorCase{.name = "ProductPartOfTheId", .selector = "VID_16D0&PID_0D7C", .admitted = false}),
    korvane::testing::RowName());

class DeviceSelection : public testing::SimFixture {
 protected:
  // The logger is attached first, so it takes slot 0 unless the selection keeps it out. The type
  // found in slot 0 therefore tells whether selecting SIM2 had an effect.
  void SetUp() override {
    SimFixture::SetUp();
    Attach(kLoggerProductId, nullptr);   // SIM1, \\?\usb#sim1
    Attach(kGatewayProductId, nullptr);  // SIM2, \\?\usb#sim2
  }
  void TearDown() override {
    KorvaneSelectDevice(nullptr);
    SimFixture::TearDown();
  }

  // Holds one record more than it offers, as a guard behind the end. The result has capacity
  // records whatever was found, so look at count before reading one: with a capacity of 4 and two
  // devices, only the first two are filled.
  std::vector<KorvanePresentDevice> List(uint32_t capacity, uint32_t* count) {
    std::vector<KorvanePresentDevice> records(capacity + 1);
    records[capacity].deviceType = 0xEE;  // must stay untouched
    EXPECT_EQ(KorvaneListPresentDevices(records.data(), capacity, count), KORVANE_SUCCESS);
    EXPECT_EQ(records[capacity].deviceType, 0xEE) << "written past the capacity";
    records.resize(capacity);
    return records;
  }
};

TEST_F(DeviceSelection, WithoutASelectionTheFirstDeviceLandsInSlot0AndBothOpen) {
  EXPECT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Slot0().deviceType, KORVANE_DEVICE_TYPE2);
  EXPECT_EQ(bus.OpenFiles(), 2) << "as without the extension, the scan opens every device";
}

// The lower-case selector matches the serial SIM2. A device that is not admitted takes up no slot,
// so the gateway lands in slot 0 although it was attached second.
TEST_F(DeviceSelection, TheSelectedDeviceAloneIsOpened) {
  ASSERT_EQ(KorvaneSelectDevice("sim2"), KORVANE_SUCCESS);

  EXPECT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Slot0().deviceType, KORVANE_DEVICE_GATEWAY);
  EXPECT_STREQ(Slot0().devicePath, "\\\\?\\usb#sim2");
  EXPECT_EQ(bus.OpenFiles(), 1);
}

// A selector is accepted whether or not a present device matches it; the mismatch shows only when
// a scan opens nothing.
TEST_F(DeviceSelection, NoDeviceOpensWhenNoneMatches) {
  ASSERT_EQ(KorvaneSelectDevice("SIM9"), KORVANE_SUCCESS);

  EXPECT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  DeviceListEntry record;
  EXPECT_EQ(korvane::GetConnected(Library(), Slot0(), &record, JobHold::Free), StatusCode::NoDevice);
  EXPECT_EQ(bus.OpenFiles(), 0);
}

TEST_F(DeviceSelection, AnOpenDeviceStaysUntilClosedThenTheSelectionHolds) {
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  ASSERT_EQ(KorvaneSelectDevice("\\\\?\\usb#sim2"), KORVANE_SUCCESS);
  EXPECT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Slot0().deviceType, KORVANE_DEVICE_TYPE2) << "no scan while slot 0 is open";

  // Selecting neither closed the logger nor caused a scan. The reset frees slot 0, which makes the
  // next readiness check scan under the new selection.
  Library().ResetDeviceTable();
  EXPECT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  EXPECT_EQ(Slot0().deviceType, KORVANE_DEVICE_GATEWAY);
}

TEST_F(DeviceSelection, ListShowsEveryPresentDeviceWithTheOpenAndTheAdmittedOnes) {
  Attach(0x1234, nullptr);  // another product of the vendor: not listed
  ASSERT_EQ(KorvaneSelectDevice("SIM2"), KORVANE_SUCCESS);
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0);
  uint32_t count = 0;

  const auto records = List(4, &count);

  // Three devices are attached, but the unsupported product is not counted. The logger is listed
  // even though the selection keeps it from being opened.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(records[0].deviceType, KORVANE_DEVICE_TYPE2);
  EXPECT_STREQ(records[0].instanceId, "USB\\VID_16D0&PID_0D7C\\SIM1");
  EXPECT_STREQ(records[0].interfacePath, "\\\\?\\usb#sim1");
  EXPECT_EQ(records[0].admitted, 0);
  EXPECT_EQ(records[0].open, 0);
  EXPECT_EQ(records[1].deviceType, KORVANE_DEVICE_GATEWAY);
  EXPECT_EQ(records[1].admitted, 1);
  EXPECT_EQ(records[1].open, 1);
  EXPECT_EQ(bus.OpenFiles(), 1) << "listing opens nothing";
}

// The count tells how many devices are present, not how many records were written: 2 for a
// capacity of 1. A call with capacity 0 can thus be used to learn the size needed.
TEST_F(DeviceSelection, ListCountsBeyondItsCapacity) {
  uint32_t count = 0;
  const auto records = List(1, &count);

  EXPECT_EQ(count, 2u);
  EXPECT_EQ(records[0].admitted, 1);
  EXPECT_EQ(records[0].open, 0);
  EXPECT_EQ(List(0, &count).size(), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(bus.OpenFiles(), 0);
}

}  // namespace
}  // namespace korvane
