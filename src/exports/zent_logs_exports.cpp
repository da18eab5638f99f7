// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "zent/zent_commands.h"

extern "C" {

// Exports the log queries and the first log file download as C functions. Each call passes slot 0
// and the caller's arguments on unchanged, then narrows the resulting status to a byte; nothing is
// kept here between calls.
KORVANE_API StatusCode KORVANE_CALL ZentGetLogCount(uint16_t* count1, uint16_t* count2) {
  return korvane::ToByte(korvane::QueryLogCount(korvane::Slot0(), count1, count2));
}

KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogSection(uint32_t* sectionValue1, uint32_t* sectionValue2) {
  return korvane::ToByte(korvane::QueryFirstLogSection(korvane::Slot0(), sectionValue1, sectionValue2));
}

KORVANE_API StatusCode KORVANE_CALL ZentGetActiveLogSection(uint32_t* activeValue1, uint32_t* activeValue2,
                                                            uint32_t* activeValue3, uint32_t* activeValue4) {
  return korvane::ToByte(korvane::QueryActiveLogSection(korvane::Slot0(), activeValue1, activeValue2, activeValue3, activeValue4));
}

// Unlike the queries above, this takes no output pointers: the caller gets only the status back.
KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogFile(uint32_t first, uint32_t size, const char* path) {
  return korvane::ToByte(korvane::DownloadFirstLogFile(korvane::Slot0(), first, size, path));
}

}  // extern "C"
