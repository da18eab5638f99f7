// SPDX-License-Identifier: MIT
// The static storage of the library.
#include "core/library_state.h"

#include <cstring>

namespace korvane {

namespace {

// Constant-initialised: it is in place before any load-time code runs, and
// its destruction (trivial) never races a late caller.
constinit LibraryState libraryState{};

// A slot left open (its device stopped answering) gives its handles back
// before it is marked free, so nothing leaks.
void ReleaseSlotHandles(const DeviceSlot& slot) {
  if (IsValidHandle(slot.usbHandle)) CurrentPlatform().UsbFree(slot.usbHandle);
  if (IsValidHandle(slot.fileHandle)) CurrentPlatform().CloseFile(slot.fileHandle);
}

}  // namespace

LibraryState& Library() { return libraryState; }

void LibraryState::ResetDeviceTable() {
  for (const DeviceSlot& slot : deviceTable.slots) ReleaseSlotHandles(slot);
  std::memset(&deviceTable, 0, sizeof deviceTable);
  std::memset(&deviceList, 0, sizeof deviceList);
  for (int i = 0; i < kSlotCount; ++i) {
    DeviceSlot& slot = deviceTable.slots[i];
    slot.buffer = &exchangeBuffers[i];
    slot.usbHandle = UsbHandle::Invalid;
    slot.fileHandle = FileHandle::Invalid;
  }
}

void LibraryState::ResetToLoadState() {
  ResetDeviceTable();
  highSpeed = 0;
  sequenceCounter = 0;
  directSequenceCounter = 0;
  abandonedAnswers.Forget();
  progressCallback.store(nullptr);
  deviceListCallback.store(nullptr);
  callbackLockValue.store(0);
  transferProgressCallback.store(nullptr);
  updateJob.ResetToIdle();
}

}  // namespace korvane
