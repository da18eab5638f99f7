// SPDX-License-Identifier: MIT
#include "mx/mx_clock_settings.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/library_state.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"

namespace korvane::mx {

namespace {
// Reads and writes the device's clock, hardware settings and EEPROM page data through sequenced
// exchanges on one slot. Readers copy their result out of the slot's shared response buffer, from
// byte 5 on, and only after the exchange succeeded. For the two EEPROM calls a successful exchange
// may not settle the outcome, since a status byte in the answer can decide the returned code.
const uint8_t* Answer(DeviceSlot& slot) { return slot.buffer->response; }
// The page-format answer that carries a status instead of the page.
constexpr uint32_t kStatusAnswerLength = 8;
}  // namespace

StatusCode ReadDeviceTime(LibraryState& library, DeviceSlot& slot, uint32_t* unixTime) {
  const StatusCode status = MxExchange(library, slot, kGetDateTime, {});
  if (status == StatusCode::Success) std::memcpy(unixTime, Answer(slot) + 5, 4);
  return status;
}

// A failed read and a device clock standing at 0 give the same result; ReadDeviceTime tells them
// apart.
uint32_t DeviceTimeOrZero(LibraryState& library, DeviceSlot& slot) {
  uint32_t pDateTimeUNIX = 0;
  if (ReadDeviceTime(library, slot, &pDateTimeUNIX) != StatusCode::Success) return 0;
  return pDateTimeUNIX;
}

StatusCode WriteDeviceTime(LibraryState& library, DeviceSlot& slot, uint32_t unixTime) {
  uint8_t payload[4];
  PutLe32(payload, unixTime);
  return MxExchange(library, slot, kSetDateTime, payload);
}

StatusCode ReadHwSettings(LibraryState& library, DeviceSlot& slot, uint8_t* settings) {
  const StatusCode status = MxExchange(library, slot, kGetHwSettings, {});
  // The copy has a fixed length, so the caller's buffer must hold 128 bytes.
  if (status == StatusCode::Success) std::memcpy(settings, Answer(slot) + 5, 128);
  return status;
}

StatusCode WriteHwSettings(LibraryState& library, DeviceSlot& slot, uint8_t parameter1, uint8_t parameter2, uint8_t count,
                           const uint8_t* settings) {
  // The payload is written straight into the slot's buffer before the exchange starts, so an open
  // slot has to be established first.
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  uint8_t* payload = slot.buffer->request + kMxHeaderSize;  // written in place
  payload[0] = parameter1;
  payload[1] = parameter2;
  payload[2] = count;
  if (count != 0) std::memcpy(payload + 3, settings, count);
  // Three leading bytes come before the settings, so a count of 128 sends 131 bytes.
  return MxExchange(library, slot, kSetHwSettings, {payload, static_cast<std::size_t>(count) + 3});
}

StatusCode ReadEepromPageFormat(LibraryState& library, DeviceSlot& slot, uint8_t page, uint8_t* format) {
  const uint8_t payload[1] = {page};
  MxAnswer answer;
  const StatusCode status = MxExchange(library, slot, kGetEepromPageFormat, payload, &answer);
  if (status != StatusCode::Success) return status;
  std::memcpy(format, Answer(slot) + 5, 64);
  // The answer's length tells its two forms apart: at 8 bytes, byte 5 is a device status;
  // otherwise it is the first byte of the page.
  return answer.received == kStatusAnswerLength ? DeviceStatus(Answer(slot)[5]) : StatusCode::Success;
}

StatusCode StoreEepromHwSettings(LibraryState& library, DeviceSlot& slot, uint8_t parameter1, uint8_t parameter2) {
  const uint8_t payload[2] = {parameter1, parameter2};
  const StatusCode status = MxExchange(library, slot, kStoreEepromHwSettings, payload);
  if (status != StatusCode::Success) return status;
  // The exchange succeeding shows only that an answer came; whether the store worked is in byte 5.
  return DeviceStatus(Answer(slot)[5]);
}

}  // namespace korvane::mx
