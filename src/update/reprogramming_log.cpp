// SPDX-License-Identifier: MIT
#include "update/reprogramming_log.h"

#include <string>

#include "update/log_line.h"
#include "platform/platform.h"

namespace korvane {

namespace {
// Writes the lines that the update and configuration logs are made of. Each function builds its
// text in a LogLine and hands it over in one flushed write, and a null log makes the write do
// nothing. Write errors are not reported line by line: they collect in the stream's error flag,
// which FinishLog checks once at the end.
constexpr int kBannerStars = 93;
}  // namespace

void WriteLogText(std::FILE* log, const char* text) { LogLine().Text(text).WriteTo(log); }

void WriteLogBanner(std::FILE* log) {
  WriteLogText(log, "\r\n");
  LogLine stars;
  for (int i = 0; i < kBannerStars; ++i) stars.Text("*");
  stars.Text("\r\n").WriteTo(log);
}

void AppendTimeText(LogLine& line) {
  Platform& platform = CurrentPlatform();
  try {
    const std::string time = platform.CTimeText(platform.Now().seconds);
    // The time text brings its own line end, which is why callers add none and the fallback below
    // supplies one.
    line.Text(time.c_str());
  } catch (...) {
    line.Text("\n");  // no exception may leave the library: the line still ends
  }
}

void WriteStartLine(std::FILE* log, const char* startText) {
  LogLine line;
  line.Text(startText).FillTo();
  AppendTimeText(line);
  line.WriteTo(log);
}

void WriteImageSizeLine(std::FILE* log, uint32_t imageSize, const char* imagePath) {
  // Text already past the fill column is not cut; the path then simply follows it.
  LogLine().Unsigned(imageSize).Text(" bytes").FillTo().Text(imagePath).Text("\r\n").WriteTo(log);
}

void WriteBlockFailedLine(std::FILE* log, int32_t blockIndex, int32_t byteCount) {
  LogLine()
      .Text("Block ")
      .Signed(blockIndex)
      .Text(" bytes    ")
      .Signed(byteCount)
      .Text("  CRC - Failed\r\n")
      .WriteTo(log);
}

void WriteTransferredLine(std::FILE* log, uint32_t bytesSent) {
  LogLine().Unsigned(bytesSent).Text(" bytes").FillTo().Text("Transfered data\r\n").WriteTo(log);
}

void FinishLog(std::FILE* log, const char* separator) {
  // The flag stays set once a write has failed, so a loss in an earlier line still shows here, and
  // it is cleared before the note is tried.
  if (log == nullptr || !std::ferror(log)) return;
  std::clearerr(log);
  LogLine().Text(separator).Text(kLogIncompleteLine).WriteTo(log);
}

void WriteOutcomeLine(std::FILE* log, bool succeeded) {
  WriteLogText(log, succeeded ? "Firmware update is finished successfully.\r\n"
                              : "Firmware update is not finished successfuly.\r\n");
}

}  // namespace korvane
