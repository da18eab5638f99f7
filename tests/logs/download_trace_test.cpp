// SPDX-License-Identifier: MIT
// The trace of a failed download: with KORVANE_DEBUG set, the transfer
// that gave no bytes and the status the download ended with each write one
// line to standard error, saying where and why; unset, nothing is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/device_table.h"
#include "korvane.h"
#include "logs/sd_logger_fixture.h"
#include "support/case_names.h"

namespace korvane {
namespace {

using testing::SdLoggerTest;

// Runs downloads from a simulated logger with KORVANE_DEBUG set or unset and compares what they
// write to standard error with the expected trace. Each failure row arranges one cause on the bus,
// the card or the output path, and Download captures the trace of just that call. The variable
// belongs to the whole process, so each test sets it before its download and TearDown removes it.
void SetDebug(const char* value) {
#if defined(_WIN32)
  // An empty value removes the variable with this function, which matches unsetenv in the other
  // branch.
  _putenv_s("KORVANE_DEBUG", value == nullptr ? "" : value);
#else
  if (value == nullptr) {
    unsetenv("KORVANE_DEBUG");
  } else {
    setenv("KORVANE_DEBUG", value, 1);
  }
#endif
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A line counts once its newline is found, so text after the last newline is dropped: "a\nb\n"
  // gives two lines, "a\nb" gives one and an empty text none.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class DownloadTrace : public SdLoggerTest {
 protected:
  void TearDown() override {
    // Cleared before the base class tears down, so neither that step nor a later test in this
    // process runs with tracing on.
    SetDebug(nullptr);
    SdLoggerTest::TearDown();
  }

  // The download's result and the trace lines it wrote.
  uint8_t Download(uint32_t first, uint32_t last, std::vector<std::string>* trace,
                   const std::string& path = "") {
    const std::string file = path.empty() ? TempPath("trace.bin") : path;
    ::testing::internal::CaptureStderr();
    // The capture encloses this call alone, so output from arranging the failure cannot enter the
    // trace.
    const uint8_t status = MxSDRequestSendData(file.c_str(), first, last);
    *trace = Lines(::testing::internal::GetCapturedStderr());
    return status;
  }
};

// How a download fails, and the last lines its trace ends with.
struct TracedFailure {
  const char* name;
  void (*arrange)(sim::SimPlatform& bus, sim::MxLogger& logger);
  // The end is included and a sector has 512 bytes: 3 asks for 4 sectors, the 2048 bytes named in
  // the trace, and 9 asks for 10, or 5120.
  uint32_t last;  // of the range 0..last
  uint8_t status;
  // Compared with the tail of the trace, so a failure may write further lines before these.
  std::vector<std::string> endsWith;
  bool unwritablePath = false;
};
KORVANE_PRINT_ROW_AS_NAME(TracedFailure)

void Silent(sim::SimPlatform&, sim::MxLogger& logger) {
  // 1280 bytes are two and a half sectors, so the stream stops inside a sector and the trace must
  // count bytes, not whole sectors.
  logger.WithState([](sim::MxLogger::State& state) { state.sdCard.silentAfterBytes = 1280; });
}
void Unplugged(sim::SimPlatform& bus, sim::MxLogger& logger) {
  // One sector per read, so the third read is the one the unplug ends.
  logger.WithState([](sim::MxLogger::State& state) { state.sdCard.pieceSizes = {512, 0}; });
  // Index 2 is the third read. The two before it brought 2 * 512 = 1024 bytes, the count the trace
  // reports.
  bus.InjectFault(kDataPipe, 2, sim::Fault{.kind = sim::FaultKind::Unplug, .delayMs = 3});
}
void NoAcknowledgement(sim::SimPlatform& bus, sim::MxLogger&) {
  // The request goes out but its answer never arrives, so the call sits out the 5000 ms wait given
  // in the trace and no data is streamed.
  bus.InjectFault(kResponsePipe, 0, sim::Fault{.kind = sim::FaultKind::NeverCompletes});
}
void RequestNotSent(sim::SimPlatform& bus, sim::MxLogger&) {
  bus.InjectFault(kRequestPipe, 0, sim::Fault{.kind = sim::FaultKind::StartFailsDeviceGone});
}
// The cause lies in the output path, so the device is left as it is.
void Nothing(sim::SimPlatform&, sim::MxLogger&) {}

class TracedDownloadFailure : public DownloadTrace, public ::testing::WithParamInterface<TracedFailure> {};

TEST_P(TracedDownloadFailure, SaysWhereAndWhy) {
  const TracedFailure& row = GetParam();
  SetDebug("1");
  row.arrange(bus, *logger);
  const std::string path =
      row.unwritablePath ? ::testing::TempDir() + "korvane_no_such_folder/sub/out.bin" : std::string();
  std::vector<std::string> trace;
  EXPECT_EQ(Download(0, row.last, &trace, path), row.status);
  // Has to stop the test when it fails: stepping back further than the trace is long would put the
  // iterator before its beginning.
  ASSERT_GE(trace.size(), row.endsWith.size());
  EXPECT_EQ(std::vector<std::string>(trace.end() - static_cast<std::ptrdiff_t>(row.endsWith.size()), trace.end()),
            row.endsWith);
}

// The status alone does not tell the causes apart, as four of the five rows end with 6; the trace
// lines do. Failures before the stream starts name command 19, which is the 0x13 in the request's
// frame, while later ones name the log download.
INSTANTIATE_TEST_SUITE_P(
    Causes, TracedDownloadFailure,
    ::testing::Values(
        TracedFailure{
            .name = "DeviceFallsSilent",
            .arrange = Silent,
            .last = 3,
            .status = 6,
            .endsWith = {"korvane trace: ReadStream: pipe 0x83: 0 bytes: no data, stream ended after 1280 of 2048 "
                         "bytes (waited 5000 ms)",
                         "korvane trace: log download: status 6: the device stopped sending; the file keeps what "
                         "arrived"}},
        TracedFailure{
            .name = "DeviceUnplugged",
            .arrange = Unplugged,
            .last = 9,
            .status = 6,
            .endsWith = {"korvane trace: ReadStream: pipe 0x83: 0 bytes: the device has gone, stream ended after "
                         "1024 of 5120 bytes (at once)",
                         "korvane trace: log download: status 6: the device has gone; the file keeps what arrived"}},
        TracedFailure{
            .name = "NoAcknowledgement",
            .arrange = NoAcknowledgement,
            .last = 0,
            .status = 6,
            .endsWith = {"korvane trace: TimedPipeRead: pipe 0x82: 0 bytes: timed out, aborted (waited 5000 ms)",
                         "korvane trace: Mx command 19: status 6: no answer came"}},
        TracedFailure{
            .name = "RequestNotSent",
            .arrange = RequestNotSent,
            .last = 0,
            .status = 6,
            .endsWith = {"korvane trace: TimedPipeWrite: pipe 0x02: 0 bytes: the device has gone (at once)",
                         "korvane trace: Mx command 19: status 6: the request was not sent"}},
        TracedFailure{
            .name = "OutputFileCannotBeCreated",
            .arrange = Nothing,
            .last = 1,
            .status = 10,
            .endsWith = {"korvane trace: log download: status 10: the output file could not be created or written"},
            .unwritablePath = true}),
    korvane::testing::RowName());

TEST_F(DownloadTrace, IsOffByDefault) {
  SetDebug(nullptr);
  Silent(bus, *logger);
  std::vector<std::string> trace;
  // The same silent device as in the DeviceFallsSilent row. Status 6 proves that there was a
  // failure to trace, so the empty trace comes from the unset variable.
  EXPECT_EQ(Download(0, 3, &trace), 6);
  EXPECT_TRUE(trace.empty());
}

TEST_F(DownloadTrace, WritesNothingForADownloadThatSucceeds) {
  SetDebug("1");
  std::vector<std::string> trace;
  EXPECT_EQ(Download(0, 3, &trace), 0);
  // The variable is set here, so this shows that the lines belong to failures and not to each
  // transfer.
  EXPECT_TRUE(trace.empty());
}

}  // namespace
}  // namespace korvane
