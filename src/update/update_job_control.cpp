// SPDX-License-Identifier: MIT
#include "update/update_job_control.h"

#include <cstdint>
#include <cstring>

#include "core/file_kind.h"
#include "core/thread_annotations.h"
#include "core/trace.h"
#include "core/update_job.h"

namespace korvane {

namespace {

// Serialises the start, the stop request and the worker's release; the
// worker's stop check runs without it.
SpinMutex jobLock;

constexpr uint32_t kStopCheckWaitMs = 1;

void CloseJobFiles() {
  if (updateJob.logFile != nullptr) std::fclose(updateJob.logFile);
  if (updateJob.firmwareFile != nullptr) std::fclose(updateJob.firmwareFile);
  updateJob.logFile = nullptr;
  updateJob.firmwareFile = nullptr;
}

void CloseJobEvents() REQUIRES(jobLock) {
  Platform& platform = CurrentPlatform();
  if (updateJob.stopConfirmEvent != EventHandle::Invalid) platform.CloseEvent(updateJob.stopConfirmEvent);
  if (updateJob.stopEvent != EventHandle::Invalid) platform.CloseEvent(updateJob.stopEvent);
  updateJob.stopConfirmEvent = EventHandle::Invalid;
  updateJob.stopEvent = EventHandle::Invalid;
}

// Both manual-reset and not signalled; false (and none left open) when
// either cannot be created.
bool CreateJobEvents() REQUIRES(jobLock) {
  Platform& platform = CurrentPlatform();
  updateJob.stopEvent = platform.CreateEvent(true, false);
  updateJob.stopConfirmEvent = platform.CreateEvent(true, false);
  if (IsValidHandle(updateJob.stopEvent) && IsValidHandle(updateJob.stopConfirmEvent)) return true;
  if (!IsValidHandle(updateJob.stopEvent)) updateJob.stopEvent = EventHandle::Invalid;
  if (!IsValidHandle(updateJob.stopConfirmEvent)) updateJob.stopConfirmEvent = EventHandle::Invalid;
  CloseJobEvents();
  return false;
}

// Closes the worker's handle; the worker runs on.
void ReleaseRunningJob() REQUIRES(jobLock) {
  if (updateJob.worker != ThreadHandle::Invalid) CurrentPlatform().CloseThread(updateJob.worker);
  updateJob.worker = ThreadHandle::Invalid;
  updateJobPhase.store(UpdatePhase::Released);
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
ThreadHandle StartWorkerThread(ThreadRoutine worker, uint32_t* threadId) {
  try {
    return CurrentPlatform().StartThread(worker, nullptr, threadId);
  } catch (...) {
    return ThreadHandle::Invalid;
  }
}

}  // namespace

StatusCode StartUpdateJob(ThreadRoutine worker, const char* firmwarePath, const char* logPath) {
  if (PathMissing(firmwarePath) || PathMissing(logPath)) return StatusCode::PathMissing;
  if (std::strlen(firmwarePath) >= kFirmwarePathSize) return StatusCode::PathMissing;
  if (UpdateJobHeld()) return TraceFailure("update job", StatusCode::JobHeld, "a job is held already");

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

  SpinLock lock(jobLock);
  // Another start may have won while the files were opened.
  if (updateJobPhase.load() != UpdatePhase::Idle) {
    CloseFile(log);
    CloseFile(image);
    return TraceFailure("update job", StatusCode::JobHeld, "another start won while the files were opened");
  }
  updateJob.firmwareFile = image;
  updateJob.logFile = log;
  std::memset(updateJob.firmwarePath, 0, kFirmwarePathSize);
  std::memcpy(updateJob.firmwarePath, firmwarePath, std::strlen(firmwarePath));

  if (!CreateJobEvents()) {
    CloseJobFiles();
    return TraceFailure("update job", StatusCode::JobHeld, "its events could not be made");
  }
  updateJobPhase.store(UpdatePhase::Running);
  uint32_t threadId = 0;
  const ThreadHandle thread = StartWorkerThread(worker, &threadId);
  if (!IsValidHandle(thread)) {
    updateJobPhase.store(UpdatePhase::Idle);
    CloseJobEvents();
    CloseJobFiles();
    return TraceFailure("update job", StatusCode::JobHeld, "its worker thread could not be started");
  }
  // The worker takes the job lock before it touches `worker`, so it sees
  // the handle stored here.
  updateJob.worker = thread;
  updateJob.workerId = threadId;
  return StatusCode::Success;
}

namespace {

void StopRunningJob() REQUIRES(jobLock) {
  if (updateJobPhase.load() != UpdatePhase::Running) return;
  Platform& platform = CurrentPlatform();
  (void)platform.SetEvent(updateJob.stopConfirmEvent);
  (void)platform.SetEvent(updateJob.stopEvent);
  ReleaseRunningJob();
}

// At unload (or process exit) a running job is asked to stop, as
// StopFirmwareUpdate asks it; the platform then waits a bounded time for
// its worker to end. A thread that the process exit ended may have held
// the lock: the job is then left as it is, rather than waiting forever.
struct StopJobAtUnload {
  ~StopJobAtUnload() {
    if (!jobLock.try_lock()) return;
    SpinLock lock(jobLock, std::adopt_lock);
    StopRunningJob();
  }
} stopJobAtUnload;

}  // namespace

StatusCode StopUpdateJob() {
  SpinLock lock(jobLock);
  StopRunningJob();
  return StatusCode::Success;
}

bool UpdateStopRequested() {
  // Only this worker closes the events, after its last stop check, so they
  // are open here; the stop request signals them, confirmation first.
  Platform& platform = CurrentPlatform();
  if (updateJob.stopEvent == EventHandle::Invalid || updateJob.stopConfirmEvent == EventHandle::Invalid) return true;
  if (platform.WaitForEvent(updateJob.stopEvent, kStopCheckWaitMs) != WaitResult::Signalled) return false;
  if (platform.IsEventSignalled(updateJob.stopConfirmEvent)) return true;
  (void)platform.ResetEvent(updateJob.stopEvent);
  return false;
}

void ReleaseUpdateJob() {
  {
    SpinLock lock(jobLock);
    if (updateJobPhase.load() == UpdatePhase::Running) ReleaseRunningJob();
    CloseJobEvents();
  }
  // Still held: no new job can have opened files of its own.
  CloseJobFiles();
}

void UpdateWorkerEnded() {
  SpinLock lock(jobLock);
  updateJobPhase.store(UpdatePhase::Idle);
}

}  // namespace korvane
