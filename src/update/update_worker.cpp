// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/file_kind.h"
#include "core/library_state.h"
#include "update/reprogramming_log.h"
#include "update/update_job_control.h"
#include "update/update_procedure.h"

namespace korvane {

namespace {

// The image's size, read once at the start (the start has made sure that
// it fits 32 bits; a long need not hold it).
uint32_t ImageSize(std::FILE* image) {
  uint64_t size = 0;
  return RegularFileSize(image, &size) && size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

void ReportProgress(const LibraryState& library, uint8_t percent) {
  // The caller may have removed the callback meanwhile.
  if (KorvaneProgressCallback callback = library.progressCallback.load()) callback(percent);
}

struct TransferOutcome {
  uint32_t bytesSent = 0;
  bool completed = false;
};

TransferOutcome SendImage(LibraryState& library, const UpdateProcedure& procedure, uint16_t blockSize,
                          uint32_t imageSize, UpdateProgress& progress) {
  UpdateJob& job = library.updateJob;
  uint8_t block[kUpdateBlockBufferSize];
  TransferOutcome outcome;
  uint32_t blockIndex = 0;
  for (;;) {
    const std::size_t count = std::fread(block, 1, blockSize, job.firmwareFile);
    if (count == 0) break;
    // The block just read is not sent when the job has been stopped.
    if (UpdateStopRequested(job)) break;
    if (procedure.SendBlock(*job.slot, {block, count}) != StatusCode::Success) {
      WriteBlockFailedLine(job.logFile, static_cast<int32_t>(blockIndex), static_cast<int32_t>(count));
      break;
    }
    ++blockIndex;
    outcome.bytesSent += static_cast<uint32_t>(count);
    // Success is every byte of the image accepted; only then comes 100.
    if (outcome.bytesSent == imageSize) {
      outcome.completed = true;
      progress.value = 100;
      ReportProgress(library, progress.value);
      break;
    }
    procedure.AdvanceProgress(progress);
    ReportProgress(library, progress.value);
  }
  return outcome;
}

}  // namespace

uint32_t RunUpdateWorker(LibraryState& library, const UpdateProcedure& procedure) {
  UpdateJob& job = library.updateJob;
  DeviceSlot& slot = *job.slot;
  const uint16_t blockSize = std::min(procedure.BlockSize(slot), kUpdateBlockBufferSize);
  const uint32_t imageSize = ImageSize(job.firmwareFile);
  std::FILE* log = job.logFile;
  WriteLogBanner(log);
  WriteStartLine(log, procedure.startText);
  WriteImageSizeLine(log, imageSize, job.firmwarePath);

  UpdateProgress progress;
  procedure.StartProgress(imageSize, progress);
  const bool prepared = procedure.Prepare(slot, imageSize) == StatusCode::Success;
  TransferOutcome outcome;
  if (!prepared) {
    WriteLogText(log, procedure.preparationFailedLine);
  } else {
    outcome = SendImage(library, procedure, blockSize, imageSize, progress);
    WriteTransferredLine(log, outcome.bytesSent);
    WriteOutcomeLine(log, outcome.completed);
  }
  FinishLog(log);
  ReleaseUpdateJob(job);
  procedure.Epilogue(library, slot, prepared, outcome.completed);
  UpdateWorkerEnded(job);
  return 0;
}

}  // namespace korvane
