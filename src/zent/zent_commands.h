// SPDX-License-Identifier: MIT
// The commands of the length-prefixed family that the exports call. Names
// differ from the exported ones so that calls never resolve to the C
// functions of the same name.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "core/status_code.h"

namespace korvane {

// 32 bytes of the device's descriptor information for `selector`.
StatusCode QueryDescriptorInfo(DeviceSlot& slot, uint32_t selector, uint8_t* info);
// The version text: 13 bytes copied, ended at byte 5 on device type 1 and
// at byte 13 on every other type.
StatusCode QueryFirmwareVersionText(DeviceSlot& slot, char* version);
// 26 bytes of configuration information.
StatusCode QueryConfigurationInfo(DeviceSlot& slot, uint8_t* configInfo);
// The version text stored in a firmware image file: 1 found, 0 not.
uint8_t ReadImageVersionText(const char* path, char* versionText);

// The log records, copied byte for byte from the answer.
StatusCode QueryLogCount(DeviceSlot& slot, uint16_t* count1, uint16_t* count2);
StatusCode QueryFirstLogSection(DeviceSlot& slot, uint32_t* sectionValue1, uint32_t* sectionValue2);
StatusCode QueryActiveLogSection(DeviceSlot& slot, uint32_t* activeValue1, uint32_t* activeValue2, uint32_t* activeValue3,
                                 uint32_t* activeValue4);

// Receives `size` bytes of log data into a new file at `path` and verifies
// them against the device's FRM_CRC.
StatusCode DownloadFirstLogFile(DeviceSlot& slot, uint32_t first, uint32_t size, const char* path);
// The device's FRM_CRC of the data it sent, compared with `dataSum`.
StatusCode CheckLogFile(DeviceSlot& slot, uint16_t dataSum);

}  // namespace korvane
