// SPDX-License-Identifier: MIT
// Builders for the requests that carry arguments, each by its row of
// zent_requests.h. Requests without arguments go through BuildZentRequest.
#pragma once

#include <cstdint>
#include <span>

#include "core/device_table.h"
#include "zent/zent_request.h"

namespace korvane {

// 0x04 with the selector low byte first.
uint16_t BuildDescriptorInfoRequest(DeviceSlot& slot, uint32_t selector);
// 0x0F with `first` and `size`, each most significant byte first.
uint16_t BuildFirstLogFileRequest(DeviceSlot& slot, uint32_t first, uint32_t size);

// The firmware-version query for the device now in the slot: the long form
// with preamble on device type 1, the short form 04 DC 00 00 otherwise.
const ZentRequest& FirmwareVersionRequest(DeviceSlot& slot);
uint16_t BuildFirmwareVersionRequest(DeviceSlot& slot);

// Gateway bootloader (each clears the exchange areas first).
uint16_t BuildGatewayPrepareRequest(DeviceSlot& slot, uint32_t imageSize);
uint16_t BuildGatewayDataBlockRequest(DeviceSlot& slot, std::span<const uint8_t> block);
uint16_t BuildGatewayStartRequest(DeviceSlot& slot);

// Gateway configuration.
uint16_t BuildConfigurationPrepareRequest(DeviceSlot& slot, uint32_t configurationSize);
uint16_t BuildConfigurationBlockRequest(DeviceSlot& slot, std::span<const uint8_t> block);

// Logger bootloader data block: byte 4 holds the count of the bytes after it.
uint16_t BuildLoggerDataBlockRequest(DeviceSlot& slot, std::span<const uint8_t> block);

}  // namespace korvane
