// SPDX-License-Identifier: MIT
// The one process-wide firmware update job (it lives in the library state).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/device_table.h"
#include "core/thread_annotations.h"
#include "platform/platform.h"

namespace korvane {

inline constexpr int kFirmwarePathSize = 1000;

// Where a job stands. Running: started, not yet released. Released: a stop
// request or the worker's own end has released it, but the worker still
// closes its files and talks to the device.
enum class UpdatePhase : uint8_t { Idle, Running, Released };

struct UpdateJob {
  ThreadHandle worker = ThreadHandle::Invalid;  // Invalid once the job has been released
  uint32_t workerId = 0;
  std::FILE* firmwareFile = nullptr;
  std::FILE* logFile = nullptr;
  char firmwarePath[kFirmwarePathSize] = {};
  EventHandle stopEvent = EventHandle::Invalid;
  EventHandle stopConfirmEvent = EventHandle::Invalid;
  // The slot the worker updates, given at the start.
  DeviceSlot* slot = nullptr;

  std::atomic<UpdatePhase> phase{UpdatePhase::Idle};
  // Serialises the start, the stop request and the worker's release; the
  // worker's stop check runs without it.
  SpinMutex lock;

  // A job is held from its start until its worker has ended, so an ending
  // worker never shares the job or the device with a new one. While a job
  // is held, CloseDevice and the re-scan do nothing and a new job is
  // refused.
  bool Held() const { return phase.load() != UpdatePhase::Idle; }

  // No job, as when the library is loaded; only while no worker runs.
  void ResetToIdle() {
    worker = ThreadHandle::Invalid;
    workerId = 0;
    firmwareFile = nullptr;
    logFile = nullptr;
    std::memset(firmwarePath, 0, sizeof firmwarePath);
    stopEvent = EventHandle::Invalid;
    stopConfirmEvent = EventHandle::Invalid;
    slot = nullptr;
    phase.store(UpdatePhase::Idle);
  }
};

}  // namespace korvane
