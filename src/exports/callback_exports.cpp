// SPDX-License-Identifier: MIT
#include "core/library_state.h"
#include "korvane.h"

using korvane::Library;

extern "C" {

// Stores each registered value in the library state with one atomic write. A later call replaces
// the earlier value, and null is stored as given.
KORVANE_API void KORVANE_CALL DllRcvCallBack(KorvaneDeviceListCallback callback) {
  Library().deviceListCallback.store(callback);
}

KORVANE_API void KORVANE_CALL ReflashStatusCallBack(KorvaneProgressCallback callback) {
  Library().progressCallback.store(callback);
}

KORVANE_API void KORVANE_CALL SetCallbackCriticalSection(uint32_t value) {
  Library().callbackLockValue.store(value);
}

}  // extern "C"
