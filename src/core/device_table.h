// SPDX-License-Identifier: MIT
// The device table: ten slots, each with its own exchange buffer (the
// table lives in the library state, core/library_state.h).
#pragma once

#include <cstdint>

#include "korvane.h"
#include "platform/platform.h"

namespace korvane {

inline constexpr int kSlotCount = 10;
inline constexpr int kExchangeAreaSize = 32768;
inline constexpr int kDevicePathSize = 400;
inline constexpr int kIdentitySize = 10;

enum class DeviceType : uint8_t { None = 0, Gateway = 1, Type2 = 2, Type3 = 3, Type5 = 5 };

// Pipe ids of every opened slot (fixed, not read from the device).
inline constexpr uint8_t kRequestPipe = 0x02;
inline constexpr uint8_t kResponsePipe = 0x82;
inline constexpr uint8_t kSecondOutPipe = 0x03;
inline constexpr uint8_t kDataPipe = 0x83;

struct ExchangeBuffer {
  int32_t timeoutMs;
  int32_t writeLength;
  int32_t readLength;
  uint8_t request[kExchangeAreaSize];
  uint8_t response[kExchangeAreaSize];
};

struct DeviceSlot {
  uint8_t deviceType;
  uint8_t inPipe;
  uint8_t outPipe;
  uint8_t inPipe2;
  uint8_t outPipe2;
  uint8_t present;
  FileHandle fileHandle;
  UsbHandle usbHandle;
  uint8_t identity[kIdentitySize];
  char devicePath[kDevicePathSize];
  ExchangeBuffer* buffer;
};

struct DeviceTable {
  uint8_t openCount;
  DeviceSlot slots[kSlotCount];
};

// A slot is free when its USB handle is invalid.
inline bool SlotIsOpen(const DeviceSlot& slot) { return slot.usbHandle != UsbHandle::Invalid; }

// Zeroes the first 16,384 bytes of the buffer's request and response areas.
void ClearExchangeAreas(ExchangeBuffer& buffer);

}  // namespace korvane
