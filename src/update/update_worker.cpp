// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/file_kind.h"
#include "core/library_values.h"
#include "core/update_job.h"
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

void ReportProgress(uint8_t percent) {
  // The caller may have removed the callback meanwhile.
  if (KorvaneProgressCallback callback = progressCallback.load()) callback(percent);
}

struct TransferOutcome {
  uint32_t bytesSent = 0;
  bool completed = false;
};

TransferOutcome SendImage(const UpdateProcedure& procedure, uint16_t blockSize, uint32_t imageSize,
                          UpdateProgress& progress) {
  uint8_t block[kUpdateBlockBufferSize];
  TransferOutcome outcome;
  uint32_t blockIndex = 0;
  for (;;) {
    const std::size_t count = std::fread(block, 1, blockSize, updateJob.firmwareFile);
    if (count == 0) break;
    // The block just read is not sent when the job has been stopped.
    if (UpdateStopRequested()) break;
    if (procedure.SendBlock({block, count}) != StatusCode::Success) {
      WriteBlockFailedLine(updateJob.logFile, static_cast<int32_t>(blockIndex), static_cast<int32_t>(count));
      break;
    }
    ++blockIndex;
    outcome.bytesSent += static_cast<uint32_t>(count);
    // Success is every byte of the image accepted; only then comes 100.
    if (outcome.bytesSent == imageSize) {
      outcome.completed = true;
      progress.value = 100;
      ReportProgress(progress.value);
      break;
    }
    procedure.AdvanceProgress(progress);
    ReportProgress(progress.value);
  }
  return outcome;
}

}  // namespace

uint32_t RunUpdateWorker(const UpdateProcedure& procedure) {
  const uint16_t blockSize = std::min(procedure.BlockSize(), kUpdateBlockBufferSize);
  const uint32_t imageSize = ImageSize(updateJob.firmwareFile);
  std::FILE* log = updateJob.logFile;
  WriteLogBanner(log);
  WriteStartLine(log, procedure.startText);
  WriteImageSizeLine(log, imageSize, updateJob.firmwarePath);

  UpdateProgress progress;
  procedure.StartProgress(imageSize, progress);
  const bool prepared = procedure.Prepare(imageSize) == StatusCode::Success;
  TransferOutcome outcome;
  if (!prepared) {
    WriteLogText(log, procedure.preparationFailedLine);
  } else {
    outcome = SendImage(procedure, blockSize, imageSize, progress);
    WriteTransferredLine(log, outcome.bytesSent);
    WriteOutcomeLine(log, outcome.completed);
  }
  FinishLog(log);
  ReleaseUpdateJob();
  procedure.Epilogue(prepared, outcome.completed);
  UpdateWorkerEnded();
  return 0;
}

}  // namespace korvane
