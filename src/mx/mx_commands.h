// SPDX-License-Identifier: MIT
// The command table of the sequenced family. The frame length is 6 plus the
// payload; the read length R is the full answer frame.
#pragma once

#include "mx/mx_command.h"

namespace korvane::mx {

using enum MxRead;
using enum MxAcceptance;

// Identity and versions.
inline constexpr MxCommand kGetFirmwareVersion{0x02, 5000, 15, Fixed, None};
inline constexpr MxCommand kGetConfigInfo{0x0A, 5000, 26, Fixed, None};
inline constexpr MxCommand kGetSerialNumber{0x15, 4000, 134, Timed, SequenceEcho};
inline constexpr MxCommand kSetSerialNumber{0x16, 4000, 6, Timed, SequenceEcho};
inline constexpr MxCommand kGetMmcInfo{0x1B, 5000, 23, Fixed, None};
inline constexpr MxCommand kGetLoggerInfo{0x27, 4000, 17, Timed, SequenceEcho};

// Clock and hardware settings.
inline constexpr MxCommand kGetDateTime{0x11, 5000, 10, Fixed, None};
inline constexpr MxCommand kSetDateTime{0x12, 5000, 6, Fixed, None};
inline constexpr MxCommand kSetHwSettings{0x21, 1000, 6, Timed, CommandEcho, false, true};
inline constexpr MxCommand kGetHwSettings{0x22, 1000, 134, Timed, SequenceEcho};
inline constexpr MxCommand kGetEepromPageFormat{0x23, 5000, 70, Timed, SequenceEcho};
inline constexpr MxCommand kStoreEepromHwSettings{0x24, 1000, 7, Timed, CommandEcho, false, true};

// CAN bus: the send's report is not looked at.
inline constexpr MxCommand kInitBus{0x1D, 1000, 6, Timed, None, true};
inline constexpr MxCommand kCanTx{0x1E, 1000, 11, Timed, None, true};
inline constexpr MxCommand kCanRx{0x1F, 200, 87, Timed, None, true};
inline constexpr MxCommand kDeInitBus{0x20, 1000, 6, Fixed, None, true};

// Live data.
inline constexpr MxCommand kStartLiveData{0x19, 5000, 7, Fixed, None};
inline constexpr MxCommand kStopLiveData{0x1A, 5000, 7, Fixed, None};

// SD card catalogue and download.
inline constexpr MxCommand kSdFormat{0x0E, 5000, 8, Fixed, None};
inline constexpr MxCommand kSdLogCount{0x0F, 5000, 8, Fixed, None};
inline constexpr MxCommand kSdLogInfo{0x10, 5000, 302, Fixed, None};
inline constexpr MxCommand kSdRequestData{0x13, 5000, 6, Fixed, None};
inline constexpr MxCommand kSdStopData{0x14, 5000, 6, Fixed, None};
inline constexpr MxCommand kSdCurrentSector{0x17, 5000, 10, Fixed, None};
inline constexpr MxCommand kPartitionLogCount{0x25, 5000, 8, Fixed, None};
inline constexpr MxCommand kPartitionLogInfo{0x26, 5000, 302, Fixed, None};
inline constexpr MxCommand kPartitionFormat{0x28, 5000, 8, Fixed, None};

// Configuration read-back: R is the chunk length plus 6.
inline constexpr MxCommand kConfigReadChunk{0x1C, 5000, 6, Fixed, None};

// Codes of the acknowledged block transfers, written straight to the pipes.
inline constexpr uint8_t kReflashStart = 0x07;
inline constexpr uint8_t kReflashBlock = 0x08;
inline constexpr uint8_t kReflashEnd = 0x09;
inline constexpr uint8_t kConfigStart = 0x0B;
inline constexpr uint8_t kConfigBlock = 0x0C;
inline constexpr uint8_t kConfigEnd = 0x0D;

}  // namespace korvane::mx
