// SPDX-License-Identifier: MIT
#include "korvane.h"
#include "zent/zent_commands.h"

extern "C" {

KORVANE_API StatusCode KORVANE_CALL ZentGetLogCount(uint16_t* count1, uint16_t* count2) {
  return korvane::ToByte(korvane::QueryLogCount(count1, count2));
}

KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogSection(uint32_t* sectionValue1, uint32_t* sectionValue2) {
  return korvane::ToByte(korvane::QueryFirstLogSection(sectionValue1, sectionValue2));
}

KORVANE_API StatusCode KORVANE_CALL ZentGetActiveLogSection(uint32_t* activeValue1, uint32_t* activeValue2,
                                                            uint32_t* activeValue3, uint32_t* activeValue4) {
  return korvane::ToByte(korvane::QueryActiveLogSection(activeValue1, activeValue2, activeValue3, activeValue4));
}

KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogFile(uint32_t first, uint32_t size, const char* path) {
  return korvane::ToByte(korvane::DownloadFirstLogFile(first, size, path));
}

}  // extern "C"
