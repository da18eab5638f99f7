// SPDX-License-Identifier: MIT
// Library-wide values: the speed flag, the two frame sequence counters and
// the registered callbacks. All zero or null when the library is loaded.
#pragma once

#include <atomic>
#include <cstdint>

#include "korvane.h"

namespace korvane {

// 1 when the device in slot 0 reported high speed at the last readiness check.
extern uint8_t highSpeed;

// Sequence number of the sequenced command frame, and the separate counter
// of the fixed-path reflash. Never reset while the library is loaded.
extern uint8_t sequenceCounter;
extern uint8_t directSequenceCounter;

// Registered through the exports; read by the update worker, hence atomic.
extern std::atomic<KorvaneProgressCallback> progressCallback;
extern std::atomic<KorvaneDeviceListCallback> deviceListCallback;
extern std::atomic<uint32_t> callbackLockValue;
// The extension's transfer progress callback (KorvaneTransferProgressCallBack).
extern std::atomic<KorvaneTransferProgressCallback> transferProgressCallback;

}  // namespace korvane
