// SPDX-License-Identifier: MIT
// The firmware file that MxReflash sends: a setting of the build
// (KORVANE_FIXED_FIRMWARE_PATH, default "korvane_firmware.bin" in the host
// process's current directory).
#pragma once

namespace korvane {

const char* FixedFirmwarePath();

// For tests: another path (kept by the caller), or nullptr for the build's.
void OverrideFixedFirmwarePath(const char* path);

}  // namespace korvane
