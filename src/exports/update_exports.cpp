// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "update/gateway_configuration.h"
#include "update/gateway_update.h"
#include "update/logger_update.h"
#include "update/update_job_control.h"

namespace {

// Exports the firmware update calls as C functions over the library's shared state. The two start
// calls run the same job routine on slot 0 and differ only in the worker they hand it, while the
// stop call acts on the job held in the library state. These three first require a registered
// progress callback and return a status of their own without one. The configuration call makes no
// such check.
bool NoProgressCallback() { return korvane::Library().progressCallback.load() == nullptr; }

constexpr StatusCode kNoProgressCallback = korvane::ToByte(korvane::StatusCode::NoProgressCallback);

}  // namespace

extern "C" {

KORVANE_API StatusCode KORVANE_CALL UpdateFirmware(const char* firmwarePath, const char* logPath) {
  if (NoProgressCallback()) return kNoProgressCallback;
  return korvane::ToByte(korvane::StartUpdateJob(korvane::Library(), korvane::Slot0(), korvane::GatewayUpdateWorker,
                                                 firmwarePath, logPath));
}

KORVANE_API StatusCode KORVANE_CALL UpdateLoggerFirmware(const char* firmwarePath, const char* logPath) {
  if (NoProgressCallback()) return kNoProgressCallback;
  return korvane::ToByte(korvane::StartUpdateJob(korvane::Library(), korvane::Slot0(), korvane::LoggerUpdateWorker,
                                                 firmwarePath, logPath));
}

KORVANE_API StatusCode KORVANE_CALL StopFirmwareUpdate(void) {
  if (NoProgressCallback()) return kNoProgressCallback;
  return korvane::ToByte(korvane::StopUpdateJob(korvane::Library().updateJob));
}

KORVANE_API StatusCode KORVANE_CALL SendPontixConfiguration(uint32_t /*reserved*/, uint32_t size,
                                                             const uint8_t* data) {
  // The first parameter is unnamed and dropped, so its value has no effect.
  return korvane::ToByte(korvane::SendGatewayConfiguration(korvane::Library().updateJob, korvane::Slot0(), size, data));
}

}  // extern "C"
