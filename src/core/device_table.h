// SPDX-License-Identifier: MIT
// Process-wide device state: ten slots, each with its own exchange buffer.
// Every device command works on slot 0.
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

extern DeviceTable deviceTable;
extern ExchangeBuffer exchangeBuffers[kSlotCount];
extern DeviceList deviceList;

inline DeviceSlot& Slot0() { return deviceTable.slots[0]; }
inline ExchangeBuffer& Buffer0() { return exchangeBuffers[0]; }
// A slot is free when its USB handle is invalid.
inline bool SlotIsOpen(const DeviceSlot& slot) { return slot.usbHandle != UsbHandle::Invalid; }
inline bool DeviceOpen() { return SlotIsOpen(Slot0()); }

// Every slot free (handles of a slot still open are released first), the
// device list empty. Exchange buffer contents stay.
void ResetDeviceTable();

// Zeroes the first 16,384 bytes of slot 0's request and response areas.
void ClearExchangeAreas();

}  // namespace korvane
