// SPDX-License-Identifier: MIT
// Windows: the open test the command makes on a device interface path, with
// the real CreateFile: only a denied open counts as "in use by another
// program, or access to it was denied"; a path that is not there is no
// refusal.
#include "device_access.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace korvane::testing {
namespace {

std::string TempFolder() {
  char path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, path);
  return path;
}

TEST(ProbeOpenWindows, DeniedOpenIsInUse) {
  // CreateFile denies a folder opened as a file, as it denies a WinUSB
  // device that another program holds: ERROR_ACCESS_DENIED.
  const std::string folder = TempFolder() + "korvane-probe-folder";
  CreateDirectoryA(folder.c_str(), nullptr);
  EXPECT_EQ(cli::ProbeOpen(folder), cli::Refusal::InUse);
  RemoveDirectoryA(folder.c_str());
}

TEST(ProbeOpenWindows, MissingPathIsNoRefusal) {
  EXPECT_FALSE(cli::ProbeOpen(TempFolder() + "korvane-no-such-device").has_value());
}

TEST(ProbeOpenWindows, PathThatOpensIsNoRefusalAndIsClosedAgain) {
  const std::string file = TempFolder() + "korvane-probe-file";
  std::FILE* created = std::fopen(file.c_str(), "wb");
  ASSERT_NE(created, nullptr);
  std::fclose(created);
  EXPECT_FALSE(cli::ProbeOpen(file).has_value());
  EXPECT_NE(DeleteFileA(file.c_str()), 0) << "the probe left the file open";
}

TEST(ProbeOpenWindows, AdviceSaysToCloseTheOtherProgramAndWhatElseToCheck) {
  std::string advice;
  for (const std::string& line : cli::RefusalAdvice({})) advice += line + "\n";
  EXPECT_NE(advice.find("one program at a time"), std::string::npos) << advice;
  EXPECT_NE(advice.find("WinUSB driver"), std::string::npos) << advice;
  EXPECT_NE(advice.find("other driver"), std::string::npos) << advice;
  EXPECT_NE(advice.find("security software"), std::string::npos) << advice;
}

TEST(ProbeOpenWindows, ReasonNamesTheDeviceAndTheOtherProgram) {
  const cli::RefusedDevice refused{
      .device = {.vendorId = 0x16D0, .productId = 0x0D7C, .location = "USB\\VID_16D0&PID_0D7C\\MX1",
                 .node = "\\\\?\\usb#vid_16d0&pid_0d7c#mx1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"},
      .kind = "logger (Mx family)",
      .refusal = cli::Refusal::InUse};
  EXPECT_EQ(cli::RefusalReason({refused}),
            "the logger (Mx family) at USB\\VID_16D0&PID_0D7C\\MX1 (USB ID 16d0:0d7c, "
            "\\\\?\\usb#vid_16d0&pid_0d7c#mx1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}) is attached, but it is in "
            "use by another program, or access to it was denied");
}

}  // namespace
}  // namespace korvane::testing
