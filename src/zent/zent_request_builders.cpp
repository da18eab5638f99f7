// SPDX-License-Identifier: MIT
#include "zent/zent_request_builders.h"

#include "core/byte_order.h"
#include "core/device_table.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_requests.h"

namespace korvane {

uint16_t BuildDescriptorInfoRequest(uint32_t selector) {
  uint8_t arguments[4];
  PutLe32(arguments, selector);
  return BuildLongRequest(zent::kDescriptorInfo, arguments);
}

uint16_t BuildFirstLogFileRequest(uint32_t first, uint32_t size) {
  uint8_t arguments[8];
  PutBe32(arguments, first);
  PutBe32(arguments + 4, size);
  return BuildLongRequest(zent::kFirstLogFile, arguments);
}

const ZentRequest& FirmwareVersionRequest() {
  return Slot0().deviceType == static_cast<uint8_t>(DeviceType::Gateway) ? zent::kFirmwareVersionGateway
                                                                         : zent::kFirmwareVersionShort;
}

uint16_t BuildFirmwareVersionRequest() { return BuildZentRequest(FirmwareVersionRequest()); }

uint16_t BuildGatewayPrepareRequest(uint32_t imageSize) {
  uint8_t arguments[4];
  PutLe32(arguments, imageSize);
  return BuildLongRequest(zent::kGatewayPrepare, arguments);
}

uint16_t BuildGatewayDataBlockRequest(std::span<const uint8_t> block) {
  return BuildLongRequest(zent::kGatewayDataBlock, block);
}

uint16_t BuildGatewayStartRequest() { return BuildLongRequest(zent::kGatewayStart); }

uint16_t BuildConfigurationPrepareRequest(uint32_t configurationSize) {
  uint8_t arguments[4];
  PutLe32(arguments, configurationSize);
  return BuildLongRequest(zent::kConfigurationPrepare, arguments);
}

uint16_t BuildConfigurationBlockRequest(std::span<const uint8_t> block) {
  return BuildLongRequest(zent::kConfigurationBlock, block);
}

uint16_t BuildLoggerDataBlockRequest(std::span<const uint8_t> block) {
  return BuildShortRequest(zent::kLoggerDataBlock, block);
}

}  // namespace korvane
