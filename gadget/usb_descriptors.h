// SPDX-License-Identifier: MIT
// The USB descriptors that the gadget presents: one configuration with one
// vendor-class interface and four bulk endpoints, written byte by byte in the
// layout of the USB 2.0 standard (chapter 9) and the framing gadgetfs wants.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::gadget {

struct EndpointPlan {
  uint8_t address;  // 0x02, 0x82, 0x03, 0x83
};

// The four endpoints of every device of the family, in the order the
// interface descriptor lists them.
inline constexpr EndpointPlan kEndpoints[] = {{0x02}, {0x82}, {0x03}, {0x83}};

inline constexpr uint16_t kVendorId = 0x16D0;
inline constexpr uint16_t kFullSpeedBulkPacket = 64;
inline constexpr uint16_t kHighSpeedBulkPacket = 512;

// String descriptor indexes used by the device descriptor.
inline constexpr uint8_t kManufacturerString = 1;
inline constexpr uint8_t kProductString = 2;
inline constexpr uint8_t kSerialString = 3;

struct DeviceIdentity {
  uint16_t productId = 0;
  bool highSpeed = true;
  std::string manufacturer;
  std::string product;
  std::string serial;
};

// 18-byte standard device descriptor.
std::vector<uint8_t> DeviceDescriptor(const DeviceIdentity& identity);
// Configuration, interface and endpoint descriptors (46 bytes) for one speed.
std::vector<uint8_t> ConfigurationDescriptor(uint16_t bulkPacketSize);
// 7-byte standard endpoint descriptor.
std::vector<uint8_t> EndpointDescriptor(uint8_t address, uint16_t bulkPacketSize);

// What gadgetfs takes on its ep0 file: tag 0, the full-speed configuration,
// the high-speed one when the device runs at high speed, the device descriptor.
std::vector<uint8_t> Ep0Setup(const DeviceIdentity& identity);
// What gadgetfs takes on an endpoint file: tag 1, the full-speed and the
// high-speed endpoint descriptor.
std::vector<uint8_t> EndpointSetup(uint8_t address);

// The answer to GET_DESCRIPTOR(string, index): language list for index 0,
// UTF-16LE text otherwise; empty for an unknown index.
std::vector<uint8_t> StringDescriptor(const DeviceIdentity& identity, uint8_t index);

}  // namespace korvane::gadget
