// SPDX-License-Identifier: MIT
#include "log_commands.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <iostream>
#include <thread>

#include "file_paths.h"
#include "file_progress.h"

namespace korvane::cli {

namespace {

// Implements four device commands: listing logs, downloading sectors, stopping a download and
// formatting. AddLogCommands binds the options to shared storage, and parsing only stores a
// closure in `action`; the work runs when the caller invokes it. Each command connects, makes its
// library calls, fills a Report and returns an exit code, passing a nonzero result of Check or
// Confirm straight up. Logs and Download both read LogInfo records through ReadLogInfo, where a
// negative partition means the SD card.
struct LogInfo {
  uint32_t values[7] = {};  // logValue1 .. logValue7
  uint8_t block16[16] = {};
  uint8_t block255[255] = {};
};

// The logger describes a log by its number, first sector, sector count and
// start time (values 1 to 4), then three values of its own.
StatusCode ReadLogInfo(Context& c, int partition, uint16_t index, LogInfo* info) {
  uint32_t* v = info->values;
  if (partition < 0) {
    return c.api.MxSDLogInfo(index, &v[0], &v[1], &v[2], &v[3], &v[5], &v[6], &v[4], info->block16, info->block255);
  }
  return c.api.MxPartitionLogInfo(static_cast<uint8_t>(partition), index, &v[0], &v[1], &v[2], &v[3], &v[5], &v[6],
                                  &v[4], info->block16, info->block255);
}

// Reads the count, the current sector, then one record per index, building the JSON array and the
// plain table side by side. The first failed call ends the command before any of the report is
// printed.
int Logs(Context& c, int partition) {
  if (!c.Connect(Family::Mx)) return 1;
  uint16_t count = 0;
  const StatusCode status = partition < 0 ? c.api.MxSDLogCount(&count)
                                          : c.api.MxPartitionLogCount(static_cast<uint8_t>(partition), &count);
  if (int failed = c.Check("log count", status)) return failed;
  uint32_t sector = 0;
  if (int failed = c.Check("current sector", c.api.MxSDCurrentSector(&sector))) return failed;
  auto json = nlohmann::ordered_json::array();
  std::string table = "  index  number  first sector   sectors  start time (UTC)            value5      value6      value7\n";
  for (uint16_t index = 0; index < count; ++index) {
    LogInfo info;
    if (int failed = c.Check("log information " + std::to_string(index), ReadLogInfo(c, partition, index, &info))) {
      return failed;
    }
    char line[200];
    // The widths match the header above; a UTC time is 23 characters in a column of 24. For the SD
    // card, `index` is the number that download takes as --log.
    std::snprintf(line, sizeof line, "  %5u  %6u  %12u  %8u  %-24s  %10u  %10u  %10u\n", index, info.values[0],
                  info.values[1], info.values[2], UtcTime(info.values[3]).c_str(), info.values[4], info.values[5],
                  info.values[6]);
    table += line;
    json.push_back({{"index", index},
                    {"values", std::vector<uint32_t>(std::begin(info.values), std::end(info.values))},
                    {"block16", Hex(info.block16, 16, "")}});
  }
  Report report;
  report.Text("storage", partition < 0 ? "SD card" : "partition " + std::to_string(partition));
  report.Number("log_count", count);
  report.Number("current_sector", sector);
  report.Value("logs", json, count ? table : "  (none)\n");
  report.Print(c.json);
  return 0;
}

// The library takes at most this many sectors in one download (the byte
// count must fit 32 bits) and refuses more before sending anything.
constexpr uint64_t kMaxSectorsPerDownload = 8388607;

// Checks an inclusive sector range and returns "" when it passes. An option left out arrives as
// -1, so --first 10 alone gives last = -1 and is caught by the first test.
std::string RangeProblem(int64_t first, int64_t last) {
  if (first < 0 || last < first) return "give --first and --last sectors, or --log INDEX";
  const uint64_t count = static_cast<uint64_t>(last - first) + 1;
  // 8,388,607 sectors of 512 bytes are 4,294,966,784 bytes; one sector more would make 2^32, which
  // 32 bits cannot hold.
  if (count > kMaxSectorsPerDownload) {
    return "a download takes at most 8,388,607 sectors (4 GiB less 512 bytes); sectors " + std::to_string(first) +
           " to " + std::to_string(last) + " are " + std::to_string(count) + ", so split the range";
  }
  return "";
}

// Status 6 of a download has several causes (no acknowledgement, a device
// that stopped sending or went away); only the library knows which, and
// its trace (KORVANE_DEBUG) says so on standard error.
std::string NoAnswerMessage() {
  const char* why = std::getenv("KORVANE_DEBUG") != nullptr ? "the library's trace above says why"
                                                            : "run with KORVANE_DEBUG=1 to see why";
  return std::string("the device did not acknowledge the request or stopped sending (status 6); ") + why;
}

// Why the library could not write the output file, in the system's words.
std::string WriteFailure(const OutputFile& out) {
  // Tries the path again after the failure; when that succeeds, only the general message is left.
  const std::string problem = OutputFileProblem(out.Path());
  return problem.empty() ? "cannot write " + out.Name() : problem;
}

// Fetches sectors `first` to `last`, both included; a `log` of 0 or more replaces the range with
// that log's own. A range from the options and the temporary folder for "-" are checked before
// Connect, so a mistake there is told without a device.
int Download(Context& c, const std::string& given, int64_t first, int64_t last, int log) {
  if (log < 0) {
    if (std::string problem = RangeProblem(first, last); !problem.empty()) return UsageError("download", problem, c.json);
  }
  const OutputFile out(given);
  if (!out.Problem().empty()) return Failure("download", out.Problem(), c.json);
  const std::string& path = out.Path();
  if (!c.Connect(Family::Mx)) return 1;
  if (log >= 0) {
    LogInfo info;
    if (int failed = c.Check("log information", ReadLogInfo(c, -1, static_cast<uint16_t>(log), &info))) return failed;
    // A count of 0 would give last = first - 1, which RangeProblem would answer with advice about
    // options the user did not use.
    if (info.values[2] == 0) return Failure("download", "log " + std::to_string(log) + " holds no sectors", c.json);
    first = info.values[1];
    // Added in 64 bits so the sum cannot wrap: first sector 1000 with 8 sectors gives 1000 to
    // 1007, 4096 bytes in all.
    last = static_cast<int64_t>(info.values[1]) + info.values[2] - 1;
    // This range came from the device and not from the options, so it is a failure (exit 1) and
    // not a usage error (exit 2).
    if (std::string problem = RangeProblem(first, last); !problem.empty()) return Failure("download", problem, c.json);
  }
  const uint64_t total = static_cast<uint64_t>(last - first + 1) * 512;
  const auto start = std::chrono::steady_clock::now();
  StatusCode status;
  {
    // The lambda runs on the watcher thread while the main thread is still in the library's call,
    // and the process ends right after it. It captures by reference, so `progress` must not
    // outlive `out`, `first`, `last` or `total`.
    FileProgress progress("download", path, total, [&](uint64_t size) {
      out.CopyToStdout();
      std::cerr << "interrupted: " << out.Name() << " holds " << size << " of " << total << " bytes (sectors "
                << first << " to " << last << ").\n"
                << "The logger may still be sending: 'korvane stop-download' ends it.\n";
    });
    // Blocks until the transfer ends. Leaving this scope then stops the watcher, ends the bar's
    // line and restores the Ctrl-C handler before anything else is printed.
    status = c.api.MxSDRequestSendData(path.c_str(), static_cast<uint32_t>(first), static_cast<uint32_t>(last));
  }
  // Comes before the status is looked at, so a download that broke off still hands over the bytes
  // that arrived.
  out.CopyToStdout();
  if (status == KORVANE_NO_ANSWER) return Failure("download", NoAnswerMessage(), c.json);
  if (status == KORVANE_OUTPUT_FILE_FAILED) return Failure("download", WriteFailure(out), c.json);
  if (int failed = c.Check("download", status)) return failed;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Report report;
  report.Text("file", out.Name());
  report.Number("first_sector", static_cast<uint64_t>(first));
  report.Number("last_sector", static_cast<uint64_t>(last));
  report.Number("bytes", total);
  const double rate = seconds > 0 ? total / 1024.0 / seconds : 0.0;
  char plain[32];
  std::snprintf(plain, sizeof plain, "%.1f KiB/s", rate);
  // JSON gets a number rounded to one decimal, plain text the same with its unit: 4096 bytes in 2
  // seconds is 2.0 KiB/s.
  report.Value("throughput_kib_per_s", std::round(rate * 10) / 10, plain);
  report.Print(c.json, out.ToStdout());
  return 0;
}

int StopDownload(Context& c) {
  if (!c.Connect(Family::Mx)) return 1;
  if (int failed = c.Check("stop download", c.api.MxSDStopSendData())) return failed;
  Report report;
  report.Text("stopped", "the logger was told to stop sending");
  report.Print(c.json);
  return 0;
}

// The layout is parsed and measured before Connect, while Confirm comes after it because the
// question names the connected device. A nonzero answer from Confirm ends the command before any
// format call is made.
int Format(Context& c, unsigned argument, const std::string& layoutHex, bool partitions) {
  bool ok = true;
  const std::vector<uint8_t> layout = partitions ? ParseHex(layoutHex, &ok) : std::vector<uint8_t>{};
  // The length goes to the library as one byte, hence 255 at most.
  if (!ok || layout.size() > 255) return UsageError("format", "give up to 255 layout bytes as hex digits", c.json);
  if (!c.Connect(Family::Mx)) return 1;
  if (int refused = c.Confirm("format", std::string("Format ") + (partitions ? "the partitions" : "the SD card") +
                                            " of " + c.OpenDeviceName() + ", erasing every log on it")) {
    return refused;
  }
  uint16_t result = 0;
  const StatusCode status =
      partitions ? c.api.MxPartitionFormat(static_cast<uint16_t>(argument), static_cast<uint8_t>(layout.size()),
                                           layout.data(), &result)
                 : c.api.MxSDFormat(static_cast<uint16_t>(argument), &result);
  if (int failed = c.Check("format", status)) return failed;
  Report report;
  report.Text("formatted", partitions ? "partitions" : "SD card");
  report.Number("device_result", result);
  report.Print(c.json);
  return 0;
}

}  // namespace

// The lambdas hold the option storage by shared_ptr, as it must outlive this function: CLI11
// writes into it while parsing and the action reads it later. `context` and `action` are held by
// reference and must themselves live that long.
void AddLogCommands(CLI::App& app, Context& context, Action& action) {
  auto partition = std::make_shared<int>(-1);
  auto* logs = app.add_subcommand("logs", "List the logs on the SD card or one partition");
  logs->add_option("--partition", *partition, "partition number instead of the whole card")->check(CLI::Range(0, 255));
  logs->callback([&, partition] { action = [&, partition] { return Logs(context, *partition); }; });

  struct DownloadArguments {
    std::string path;
    // -1 lies outside the range the option accepts, so it can only mean that the option was not
    // given. 64 bits hold it beside sectors up to 0xFFFFFFFF.
    int64_t first = -1;
    int64_t last = -1;
    int log = -1;
  };
  auto arguments = std::make_shared<DownloadArguments>();
  auto* download = app.add_subcommand("download", "Download SD-card sectors (a range or a log) into a file");
  download->add_option("FILE", arguments->path, "output file (replaced; '-' for standard output)")->required();
  auto* first = download->add_option("--first", arguments->first, "first sector")
                    ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}));
  auto* last = download->add_option("--last", arguments->last, "last sector")
                   ->check(CLI::Range(int64_t{0}, int64_t{0xFFFFFFFF}));
  download->add_option("--log", arguments->log, "the log of this index on the SD card (not with --first, --last)")
      ->check(CLI::Range(0, 65535))
      ->excludes(first)
      ->excludes(last);
  download->callback([&, arguments] {
    action = [&, arguments] {
      return Download(context, arguments->path, arguments->first, arguments->last, arguments->log);
    };
  });

  app.add_subcommand("stop-download", "Tell the logger to stop sending log data")
      ->callback([&] { action = [&] { return StopDownload(context); }; });

  auto argument = std::make_shared<unsigned>(0);
  auto layout = std::make_shared<std::string>();
  auto* format = app.add_subcommand("format", "Format the SD card, or its partitions with --partitions");
  format->add_option("--argument", *argument, "16-bit format argument passed to the device")
      ->check(CLI::Range(0, 65535));
  format->add_option("--partitions", *layout, "partition layout bytes as hex digits");
  format->callback([&, argument, layout, format] {
    // Counted after parsing: the option's presence picks the partition format, even with an empty
    // layout, which the string alone could not tell from no option.
    const bool partitions = format->count("--partitions") > 0;
    action = [&, argument, layout, partitions] { return Format(context, *argument, *layout, partitions); };
  });
}

}  // namespace korvane::cli
