// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "zent/zent_commands.h"

extern "C" {

// Exports descriptor, version and configuration queries as C functions, thin calls on slot 0 whose
// status is narrowed to a byte. The file version call is the exception: it works from a path, uses
// no slot and returns the helper's own byte unconverted.
KORVANE_API StatusCode KORVANE_CALL ZentGetDescriptorInfo(uint32_t selector, uint8_t* info) {
  return korvane::ToByte(korvane::QueryDescriptorInfo(korvane::Slot0(), selector, info));
}

KORVANE_API StatusCode KORVANE_CALL GetFirmwareVersion(char* version) {
  return korvane::ToByte(korvane::QueryFirmwareVersionText(korvane::Slot0(), version));
}

KORVANE_API StatusCode KORVANE_CALL GetConfigurationInfo(uint8_t* configInfo) {
  return korvane::ToByte(korvane::QueryConfigurationInfo(korvane::Slot0(), configInfo));
}

KORVANE_API uint8_t KORVANE_CALL GetFileNameFirmwareVersion(const char* path, char* versionText) {
  return korvane::ReadImageVersionText(path, versionText);
}

}  // extern "C"
