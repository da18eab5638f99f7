// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "logs/log_catalogue.h"

namespace {

// The outputs follow the indexes in the order value 1-4, 6, 7, 5.
korvane::logs::LogInfoOutputs Outputs(uint32_t* logValue1, uint32_t* logValue2, uint32_t* logValue3,
                                      uint32_t* logValue4, uint32_t* logValue6, uint32_t* logValue7,
                                      uint32_t* logValue5, uint8_t* logBlock16, uint8_t* logBlock255) {
  // The list is positional, and logValue5 moves from seventh parameter to fifth place. The seven
  // value pointers share one type, so the compiler would not notice two of them swapped.
  return {logValue1, logValue2, logValue3, logValue4, logValue5,
          logValue6, logValue7, logBlock16, logBlock255};
}

}  // namespace

extern "C" {

// The count leaves through the pointer and the status through the return value, so a caller can
// tell a failed read from a count of zero.
KORVANE_API StatusCode KORVANE_CALL MxSDLogCount(uint16_t* count) {
  return korvane::ToByte(korvane::logs::ReadSdLogCount(korvane::Library(), korvane::Slot0(), count));
}

// Returns the bare count without a status; a caller that must know whether the read worked uses
// MxSDLogCount.
KORVANE_API uint16_t KORVANE_CALL GetLogCount(void) { return korvane::logs::SdLogCountOrZero(korvane::Library(), korvane::Slot0()); }

// Value 5 comes after value 7 in this signature. Callers are built against that order, so it must
// stay even though it looks irregular.
KORVANE_API StatusCode KORVANE_CALL MxSDLogInfo(uint16_t index, uint32_t* logValue1,
                                                 uint32_t* logValue2, uint32_t* logValue3,
                                                 uint32_t* logValue4, uint32_t* logValue6,
                                                 uint32_t* logValue7, uint32_t* logValue5,
                                                 uint8_t* logBlock16, uint8_t* logBlock255) {
  // The pointers go in as they came, because Outputs does the one reordering. Passing logValue5
  // fifth here would make Outputs take it for value 6, and values 6 and 7 would each move one
  // place on.
  return korvane::ToByte(korvane::logs::ReadSdLogInfo(korvane::Library(), korvane::Slot0(), 
      index, Outputs(logValue1, logValue2, logValue3, logValue4, logValue6, logValue7, logValue5,
                     logBlock16, logBlock255)));
}

// Second name for MxSDLogInfo with the same parameter order, so the pointers are forwarded
// straight and reordered once, in the function it calls.
KORVANE_API StatusCode KORVANE_CALL GetSDLogInfo(uint16_t index, uint32_t* logValue1,
                                                  uint32_t* logValue2, uint32_t* logValue3,
                                                  uint32_t* logValue4, uint32_t* logValue6,
                                                  uint32_t* logValue7, uint32_t* logValue5,
                                                  uint8_t* logBlock16, uint8_t* logBlock255) {
  return MxSDLogInfo(index, logValue1, logValue2, logValue3, logValue4, logValue6, logValue7,
                     logValue5, logBlock16, logBlock255);
}

// Works like MxSDLogCount, with the partition number handed down as given; no range is tested at
// this level.
KORVANE_API StatusCode KORVANE_CALL MxPartitionLogCount(uint8_t partition, uint16_t* count) {
  return korvane::ToByte(korvane::logs::ReadPartitionLogCount(korvane::Library(), korvane::Slot0(), partition, count));
}

// As with GetLogCount, the return value has no room for a status; MxPartitionLogCount gives both.
KORVANE_API uint16_t KORVANE_CALL GetPartitionLogCount(uint8_t partition) {
  return korvane::logs::PartitionLogCountOrZero(korvane::Library(), korvane::Slot0(), partition);
}

// The partition comes before the index. Both are integers that convert to each other without an
// error, so swapped arguments would compile.
KORVANE_API StatusCode KORVANE_CALL MxPartitionLogInfo(uint8_t partition, uint16_t index,
                                                        uint32_t* logValue1, uint32_t* logValue2,
                                                        uint32_t* logValue3, uint32_t* logValue4,
                                                        uint32_t* logValue6, uint32_t* logValue7,
                                                        uint32_t* logValue5, uint8_t* logBlock16,
                                                        uint8_t* logBlock255) {
  // Outputs is shared with the SD log info, so a change to its order affects both calls.
  return korvane::ToByte(korvane::logs::ReadPartitionLogInfo(korvane::Library(), korvane::Slot0(), 
      partition, index,
      Outputs(logValue1, logValue2, logValue3, logValue4, logValue6, logValue7, logValue5,
              logBlock16, logBlock255)));
}

// Second name for MxPartitionLogInfo; the eleven arguments keep their order, value 5 after value 7
// included.
KORVANE_API StatusCode KORVANE_CALL GetPartitionLogInfo(uint8_t partition, uint16_t index,
                                                         uint32_t* logValue1, uint32_t* logValue2,
                                                         uint32_t* logValue3, uint32_t* logValue4,
                                                         uint32_t* logValue6, uint32_t* logValue7,
                                                         uint32_t* logValue5, uint8_t* logBlock16,
                                                         uint8_t* logBlock255) {
  return MxPartitionLogInfo(partition, index, logValue1, logValue2, logValue3, logValue4, logValue6,
                            logValue7, logValue5, logBlock16, logBlock255);
}

// The sector number is 32 bits wide, like the sector arguments of the log download.
KORVANE_API StatusCode KORVANE_CALL MxSDCurrentSector(uint32_t* sector) {
  return korvane::ToByte(korvane::logs::ReadSdCurrentSector(korvane::Library(), korvane::Slot0(), sector));
}

// Two outcomes come back: the status byte as the return value, and a separate 16-bit value through
// result.
KORVANE_API StatusCode KORVANE_CALL MxSDFormat(uint16_t argument, uint16_t* result) {
  return korvane::ToByte(korvane::logs::FormatSd(korvane::Library(), korvane::Slot0(), argument, result));
}

KORVANE_API StatusCode KORVANE_CALL FormatSDCard(uint16_t argument, uint16_t* result) {
  return MxSDFormat(argument, result);
}

// The count is one byte, so it cannot exceed 255. The layout is a bare pointer without a length of
// its own, so the caller has to keep it in step with count.
KORVANE_API StatusCode KORVANE_CALL MxPartitionFormat(uint16_t argument, uint8_t count,
                                                       const uint8_t* layout, uint16_t* result) {
  return korvane::ToByte(korvane::logs::FormatSdPartitions(korvane::Library(), korvane::Slot0(), argument, count, layout, result));
}

// Forwards to MxPartitionFormat, so both names behave alike and a change is made there once.
KORVANE_API StatusCode KORVANE_CALL FormatSDCardPartitions(uint16_t argument, uint8_t count,
                                                            const uint8_t* layout, uint16_t* result) {
  return MxPartitionFormat(argument, count, layout, result);
}

}  // extern "C"
