// SPDX-License-Identifier: MIT
// A plain libusb client of the gadget, beside the library: for checks of the
// gadget's descriptors and transfers, and as the baseline of the benchmark.
#pragma once

#include <cstdint>
#include <vector>

struct libusb_context;
struct libusb_device_handle;

namespace korvane::vm {

struct RawEndpoint {
  uint8_t address;
  uint8_t attributes;
  uint16_t maxPacket;
};

struct RawDescription {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int speed = 0;  // libusb_speed
  uint8_t interfaceClass = 0;
  int interfaceCount = 0;
  std::vector<RawEndpoint> endpoints;
};

class RawUsbDevice {
 public:
  RawUsbDevice() = default;
  ~RawUsbDevice();
  RawUsbDevice(const RawUsbDevice&) = delete;
  RawUsbDevice& operator=(const RawUsbDevice&) = delete;

  // Opens 16D0:productId with a fresh libusb context and claims interface 0.
  bool Open(uint16_t productId);
  // Closes the device and opens and claims it again in the same context
  // (what a reopen costs once libusb has started).
  bool Reopen();
  void Close();
  RawDescription Describe();
  // One bulk transfer; the byte count, or -1 on error or time-out.
  int Write(uint8_t endpoint, const uint8_t* bytes, int length, unsigned timeoutMs);
  int Read(uint8_t endpoint, uint8_t* bytes, int length, unsigned timeoutMs);

 private:
  libusb_context* context_ = nullptr;
  libusb_device_handle* handle_ = nullptr;
  uint16_t productId_ = 0;
};

}  // namespace korvane::vm
