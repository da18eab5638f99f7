// SPDX-License-Identifier: MIT
#include "update/gateway_update.h"

#include <algorithm>

#include "core/library_state.h"
#include "update/device_return.h"
#include "update/update_procedure.h"
#include "zent/zent_exchanges.h"
#include "zent/zent_request_builders.h"

namespace korvane {

namespace {

// Below 100: only the block that completes the image reports 100.
constexpr uint8_t kHighestRunningValue = 99;

uint16_t BlockSize(const DeviceSlot& slot) {
  // The first type gives up 4 data bytes per block to the preamble, which keeps its full request
  // as long as the other's.
  return slot.deviceType == static_cast<uint8_t>(DeviceType::Gateway) ? kGatewayPayloadWithPreamble
                                                                         : kGatewayPayload;
}

void StartProgress(uint32_t imageSize, UpdateProgress& progress) {
  // Rounds up, so a started unit counts: 100,000 bytes are 7 units and a step of 14. Above 100
  // units the division gives a step of 0 and the value stands still while blocks go out. An empty
  // image would otherwise divide by zero.
  const uint32_t blockCount = imageSize / kGatewayProgressUnit + (imageSize % kGatewayProgressUnit != 0 ? 1 : 0);
  progress.step = blockCount != 0 ? 100 / blockCount : 0;
}

StatusCode Prepare(DeviceSlot& slot, uint32_t imageSize) {
  BuildGatewayPrepareRequest(slot, imageSize);
  return LongFormStatusExchange(slot);
}

StatusCode SendBlock(DeviceSlot& slot, std::span<const uint8_t> block) {
  BuildGatewayDataBlockRequest(slot, block);
  return LongFormStatusExchange(slot);
}

void AdvanceProgress(UpdateProgress& progress) {
  // The sum is limited in 32 bits before it is narrowed; a one-unit image has a step of 100, which
  // is cut to 99 here.
  progress.value = static_cast<uint8_t>(std::min<uint32_t>(progress.value + progress.step, kHighestRunningValue));
}

// The device restarts into its new firmware: close it, wait for it to come
// back, and tell it to start.
StatusCode SendStart(DeviceSlot& slot) {
  BuildGatewayStartRequest(slot);
  return SendOnly(slot);
}

void Epilogue(LibraryState& library, DeviceSlot& slot, bool /*prepared*/, bool succeeded) {
  // The type is passed by value, so the family check still has the type that restarted after the
  // slot is closed and filled again by a scan.
  if (succeeded) SendAfterRestart(library, slot, slot.deviceType, SendStart);
}

constexpr UpdateProcedure kGatewayProcedure{
    .startText = "Korvane Gateway reprogramming started at ",
    .preparationFailedLine = "Reprogramming  preparation - Failed\r\n",
    .BlockSize = BlockSize,
    .StartProgress = StartProgress,
    .Prepare = Prepare,
    .SendBlock = SendBlock,
    .AdvanceProgress = AdvanceProgress,
    .Epilogue = Epilogue,
};

}  // namespace

uint32_t GatewayUpdateWorker(void* library) {
  return RunUpdateWorker(*static_cast<LibraryState*>(library), kGatewayProcedure);
}

}  // namespace korvane
