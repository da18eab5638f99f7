// SPDX-License-Identifier: MIT
// The extension beyond the 66 functions: choosing among several devices,
// listing them, and the transfers' progress.
#include <algorithm>
#include <cstring>

#include "exports/command_slot.h"
#include "core/status_code.h"
#include "core/trace.h"
#include "korvane.h"
#include "usb/device_discovery.h"
#include "usb/device_selection.h"

using korvane::ToByte;

namespace {

// Lets a host choose a device, list those present and register for transfer progress. A selection
// is refused while an update job is held, but the listing is not. CopyText cuts a text to its
// array and ends it with a zero: ten characters into an array of 8 store seven.
template <std::size_t N>
void CopyText(char (&target)[N], const std::string& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::memcpy(target, text.data(), length);
  target[length] = 0;
}

}  // namespace

extern "C" {

KORVANE_API StatusCode KORVANE_CALL KorvaneSelectDevice(const char* selector) {
  if (korvane::Library().updateJob.Held()) {
    return ToByte(korvane::TraceFailure("KorvaneSelectDevice", korvane::StatusCode::JobHeld,
                                        "a firmware update job holds the device"));
  }
  // Null becomes an empty string, because building a std::string from a null pointer is undefined.
  korvane::SelectDevice(selector == nullptr ? std::string() : std::string(selector));
  return ToByte(korvane::StatusCode::Success);
}

KORVANE_API StatusCode KORVANE_CALL KorvaneListPresentDevices(KorvanePresentDevice* devices, uint32_t capacity,
                                                              uint32_t* count) {
  uint32_t found = 0;
  // An exception must not cross the C interface, so it ends the list early and the call still
  // returns Success.
  try {
    const korvane::DeviceSlot& slot = korvane::Slot0();
    for (const korvane::SupportedPresentDevice& device : korvane::SupportedPresentDevices()) {
      // Devices beyond the capacity are counted but not written: capacity 2 with 5 devices fills
      // two records and gives 5.
      if (found < capacity) {
        KorvanePresentDevice& record = devices[found];
        // CopyText leaves the rest of an array untouched, so clearing first keeps the caller's old
        // bytes from staying behind the texts.
        std::memset(&record, 0, sizeof record);
        record.deviceType = static_cast<uint8_t>(device.type);
        record.admitted = korvane::SelectionAdmits(device.present.instanceId, device.present.interfacePath) ? 1 : 0;
        record.open = korvane::SlotIsOpen(slot) && device.present.interfacePath == slot.devicePath ? 1 : 0;
        CopyText(record.instanceId, device.present.instanceId);
        CopyText(record.interfacePath, device.present.interfacePath);
      }
      // Counted after the record is filled, so one cut short by an exception is left out.
      ++found;
    }
  } catch (...) {
    // Out of memory: the devices listed so far.
  }
  *count = found;
  return ToByte(korvane::StatusCode::Success);
}

KORVANE_API void KORVANE_CALL KorvaneTransferProgressCallBack(KorvaneTransferProgressCallback callback) {
  korvane::Library().transferProgressCallback.store(callback);
}

}  // extern "C"
