// SPDX-License-Identifier: MIT
#include "zent/zent_request_builders.h"

#include "core/byte_order.h"
#include "core/device_table.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_requests.h"

namespace korvane {

// Turns typed arguments into request bytes and passes them with the matching row to the frame
// builders, which add header and checksum and set up the exchange. Each builder returns the
// request length, or 0 when the data does not fit.
uint16_t BuildDescriptorInfoRequest(DeviceSlot& slot, uint32_t selector) {
  uint8_t arguments[4];
  PutLe32(arguments, selector);
  return BuildLongRequest(slot, zent::kDescriptorInfo, arguments);
}

uint16_t BuildFirstLogFileRequest(DeviceSlot& slot, uint32_t first, uint32_t size) {
  uint8_t arguments[8];
  // Unlike the selector, these go high byte first: a size of 16384 is sent as 00 00 40 00.
  PutBe32(arguments, first);
  PutBe32(arguments + 4, size);
  return BuildLongRequest(slot, zent::kFirstLogFile, arguments);
}

const ZentRequest& FirmwareVersionRequest(DeviceSlot& slot) {
  return slot.deviceType == static_cast<uint8_t>(DeviceType::Gateway) ? zent::kFirmwareVersionGateway
                                                                         : zent::kFirmwareVersionShort;
}

// The chosen row may be of either form, so this goes through BuildZentRequest, which picks the
// builder by the row.
uint16_t BuildFirmwareVersionRequest(DeviceSlot& slot) { return BuildZentRequest(slot, FirmwareVersionRequest(slot)); }

uint16_t BuildGatewayPrepareRequest(DeviceSlot& slot, uint32_t imageSize) {
  uint8_t arguments[4];
  PutLe32(arguments, imageSize);
  return BuildLongRequest(slot, zent::kGatewayPrepare, arguments);
}

// The block is copied into the request area, so it must lie outside the slot's exchange buffer.
uint16_t BuildGatewayDataBlockRequest(DeviceSlot& slot, std::span<const uint8_t> block) {
  return BuildLongRequest(slot, zent::kGatewayDataBlock, block);
}

uint16_t BuildGatewayStartRequest(DeviceSlot& slot) { return BuildLongRequest(slot, zent::kGatewayStart); }

uint16_t BuildConfigurationPrepareRequest(DeviceSlot& slot, uint32_t configurationSize) {
  uint8_t arguments[4];
  PutLe32(arguments, configurationSize);
  return BuildLongRequest(slot, zent::kConfigurationPrepare, arguments);
}

uint16_t BuildConfigurationBlockRequest(DeviceSlot& slot, std::span<const uint8_t> block) {
  return BuildLongRequest(slot, zent::kConfigurationBlock, block);
}

// One block holds at most 250 bytes, since the one-byte length also covers the header and the
// count.
uint16_t BuildLoggerDataBlockRequest(DeviceSlot& slot, std::span<const uint8_t> block) {
  return BuildShortRequest(slot, zent::kLoggerDataBlock, block);
}

}  // namespace korvane
