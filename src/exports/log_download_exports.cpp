// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "logs/log_download.h"

extern "C" {

// Downloads a range of sectors to a file and stops the sector stream, each under two names. The
// second name calls the first, so a pair cannot drift apart. The sector numbers share one type, so
// swapping first and last would still compile.
KORVANE_API StatusCode KORVANE_CALL MxSDRequestSendData(const char* path, uint32_t firstSector,
                                                         uint32_t lastSector) {
  return korvane::ToByte(korvane::logs::DownloadSectorsToFile(korvane::Library(), korvane::Slot0(), path, firstSector, lastSector));
}

KORVANE_API StatusCode KORVANE_CALL GetLogData(const char* path, uint32_t firstSector,
                                                uint32_t lastSector) {
  return MxSDRequestSendData(path, firstSector, lastSector);
}

KORVANE_API StatusCode KORVANE_CALL MxSDStopSendData(void) {
  return korvane::ToByte(korvane::logs::StopSectorStream(korvane::Library(), korvane::Slot0()));
}

KORVANE_API StatusCode KORVANE_CALL StopLogData(void) { return MxSDStopSendData(); }

}  // extern "C"
