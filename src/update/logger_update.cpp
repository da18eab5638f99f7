// SPDX-License-Identifier: MIT
#include "update/logger_update.h"

#include "core/library_state.h"
#include "update/device_return.h"
#include "update/update_procedure.h"
#include "usb/connection.h"
#include "platform/platform.h"
#include "zent/length_prefixed_frame.h"
#include "zent/zent_exchanges.h"
#include "zent/zent_request_builders.h"
#include "zent/zent_requests.h"

namespace korvane {

namespace {

// Supplies the logger's steps to the shared update worker: block size, start request, data blocks,
// progress and closing work. RunUpdateWorker gets them as a table of functions, and the progress
// functions pass their state along in UpdateProgress. The image size only sets the pace of the
// progress value; the start request is built without it.
constexpr uint8_t kHighestRunningValue = 99;

uint16_t BlockSize(const DeviceSlot& /*slot*/) { return kLoggerBlockSize; }

void StartProgress(uint32_t imageSize, UpdateProgress& progress) {
  const uint32_t blockCount = imageSize / kLoggerProgressUnit + (imageSize % kLoggerProgressUnit != 0 ? 1 : 0);
  // Whole units per percent, rounded down: 100,000 bytes are 1,563 units, which gives 15. Below
  // 100 units it is 0, and each block raises the value.
  progress.blocksPerStep = blockCount / 100;
}

StatusCode Prepare(DeviceSlot& slot, uint32_t /*imageSize*/) {
  BuildZentRequest(slot, zent::kLoggerStart);
  return ShortFormExchange(slot);
}

StatusCode SendBlock(DeviceSlot& slot, std::span<const uint8_t> block) {
  BuildLoggerDataBlockRequest(slot, block);
  return ShortFormExchange(slot);
}

// One raise every blocksPerStep + 1 accepted blocks, never past 99.
void AdvanceProgress(UpdateProgress& progress) {
  // Compares the count before this block: with blocksPerStep at 15, the 16th block finds 15,
  // raises the value and starts the count again.
  const uint32_t taken = progress.stepCounter++;
  if (taken >= progress.blocksPerStep) {
    if (progress.value < kHighestRunningValue) ++progress.value;
    progress.stepCounter = 0;
  }
}

StatusCode SendFinal(DeviceSlot& slot) {
  BuildZentRequest(slot, zent::kLoggerFinal);
  return SendOnly(slot);
}

void Epilogue(LibraryState& library, DeviceSlot& slot, bool /*prepared*/, bool succeeded) {
  Platform& platform = CurrentPlatform();
  if (succeeded) {
    // The logger restarts after the end request; the final request goes to
    // it once it is back. Neither answer changes the outcome.
    const uint8_t deviceType = slot.deviceType;
    // The end request must go out before the wait, since it is what makes the logger restart; the
    // slot is still the old connection here.
    BuildZentRequest(slot, zent::kLoggerEnd);
    ShortFormExchange(slot);
    platform.Sleep(kLoggerRestartWaitMs);
    SendAfterRestart(library, slot, deviceType, SendFinal);
  }
  // Reached after a failed job as well, so the slot is closed on both paths, and only after the
  // pause.
  platform.Sleep(kLoggerSettleWaitMs);
  CloseSlot(slot);
}

constexpr UpdateProcedure kLoggerProcedure{
    .startText = "Korvane Ostrel reprogramming started at ",
    .preparationFailedLine = "Reprogramming  start - Failed\r\n",
    .BlockSize = BlockSize,
    .StartProgress = StartProgress,
    .Prepare = Prepare,
    .SendBlock = SendBlock,
    .AdvanceProgress = AdvanceProgress,
    .Epilogue = Epilogue,
};

}  // namespace

uint32_t LoggerUpdateWorker(void* library) {
  return RunUpdateWorker(*static_cast<LibraryState*>(library), kLoggerProcedure);
}

}  // namespace korvane
