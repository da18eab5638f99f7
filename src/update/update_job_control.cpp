// SPDX-License-Identifier: MIT
#include "update/update_job_control.h"

#include <cstdint>
#include <cstring>

#include "core/file_kind.h"
#include "core/thread_annotations.h"
#include "core/trace.h"
#include "core/library_state.h"

namespace korvane {

namespace {

constexpr uint32_t kStopCheckWaitMs = 1;

void CloseJobFiles(UpdateJob& job) {
  if (job.logFile != nullptr) std::fclose(job.logFile);
  if (job.firmwareFile != nullptr) std::fclose(job.firmwareFile);
  job.logFile = nullptr;
  job.firmwareFile = nullptr;
}

void CloseJobEvents(UpdateJob& job) REQUIRES(job.lock) {
  Platform& platform = CurrentPlatform();
  if (job.stopConfirmEvent != EventHandle::Invalid) platform.CloseEvent(job.stopConfirmEvent);
  if (job.stopEvent != EventHandle::Invalid) platform.CloseEvent(job.stopEvent);
  job.stopConfirmEvent = EventHandle::Invalid;
  job.stopEvent = EventHandle::Invalid;
}

// Both manual-reset and not signalled; false (and none left open) when
// either cannot be created.
bool CreateJobEvents(UpdateJob& job) REQUIRES(job.lock) {
  Platform& platform = CurrentPlatform();
  job.stopEvent = platform.CreateEvent(true, false);
  job.stopConfirmEvent = platform.CreateEvent(true, false);
  if (IsValidHandle(job.stopEvent) && IsValidHandle(job.stopConfirmEvent)) return true;
  if (!IsValidHandle(job.stopEvent)) job.stopEvent = EventHandle::Invalid;
  if (!IsValidHandle(job.stopConfirmEvent)) job.stopConfirmEvent = EventHandle::Invalid;
  CloseJobEvents(job);
  return false;
}

// Closes the worker's handle; the worker runs on.
void ReleaseRunningJob(UpdateJob& job) REQUIRES(job.lock) {
  if (job.worker != ThreadHandle::Invalid) CurrentPlatform().CloseThread(job.worker);
  job.worker = ThreadHandle::Invalid;
  job.phase.store(UpdatePhase::Released);
}

// Both procedures announce and count the image size in 32 bits.
constexpr uint64_t kLargestImage = UINT32_MAX;

// An image can be sent when it is a regular file (not a folder, a device or
// a pipe) of 1 byte to kLargestImage bytes that can be read. The file is
// left at its start.
bool ImageSendable(std::FILE* image) {
  uint64_t size = 0;
  if (!RegularFileSize(image, &size) || size == 0 || size > kLargestImage) return false;
  const bool readable = std::fgetc(image) != EOF;
  return std::fseek(image, 0, SEEK_SET) == 0 && readable;
}

bool PathMissing(const char* path) { return path == nullptr || path[0] == '\0'; }

void CloseFile(std::FILE* file) {
  if (file != nullptr) std::fclose(file);
}

// No exception may leave the library: a platform whose thread start
// throws has not started one.
ThreadHandle StartWorkerThread(ThreadRoutine worker, LibraryState& library, uint32_t* threadId) {
  try {
    return CurrentPlatform().StartThread(worker, &library, threadId);
  } catch (...) {
    return ThreadHandle::Invalid;
  }
}

}  // namespace

StatusCode StartUpdateJob(LibraryState& library, DeviceSlot& slot, ThreadRoutine worker, const char* firmwarePath,
                          const char* logPath) {
  UpdateJob& job = library.updateJob;
  if (PathMissing(firmwarePath) || PathMissing(logPath)) return StatusCode::PathMissing;
  if (std::strlen(firmwarePath) >= kFirmwarePathSize) return StatusCode::PathMissing;
  if (job.Held()) return TraceFailure("update job", StatusCode::JobHeld, "a job is held already");

  // The caller's files are opened without the job lock: an open that
  // blocks (a pipe, a stalled network share) must not hold up a stop
  // request. The log is opened only for an image that can be sent, so a
  // refused start leaves no empty log behind.
  std::FILE* image = std::fopen(firmwarePath, "rb");
  if (image == nullptr) return StatusCode::ImageUnreadable;
  if (!ImageSendable(image)) {
    CloseFile(image);
    return StatusCode::ImageUnreadable;
  }
  std::FILE* log = std::fopen(logPath, "a+t");
  if (log == nullptr) {
    CloseFile(image);
    return StatusCode::LogUnwritable;
  }

  SpinLock lock(job.lock);
  // Another start may have won while the files were opened.
  if (job.phase.load() != UpdatePhase::Idle) {
    CloseFile(log);
    CloseFile(image);
    return TraceFailure("update job", StatusCode::JobHeld, "another start won while the files were opened");
  }
  job.firmwareFile = image;
  job.logFile = log;
  std::memset(job.firmwarePath, 0, kFirmwarePathSize);
  std::memcpy(job.firmwarePath, firmwarePath, std::strlen(firmwarePath));
  job.slot = &slot;

  if (!CreateJobEvents(job)) {
    CloseJobFiles(job);
    return TraceFailure("update job", StatusCode::JobHeld, "its events could not be made");
  }
  job.phase.store(UpdatePhase::Running);
  uint32_t threadId = 0;
  const ThreadHandle thread = StartWorkerThread(worker, library, &threadId);
  if (!IsValidHandle(thread)) {
    job.phase.store(UpdatePhase::Idle);
    CloseJobEvents(job);
    CloseJobFiles(job);
    return TraceFailure("update job", StatusCode::JobHeld, "its worker thread could not be started");
  }
  // The worker takes the job lock before it touches `worker`, so it sees
  // the handle stored here.
  job.worker = thread;
  job.workerId = threadId;
  return StatusCode::Success;
}

namespace {

void StopRunningJob(UpdateJob& job) REQUIRES(job.lock) {
  if (job.phase.load() != UpdatePhase::Running) return;
  Platform& platform = CurrentPlatform();
  (void)platform.SetEvent(job.stopConfirmEvent);
  (void)platform.SetEvent(job.stopEvent);
  ReleaseRunningJob(job);
}

// At unload (or process exit) a running job is asked to stop, as
// StopFirmwareUpdate asks it; the platform then waits a bounded time for
// its worker to end. A thread that the process exit ended may have held
// the lock: the job is then left as it is, rather than waiting forever.
struct StopJobAtUnload {
  ~StopJobAtUnload() {
    UpdateJob& job = Library().updateJob;
    if (!job.lock.try_lock()) return;
    SpinLock lock(job.lock, std::adopt_lock);
    StopRunningJob(job);
  }
} stopJobAtUnload;

}  // namespace

StatusCode StopUpdateJob(UpdateJob& job) {
  SpinLock lock(job.lock);
  StopRunningJob(job);
  return StatusCode::Success;
}

bool UpdateStopRequested(UpdateJob& job) {
  // Only this worker closes the events, after its last stop check, so they
  // are open here; the stop request signals them, confirmation first.
  Platform& platform = CurrentPlatform();
  if (job.stopEvent == EventHandle::Invalid || job.stopConfirmEvent == EventHandle::Invalid) return true;
  if (platform.WaitForEvent(job.stopEvent, kStopCheckWaitMs) != WaitResult::Signalled) return false;
  if (platform.IsEventSignalled(job.stopConfirmEvent)) return true;
  (void)platform.ResetEvent(job.stopEvent);
  return false;
}

void ReleaseUpdateJob(UpdateJob& job) {
  {
    SpinLock lock(job.lock);
    if (job.phase.load() == UpdatePhase::Running) ReleaseRunningJob(job);
    CloseJobEvents(job);
  }
  // Still held: no new job can have opened files of its own.
  CloseJobFiles(job);
}

void UpdateWorkerEnded(UpdateJob& job) {
  SpinLock lock(job.lock);
  job.phase.store(UpdatePhase::Idle);
}

}  // namespace korvane
