// SPDX-License-Identifier: MIT
#include "core/library_values.h"
#include "korvane.h"

using namespace korvane;

extern "C" {

KORVANE_API void KORVANE_CALL DllRcvCallBack(KorvaneDeviceListCallback callback) {
  deviceListCallback.store(callback);
}

KORVANE_API void KORVANE_CALL ReflashStatusCallBack(KorvaneProgressCallback callback) {
  progressCallback.store(callback);
}

KORVANE_API void KORVANE_CALL SetCallbackCriticalSection(uint32_t value) {
  callbackLockValue.store(value);
}

}  // extern "C"
