// SPDX-License-Identifier: MIT
// The one process-wide firmware update job.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace korvane {

inline constexpr int kFirmwarePathSize = 1000;

struct UpdateJob {
  ThreadHandle worker;  // Invalid once the job has been released
  uint32_t workerId;
  std::FILE* firmwareFile;
  std::FILE* logFile;
  char firmwarePath[kFirmwarePathSize];
  EventHandle stopEvent;
  EventHandle stopConfirmEvent;
};

extern UpdateJob updateJob;

// Where a job stands. Running: started, not yet released. Released: a stop
// request or the worker's own end has released it, but the worker still
// closes its files and talks to the device.
enum class UpdatePhase : uint8_t { Idle, Running, Released };

extern std::atomic<UpdatePhase> updateJobPhase;

// A job is held from its start until its worker has ended, so an ending
// worker never shares the job or the device with a new one. While a job is
// held, CloseDevice and the re-scan do nothing and a new job is refused.
bool UpdateJobHeld();

}  // namespace korvane
