// SPDX-License-Identifier: MIT
// The static storage of the library.
#include "core/device_table.h"
#include "core/library_values.h"
#include "core/update_job.h"

namespace korvane {

DeviceTable deviceTable;
ExchangeBuffer exchangeBuffers[kSlotCount];
DeviceList deviceList;

uint8_t highSpeed = 0;
uint8_t sequenceCounter = 0;
uint8_t directSequenceCounter = 0;
std::atomic<KorvaneProgressCallback> progressCallback{nullptr};
std::atomic<KorvaneDeviceListCallback> deviceListCallback{nullptr};
std::atomic<uint32_t> callbackLockValue{0};
std::atomic<KorvaneTransferProgressCallback> transferProgressCallback{nullptr};

UpdateJob updateJob = {ThreadHandle::Invalid, 0, nullptr, nullptr, {}, EventHandle::Invalid,
                       EventHandle::Invalid};

}  // namespace korvane
