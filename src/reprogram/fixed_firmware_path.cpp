// SPDX-License-Identifier: MIT
#include "reprogram/fixed_firmware_path.h"

#ifndef KORVANE_FIXED_FIRMWARE_PATH
#define KORVANE_FIXED_FIRMWARE_PATH "korvane_firmware.bin"
#endif

namespace korvane {

namespace {
// Only the pointer is stored, not a copy, so the string must stay valid until another override or
// nullptr replaces it.
const char* overridePath = nullptr;
}  // namespace

const char* FixedFirmwarePath() { return overridePath != nullptr ? overridePath : KORVANE_FIXED_FIRMWARE_PATH; }

void OverrideFixedFirmwarePath(const char* path) { overridePath = path; }

}  // namespace korvane
