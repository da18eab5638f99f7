// SPDX-License-Identifier: MIT
#include "mx/mx_identity.h"

#include <cstring>

#include "core/library_state.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"

namespace korvane::mx {

namespace {
// Queries and sets the logger's identity data, one MxExchange per function. Each reader returns
// any status but Success unchanged, with the caller's outputs untouched, and otherwise copies
// fields from byte 5 on, just behind the five header bytes. The fields lie in the slot's response
// area, so they are copied out before another exchange can overwrite them.
const uint8_t* Answer(DeviceSlot& slot) { return slot.buffer->response; }
}  // namespace

StatusCode ReadFirmwareVersion(LibraryState& library, DeviceSlot& slot, uint16_t* version1, uint8_t* version2, uint8_t* version3,
                               uint8_t* version4) {
  const StatusCode status = MxExchange(library, slot, kGetFirmwareVersion, {});
  if (status != StatusCode::Success) return status;
  std::memcpy(version1, Answer(slot) + 5, 2);
  *version2 = Answer(slot)[7];
  *version3 = Answer(slot)[8];
  *version4 = Answer(slot)[9];
  return status;
}

StatusCode ReadSerialNumber(LibraryState& library, DeviceSlot& slot, uint8_t* serial) {
  const StatusCode status = MxExchange(library, slot, kGetSerialNumber, {});
  // The serial fills answer bytes 5 to 132; one trailing byte makes up the command's read length
  // of 134.
  if (status == StatusCode::Success) std::memcpy(serial, Answer(slot) + 5, 128);
  return status;
}

StatusCode WriteSerialNumber(LibraryState& library, DeviceSlot& slot, uint8_t count, const uint8_t* serial) {
  // MxExchange checks this too, but the payload is written through slot.buffer before that call.
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  uint8_t* payload = slot.buffer->request + kMxHeaderSize;  // written in place
  payload[0] = count;
  // With a count of 0, serial is not read and the payload is the count byte alone.
  if (count != 0) std::memcpy(payload + 1, serial, count);
  return MxExchange(library, slot, kSetSerialNumber, {payload, static_cast<std::size_t>(count) + 1});
}

StatusCode ReadLoggerInfo(LibraryState& library, DeviceSlot& slot, uint8_t* info1, uint32_t* info2) {
  const StatusCode status = MxExchange(library, slot, kGetLoggerInfo, {});
  if (status != StatusCode::Success) return status;
  *info1 = Answer(slot)[5];
  const uint32_t widened = Answer(slot)[6];  // one unsigned byte, upper bytes 0
  std::memcpy(info2, &widened, sizeof widened);
  return status;
}

StatusCode ReadConfigInfo(LibraryState& library, DeviceSlot& slot, uint8_t* guid, uint32_t* configSize) {
  const StatusCode status = MxExchange(library, slot, kGetConfigInfo, {});
  if (status != StatusCode::Success) return status;
  std::memcpy(guid, Answer(slot) + 5, 16);
  // The size follows the 16 guid bytes, at 5 + 16 = 21, and keeps the answer's byte order.
  std::memcpy(configSize, Answer(slot) + 21, 4);
  return status;
}

StatusCode ReadMemoryCardInfo(LibraryState& library, DeviceSlot& slot, uint8_t* info) {
  const StatusCode status = MxExchange(library, slot, kGetMmcInfo, {});
  if (status == StatusCode::Success) std::memcpy(info, Answer(slot) + 5, 17);
  return status;
}

}  // namespace korvane::mx
