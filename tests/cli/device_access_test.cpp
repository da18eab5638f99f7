// SPDX-License-Identifier: MIT
// Why no device was found, told from a system tree made for the test: the
// supported devices it lists whose node this program may not open.
#include "device_access.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/case_names.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;
using cli::AttachedDevice;
using cli::Refusal;

// A sysfs device folder with its attributes, as the kernel lists them.
void AddDevice(const fs::path& root, const std::string& name, const char* vendor, const char* product, int bus,
               int address) {
  // The bus and address written here decide the node path expected later: bus 1 with address 5
  // becomes /dev/bus/usb/001/005. The values end in a line feed, so the reader has to strip it.
  const fs::path folder = root / "sys/bus/usb/devices" / name;
  fs::create_directories(folder);
  // Each stream is a temporary that closes at the end of its statement, so the attribute is
  // complete on disk before the tree is read.
  std::ofstream(folder / "idVendor") << vendor << "\n";
  std::ofstream(folder / "idProduct") << product << "\n";
  std::ofstream(folder / "busnum") << bus << "\n";
  std::ofstream(folder / "devnum") << address << "\n";
}

// Gives each test a fresh tree of four devices, two of them supported, plus one interface folder
// that must not be listed.
class SystemTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run side by side out of each other's tree; removing
    // the folder first clears what an interrupted run with the same ID may have left.
    root_ = fs::temp_directory_path() / ("korvane-tree-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    AddDevice(root_, "usb1", "1d6b", "0002", 1, 1);          // root hub
    AddDevice(root_, "1-2", "16d0", "0d7c", 1, 5);           // logger
    AddDevice(root_, "3-1.4", "16d0", "0d97", 3, 12);        // gateway behind a hub
    AddDevice(root_, "1-3", "16d0", "1234", 1, 6);           // same vendor, not ours
    fs::create_directories(root_ / "sys/bus/usb/devices/1-2:1.0");  // an interface: no ids
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// Five folders give four devices, as the interface has no ids. The expected order is not that of
// the folder names: usb1 comes first, then 1-2, 1-3 and 3-1.4.
TEST_F(SystemTree, ListsEveryDeviceWithBusPortIdsAndNode) {
  const auto devices = cli::AttachedDevicesUnder(root_.string());

  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].location, "bus 1, root hub");
  EXPECT_EQ(devices[1].location, "bus 1, port 2");
  EXPECT_EQ(devices[1].vendorId, 0x16D0);
  EXPECT_EQ(devices[1].productId, 0x0D7C);
  EXPECT_EQ(devices[1].node, root_.string() + "/dev/bus/usb/001/005");
  EXPECT_EQ(devices[3].location, "bus 3, port 1.4");
  EXPECT_EQ(devices[3].node, root_.string() + "/dev/bus/usb/003/012");
}

TEST_F(SystemTree, ReadsSerialSpeedAndBusPortAndFindsTheLibrarysPath) {
  // These two attributes are added to the gateway alone, and before the tree is read, because the
  // list is a reading of that moment.
  std::ofstream(root_ / "sys/bus/usb/devices/3-1.4/serial") << "ZG-0007\n";
  std::ofstream(root_ / "sys/bus/usb/devices/3-1.4/speed") << "480\n";
  const auto devices = cli::AttachedDevicesUnder(root_.string());

  const cli::AttachedDevice* gateway = cli::AttachedByInterfacePath(devices, "usb:3-1.4");

  ASSERT_NE(gateway, nullptr);
  EXPECT_EQ(gateway->busPort, "3-1.4");
  EXPECT_EQ(gateway->serial, "ZG-0007");
  EXPECT_EQ(gateway->speed, "480 Mbit/s");
  EXPECT_EQ(cli::AttachedByInterfacePath(devices, "usb:3-1"), nullptr) << "no prefix match";
  EXPECT_EQ(cli::AttachedByInterfacePath(devices, "\\\\?\\usb#sim1"), nullptr);
}

TEST_F(SystemTree, OnlySupportedDevicesWhoseOpenIsRefusedAreReported) {
  std::vector<std::string> probed;
  // The probe is passed in as a function, so the test decides which open is refused and needs no
  // real device node. It denies the logger's node and gives no refusal for the gateway's.
  const auto refused = cli::RefusedAmong(cli::AttachedDevicesUnder(root_.string()), [&](const std::string& node) {
    probed.push_back(node);
    return node.ends_with("/001/005") ? std::optional<Refusal>(Refusal::AccessDenied) : std::nullopt;
  });

  // The root hub and the product 1234 are missing here: a device that is not supported must not
  // even be probed.
  EXPECT_EQ(probed, (std::vector<std::string>{root_.string() + "/dev/bus/usb/001/005",
                                              root_.string() + "/dev/bus/usb/003/012"}));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].kind, "logger (Mx family)");
  EXPECT_EQ(cli::RefusalReason(refused), "the logger (Mx family) at bus 1, port 2 (USB ID 16d0:0d7c, " +
                                             root_.string() +
                                             "/dev/bus/usb/001/005) is attached, but access to it was denied");
}

TEST_F(SystemTree, AdviceNamesTheRuleAndHowToReloadIt) {
  std::string advice;
  // An empty list of refused devices still yields the general advice. The lines are joined with
  // line feeds so one search covers them all.
  for (const std::string& line : cli::RefusalAdvice({})) advice += line + "\n";

  EXPECT_NE(advice.find("70-korvane.rules"), std::string::npos) << advice;
  EXPECT_NE(advice.find("udevadm control --reload && udevadm trigger"), std::string::npos) << advice;
  EXPECT_NE(advice.find("/etc/udev/rules.d/"), std::string::npos) << advice;  // not installed in this tree
}

TEST_F(SystemTree, InstalledRuleIsNamedWithItsPlace) {
  fs::create_directories(root_ / "usr/lib/udev/rules.d");
  std::ofstream(root_ / "usr/lib/udev/rules.d/70-korvane.rules") << "# rule\n";
  // Points the search for the rule at the test tree. It is unset right after the advice is
  // collected, before the check, so that later tests in this process do not inherit it.
  setenv("KORVANE_SYSTEM_ROOT", root_.c_str(), 1);
  std::string advice;
  for (const std::string& line : cli::RefusalAdvice({})) advice += line + "\n";
  unsetenv("KORVANE_SYSTEM_ROOT");

  EXPECT_NE(advice.find("installed at " + root_.string() + "/usr/lib/udev/rules.d/70-korvane.rules"),
            std::string::npos)
      << advice;
}

// udev reads rules from each of these folders (udev(7)): a rule there is
// named with its place, with no advice to copy it.
struct RulePlaceCase {
  const char* name;
  const char* folder;
};
KORVANE_PRINT_ROW_AS_NAME(RulePlaceCase)

class RulePlace : public SystemTree, public ::testing::WithParamInterface<RulePlaceCase> {};

TEST_P(RulePlace, RuleWhereUdevReadsItIsNamedAsInstalled) {
  fs::create_directories(root_ / GetParam().folder);
  std::ofstream(root_ / GetParam().folder / "70-korvane.rules") << "# rule\n";
  setenv("KORVANE_SYSTEM_ROOT", root_.c_str(), 1);
  std::string advice;
  for (const std::string& line : cli::RefusalAdvice({})) advice += line + "\n";
  unsetenv("KORVANE_SYSTEM_ROOT");

  // The closing period and line feed belong to the searched text, so the line must end after the
  // path, with no advice to copy the rule behind it.
  EXPECT_NE(advice.find("It is installed at " + (root_ / GetParam().folder / "70-korvane.rules").string() + ".\n"),
            std::string::npos)
      << advice;
}

// The folders have no leading slash on purpose: joining an absolute path to root_ would replace
// root_, and the test would write into the real system folders. The row names use underscores
// because a test name cannot hold a slash.
INSTANTIATE_TEST_SUITE_P(Folders, RulePlace,
                         ::testing::Values(RulePlaceCase{.name = "etc", .folder = "etc/udev/rules.d"},
                                           RulePlaceCase{.name = "usr_lib", .folder = "usr/lib/udev/rules.d"},
                                           RulePlaceCase{.name = "usr_local_lib",
                                                         .folder = "usr/local/lib/udev/rules.d"}),
                         RowName{});

TEST(SystemTreeMissing, NoSysfsMeansNoDevices) {
  EXPECT_TRUE(cli::AttachedDevicesUnder("/nonexistent-korvane-root").empty());
}

// A node that is gone is a different matter from one that may not be opened, so the probe returns
// no value.
TEST(ProbeOpen, MissingNodeIsNoRefusal) { EXPECT_FALSE(cli::ProbeOpen("/nonexistent-korvane-node").has_value()); }

}  // namespace
}  // namespace korvane::testing
