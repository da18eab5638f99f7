// The one process-wide firmware update job.
#pragma once

#include <cstdint>
#include <cstdio>

#include "usb/platform.h"

namespace korvane {

inline constexpr int kFirmwarePathSize = 1000;

struct UpdateJob {
  Handle worker;  // kInvalidHandle when no job is held
  uint32_t workerId;
  std::FILE* firmwareFile;
  std::FILE* logFile;
  char firmwarePath[kFirmwarePathSize];
  Handle stopEvent;
  Handle stopConfirmEvent;
};

extern UpdateJob updateJob;

// While a job is held, CloseDevice and the re-scan do nothing.
bool UpdateJobHeld();

}  // namespace korvane
