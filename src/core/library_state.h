// SPDX-License-Identifier: MIT
// The library's process-wide state in one object: the device table and its
// exchange buffers, the device list, the link speed, the frame sequence
// counters, the record of abandoned answers, the registered callbacks and
// the firmware update job. The exports reach it through Library() and hand
// the slot a command works on (slot 0, for every device command) down to
// the code below them.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/device_table.h"
#include "core/update_job.h"
#include "korvane.h"
#include "mx/abandoned_answers.h"

namespace korvane {

struct LibraryState {
  DeviceTable deviceTable;
  // Slot i's buffer; the contents stay across every reset.
  ExchangeBuffer exchangeBuffers[kSlotCount];
  // The record handed to the device-list callback (its C layout).
  DeviceList deviceList;

  // 1 when the device in slot 0 reported high speed at the last readiness
  // check.
  uint8_t highSpeed;
  // Sequence number of the sequenced command frame, and the separate
  // counter of the fixed-path reflash. Never reset while the library is
  // loaded.
  uint8_t sequenceCounter;
  uint8_t directSequenceCounter;
  // Sequence bytes of requests whose answers were given up on; used by one
  // command at a time, like the counters.
  AbandonedAnswers abandonedAnswers;

  // Registered through the exports; read by the update worker, hence atomic.
  std::atomic<KorvaneProgressCallback> progressCallback;
  std::atomic<KorvaneDeviceListCallback> deviceListCallback;
  std::atomic<uint32_t> callbackLockValue;
  // The extension's transfer progress callback (KorvaneTransferProgressCallBack).
  std::atomic<KorvaneTransferProgressCallback> transferProgressCallback;

  UpdateJob updateJob;

  // The slot every device command works on; for the exports, which pick it.
  DeviceSlot& Slot0() { return deviceTable.slots[0]; }

  // Every slot free (handles of a slot still open are released first), the
  // device list empty. Exchange buffer contents, the counters and the
  // callbacks stay.
  void ResetDeviceTable();

  // Everything as when the library is loaded: the device table reset, the
  // link speed, both sequence counters and the callbacks zero, no answer
  // abandoned, no update job. Exchange buffer contents stay. Run at load
  // (the storage is zero then, so it releases nothing and makes no platform
  // call) and by tests between cases; never while an update worker runs.
  void ResetToLoadState();
};

// The one library state of the process.
LibraryState& Library();

}  // namespace korvane
