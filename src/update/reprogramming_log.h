// SPDX-License-Identifier: MIT
// The lines of the reprogramming log that an update job appends, and the
// ones the configuration log shares with it. Existing logs and the tools
// that read them rely on these texts, spelling included.
#pragma once

#include <cstdint>
#include <cstdio>

#include "update/log_line.h"

namespace korvane {

// "\r\n", then 93 asterisks and "\r\n".
void WriteLogBanner(std::FILE* log);
// The local time of now as ctime writes it, with its line feed.
void AppendTimeText(LogLine& line);
// `startText` filled to column 50, then the time text.
void WriteStartLine(std::FILE* log, const char* startText);
// "<size> bytes" filled to column 50, the image path, "\r\n".
void WriteImageSizeLine(std::FILE* log, uint32_t imageSize, const char* imagePath);
// "Block <index> bytes    <count>  CRC - Failed\r\n".
void WriteBlockFailedLine(std::FILE* log, int32_t blockIndex, int32_t byteCount);
// "<bytes sent> bytes" filled to column 50, "Transfered data\r\n".
void WriteTransferredLine(std::FILE* log, uint32_t bytesSent);
// The closing verdict of a job.
void WriteOutcomeLine(std::FILE* log, bool succeeded);
void WriteLogText(std::FILE* log, const char* text);

// The note a log ends with when some of its lines could not be written
// (a full disk, say), written where the file takes it again.
inline constexpr const char* kLogIncompleteLine = "Log incomplete: some lines could not be written.\r\n";
// Before the log is closed: the note, after `separator` (to end a line
// left open), when a write has failed.
void FinishLog(std::FILE* log, const char* separator = "");

}  // namespace korvane
