// SPDX-License-Identifier: MIT
#include "usb_descriptors.h"

#include <algorithm>

namespace korvane::gadget {

namespace {

// Builds the descriptors shown to the USB host, and the setup blocks written to gadgetfs, as plain
// byte vectors. Nothing is stored between calls: the setup functions join the descriptor builders'
// output behind a 32-bit tag. The configuration takes its endpoints from kEndpoints, but its total
// length and endpoint count are written out as numbers and must change along with that table.
constexpr uint8_t kDeviceType = 0x01;
constexpr uint8_t kConfigurationType = 0x02;
constexpr uint8_t kStringType = 0x03;
constexpr uint8_t kInterfaceType = 0x04;
constexpr uint8_t kEndpointType = 0x05;
constexpr uint8_t kVendorClass = 0xFF;
constexpr uint8_t kBulk = 0x02;
// The host selects the configuration by this number; it cannot be 0, which means "unconfigured".
constexpr uint8_t kConfigurationValue = 1;

// USB sends multi-byte fields low byte first: 0x16D0 becomes D0 16.
void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> DeviceDescriptor(const DeviceIdentity& identity) {
  // One fixed-size record, written field by field in the order USB 2.0
  // gives them (chapter 9, standard device descriptor).
  std::vector<uint8_t> out;
  out.reserve(18);
  out.push_back(18);
  out.push_back(kDeviceType);
  PutLe16(out, 0x0200);         // USB 2.0
  out.push_back(0);             // class, subclass and protocol per interface
  out.push_back(0);
  out.push_back(0);
  // High speed permits only 64 here and full speed accepts it too, so one device descriptor serves
  // both.
  out.push_back(64);            // ep0 packet size
  PutLe16(out, kVendorId);
  PutLe16(out, identity.productId);
  PutLe16(out, 0x0100);         // device release
  out.push_back(kManufacturerString);
  out.push_back(kProductString);
  out.push_back(kSerialString);
  out.push_back(1);             // one configuration
  return out;
}

std::vector<uint8_t> EndpointDescriptor(uint8_t address, uint16_t bulkPacketSize) {
  std::vector<uint8_t> out{7, kEndpointType, address, kBulk};
  PutLe16(out, bulkPacketSize);
  out.push_back(0);  // bulk: no interval
  return out;
}

std::vector<uint8_t> ConfigurationDescriptor(uint16_t bulkPacketSize) {
  // Configuration, interface and four endpoint descriptors: 46 bytes, which tells the reader where
  // this block ends.
  constexpr uint16_t kTotal = 9 + 9 + 4 * 7;
  std::vector<uint8_t> out{9, kConfigurationType};
  PutLe16(out, kTotal);
  out.push_back(1);                    // one interface
  out.push_back(kConfigurationValue);
  out.push_back(0);                    // no configuration string
  // Bit 7 is reserved and must be set; bit 6 is the self-powered flag.
  out.push_back(0xC0);                 // self-powered
  // Counted in units of 2 mA.
  out.push_back(50);                   // 100 mA
  out.insert(out.end(), {9, kInterfaceType, 0, 0, 4, kVendorClass, 0, 0, 0});
  for (const EndpointPlan& endpoint : kEndpoints) Append(out, EndpointDescriptor(endpoint.address, bulkPacketSize));
  return out;
}

std::vector<uint8_t> Ep0Setup(const DeviceIdentity& identity) {
  std::vector<uint8_t> out;
  PutLe32(out, 0);
  Append(out, ConfigurationDescriptor(kFullSpeedBulkPacket));
  // The presence of this second block is what lets gadgetfs run the device at high speed.
  if (identity.highSpeed) Append(out, ConfigurationDescriptor(kHighSpeedBulkPacket));
  Append(out, DeviceDescriptor(identity));
  return out;
}

std::vector<uint8_t> EndpointSetup(uint8_t address) {
  std::vector<uint8_t> out;
  PutLe32(out, 1);
  Append(out, EndpointDescriptor(address, kFullSpeedBulkPacket));
  // Both sizes are supplied whatever the identity says, since the link speed is settled only on
  // connection.
  Append(out, EndpointDescriptor(address, kHighSpeedBulkPacket));
  return out;
}

std::vector<uint8_t> StringDescriptor(const DeviceIdentity& identity, uint8_t index) {
  if (index == 0) return {4, kStringType, 0x09, 0x04};  // US English
  const std::string* text = nullptr;
  if (index == kManufacturerString) text = &identity.manufacturer;
  if (index == kProductString) text = &identity.product;
  if (index == kSerialString) text = &identity.serial;
  // No bytes at all means an unknown index; a known but empty text still yields its two-byte
  // header.
  if (text == nullptr) return {};
  // 126 characters make 254 bytes; 127 would make 256, which wraps to 0. Longer text is cut.
  const std::size_t characters = std::min<std::size_t>(text->size(), 126);  // bLength is one byte
  std::vector<uint8_t> out{static_cast<uint8_t>(2 + 2 * characters), kStringType};
  // The cast stops a negative char from sign-extending: 0xE9 becomes 0x00E9, not 0xFFE9. Each byte
  // becomes one UTF-16 unit.
  for (std::size_t i = 0; i < characters; ++i) PutLe16(out, static_cast<uint8_t>((*text)[i]));
  return out;
}

}  // namespace korvane::gadget
