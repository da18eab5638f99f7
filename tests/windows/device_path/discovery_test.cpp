// SPDX-License-Identifier: MIT
// Discovery through SetupAPI and the configuration manager, the open with
// CreateFileA and WinUsb_Initialize, and the readiness check: no device,
// one of each kind, two devices, closing, and a device that leaves and
// comes back while the library still holds its handles.
#include <algorithm>
#include <cstring>

#include "device_path_fixture.h"

namespace korvane::windows {
namespace {

class Discovery : public DevicePath {};

TEST_F(Discovery, NothingIsReadyWithoutADevice) {
  Attach("", false);
  EXPECT_EQ(DeviceIsReady(), 0);
  uint8_t record[15];
  std::memset(record, 0xAA, sizeof record);
  EXPECT_EQ(GetConnected(reinterpret_cast<DeviceListEntry*>(record)), 7);
  for (uint8_t byte : record) EXPECT_EQ(byte, 0xAA);
}

struct DeviceKind {
  const char* name;
  uint8_t deviceType;
};

class DiscoveryOf : public DevicePath, public ::testing::WithParamInterface<DeviceKind> {};

TEST_P(DiscoveryOf, OpensTheDeviceAndReportsItsType) {
  Attach(GetParam().name);
  EXPECT_EQ(DeviceIsReady(), 4) << "open already: the same answer";
  uint8_t record[15];
  ASSERT_EQ(GetConnected(reinterpret_cast<DeviceListEntry*>(record)), 0);
  EXPECT_EQ(record[0], GetParam().deviceType);
  uint32_t fileHandle = 0;
  std::memcpy(&fileHandle, record + 1, 4);
  EXPECT_NE(fileHandle, 0u);
  EXPECT_NE(fileHandle, 0xFFFFFFFFu);
  EXPECT_EQ(Counters().usbHandles, 1);
  EXPECT_EQ(Counters().deviceInfoSets, 0) << "the scan destroys its set";
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiscoveryOf,
                         ::testing::Values(DeviceKind{"logger", 2}, DeviceKind{"gateway", 1},
                                           DeviceKind{"logger-bootloader", 2}),
                         [](const auto& test) {
                           std::string name = test.param.name;
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(Discovery, TwoDevicesOpenBothAndTheFirstTakesSlotZero) {
  Attach("gateway,logger");
  EXPECT_EQ(Counters().usbHandles, 2) << "the second device is opened into slot 1";
  uint8_t record[15];
  ASSERT_EQ(GetConnected(reinterpret_cast<DeviceListEntry*>(record)), 0);
  EXPECT_EQ(record[0], 1) << "the gateway, first in the set";
  char version[14] = {};
  EXPECT_EQ(GetFirmwareVersion(version), 0) << "commands go to the gateway";
}

TEST_F(Discovery, CloseDeviceReleasesTheHandlesAndTheNextCheckReopens) {
  Attach("logger");
  CloseDevice(0);
  EXPECT_EQ(Counters().usbHandles, 0);
  EXPECT_EQ(DeviceIsReady(), 4);
  EXPECT_EQ(Counters().usbHandles, 1);
}

TEST_F(Discovery, AnUnpluggedDeviceIsNotReadyAndIsOpenedAgainWhenItReturns) {
  Attach("logger");
  ASSERT_TRUE(KorvaneDoubleUnplug(0, 0, 0));
  EXPECT_EQ(DeviceIsReady(), 0);
  EXPECT_EQ(Counters().usbHandles, 0) << "the dead handles are released";
  ASSERT_TRUE(KorvaneDoubleReplug(0));
  EXPECT_EQ(DeviceIsReady(), 4);
  uint8_t serial[128];
  EXPECT_EQ(MxGetSerialNumber(serial), 0);
}

// WinUSB answers the speed and interface queries from what it cached when
// it was initialised: the readiness check asks the configuration manager,
// or it keeps reporting a device that has gone (and come back as another
// physical device under the same instance id).
TEST_F(Discovery, ADeviceThatLeftAndCameBackIsNotReadyOnItsOldHandles) {
  Attach("logger");
  ASSERT_TRUE(KorvaneDoubleUnplug(0, 0, 0));
  ASSERT_TRUE(KorvaneDoubleReplug(0));
  EXPECT_EQ(DeviceIsReady(), 0) << "the old handles do not reach the device";
  EXPECT_EQ(DeviceIsReady(), 4) << "the next check opens it again";
  uint8_t serial[128];
  EXPECT_EQ(MxGetSerialNumber(serial), 0);
}

// The open and the readiness check ask the system, not the device: no
// transfer or control request reaches it, and a device that answers
// nothing is as ready as one that answers at once.
TEST_F(Discovery, TheOpenAndTheReadinessCheckPutNothingOnTheBus) {
  Attach("logger", false);
  const int before = Counters().requestsOnBus;
  EXPECT_EQ(DeviceIsReady(), 4) << "the open";
  EXPECT_EQ(DeviceIsReady(), 4) << "the check of the open device";
  EXPECT_EQ(Counters().requestsOnBus, before);
}

TEST_F(Discovery, ASilentDeviceIsStillReadyAtOnce) {
  Attach("logger");
  ASSERT_TRUE(KorvaneDoubleFault(0, kDoubleSilent, 0, 1));
  const Stopwatch watch;
  EXPECT_EQ(DeviceIsReady(), 4);
  EXPECT_LT(watch.Seconds(), 0.5);
  ASSERT_TRUE(KorvaneDoubleFault(0, kDoubleSilent, 0, 0));
}

TEST_F(Discovery, AnUnpluggedDeviceIsNotReadyWithinHalfASecond) {
  Attach("logger");
  ASSERT_TRUE(KorvaneDoubleUnplug(0, 0, 0));
  const Stopwatch watch;
  EXPECT_EQ(DeviceIsReady(), 0);
  EXPECT_LT(watch.Seconds(), 0.5);
}

// Only in the run that plays a system without KB2533623 (the suite's
// second ctest): korvane.dll then loads its device DLLs by their full path
// in the system folder, and finds the device through them.
TEST(SearchFlagRefused, TheDeviceDllsAreLoadedByTheirFullSystemPath) {
  ASSERT_TRUE(RefusedSearchFlagRun());
  ASSERT_TRUE(searchFlagRefused) << "korvane.dll's import of LoadLibraryExW was not found";
  KorvaneDoubleLoads loads{};
  KorvaneDoubleCountLoads(&loads);
  EXPECT_EQ(loads.refused, 3) << "setupapi, cfgmgr32 and winusb, each refused once";
  EXPECT_EQ(loads.byFullPath, 3);
  ASSERT_GE(KorvaneDoubleReset("logger"), 0);
  EXPECT_EQ(DeviceIsReady(), 4);
  CloseDevice(0);
  EXPECT_GE(KorvaneDoubleReset(""), 0);
}

// Only in the run where winusb.dll cannot be loaded at all: no device can
// be opened, and one debugger line says why.
TEST(SearchFlagRefused, AMissingDllIsNamedInOneDebuggerLine) {
  ASSERT_TRUE(RefusedSearchFlagRun());
  ASSERT_TRUE(searchFlagRefused) << "korvane.dll's import of LoadLibraryExW was not found";
  ASSERT_GE(KorvaneDoubleReset("logger"), 0);
  EXPECT_EQ(DeviceIsReady(), 0);
  EXPECT_EQ(Counters().usbHandles, 0);
  const std::vector<std::string> texts = DebuggerTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "korvane: winusb.dll could not be loaded from the system folder (error 126); no device can "
                       "be opened\n"),
            1);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& text) { return text.find("korvane:") != std::string::npos; }),
            1)
      << "setupapi.dll and cfgmgr32.dll were found";
  EXPECT_GE(KorvaneDoubleReset(""), 0) << "the device file was closed again";
}

}  // namespace
}  // namespace korvane::windows
