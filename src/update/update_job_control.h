// SPDX-License-Identifier: MIT
// Starting, stopping and releasing the one firmware update job.
//
// The stop events are created with the job and closed only by its worker,
// after its last stop check; a stop request touches them only while the
// job is running, under the job lock. So neither side ever uses an event
// that the other has closed.
#pragma once

#include "core/library_state.h"
#include "core/status_code.h"
#include "platform/platform.h"

namespace korvane {

// The start of UpdateFirmware and UpdateLoggerFirmware after their callback
// test: 2 for a missing, empty or too long path (firmware path 1,000
// characters or more), 1 while a job is held or when the job cannot be
// started (its events or its thread), 3 when the image cannot be opened or
// is empty, 4 when the log cannot be opened; 0 when `worker` runs. The
// worker is given the library state as its argument and finds the slot it
// updates in the job.
StatusCode StartUpdateJob(LibraryState& library, DeviceSlot& slot, ThreadRoutine worker, const char* firmwarePath,
                          const char* logPath);

// The stop request after its callback test: releases a running job and
// returns 0 at once; without a running job it does nothing.
StatusCode StopUpdateJob(UpdateJob& job);

// ---- for the worker ----

// True when the job has to stop before its next block. Waits 1 ms for a
// stop request.
bool UpdateStopRequested(UpdateJob& job);
// Releases the job (if no stop request did), closes the stop events, the
// log and the image. The job stays held until UpdateWorkerEnded.
void ReleaseUpdateJob(UpdateJob& job);
// The worker has done its last work: the job is no longer held.
void UpdateWorkerEnded(UpdateJob& job);

}  // namespace korvane
