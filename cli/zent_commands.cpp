// SPDX-License-Identifier: MIT
#include "zent_commands.h"

#include <iostream>
#include <memory>

#include "file_paths.h"
#include "file_progress.h"

namespace korvane::cli {

namespace {

// Queries a gateway for its versions, log counts and sections, downloads its first log file, and
// reads the version out of an image file. The device commands connect first, then make their
// library calls in turn, returning at the first failure, and print a report only when all have
// succeeded. Reading an image's version needs no device. Registration binds the options to shared
// storage and stores an action that runs after parsing.
int Info(Context& c, uint32_t selector) {
  if (!c.Connect(Family::Zent)) return 1;
  // Zeroed first, so bytes the call leaves unwritten are not stray memory; the full size goes
  // along to the report to bound the text.
  char version[14] = {};
  if (int failed = c.Check("firmware version", c.api.GetFirmwareVersion(version))) return failed;
  uint8_t configuration[26] = {};
  if (int failed = c.Check("configuration information", c.api.GetConfigurationInfo(configuration))) return failed;
  uint8_t descriptor[32] = {};
  if (int failed = c.Check("descriptor information", c.api.ZentGetDescriptorInfo(selector, descriptor))) {
    return failed;
  }
  Report report;
  report.DeviceText("firmware_version", version, sizeof version);
  report.Text("configuration", Hex(configuration, sizeof configuration, ""));
  report.Number("descriptor_selector", selector);
  report.Text("descriptor", Hex(descriptor, sizeof descriptor, ""));
  report.Print(c.json);
  return 0;
}

// All three queries must succeed before anything is printed, so a script never gets a partial
// report.
int Logs(Context& c) {
  if (!c.Connect(Family::Zent)) return 1;
  uint16_t count1 = 0, count2 = 0;
  if (int failed = c.Check("log count", c.api.ZentGetLogCount(&count1, &count2))) return failed;
  uint32_t first[2] = {};
  if (int failed = c.Check("first log section", c.api.ZentGetFirstLogSection(&first[0], &first[1]))) return failed;
  uint32_t active[4] = {};
  if (int failed = c.Check("active log section",
                           c.api.ZentGetActiveLogSection(&active[0], &active[1], &active[2], &active[3]))) {
    return failed;
  }
  Report report;
  // Each result is handed over twice, as a list and as text joined by spaces: counts of 3 and 7
  // give the list 3, 7 and the text "3 7".
  report.Value("log_counts", {count1, count2},
             std::to_string(count1) + " " + std::to_string(count2));
  report.Value("first_section", {first[0], first[1]},
             std::to_string(first[0]) + " " + std::to_string(first[1]));
  std::string plain;
  // The separator goes before every number but the first, so there is no leading or trailing
  // space.
  for (int i = 0; i < 4; ++i) plain += std::string(i ? " " : "") + std::to_string(active[i]);
  report.Value("active_section", std::vector<uint32_t>(std::begin(active), std::end(active)), plain);
  report.Print(c.json);
  return 0;
}

// The output is checked before the device is opened, so a bad path fails without any traffic. The
// size comes from the user and is passed on as given.
int FirstLog(Context& c, const std::string& given, uint32_t first, uint32_t size) {
  const OutputFile out(given);
  if (!out.Problem().empty()) return Failure("first log file", out.Problem(), c.json);
  if (!c.Connect(Family::Zent)) return 1;
  StatusCode status;
  {
    // Progress lives only in this block, so it is gone before anything below copies data or prints
    // a message. Its callback handles an interrupted download: it hands over what has arrived and
    // says that those bytes are unchecked.
    FileProgress progress("first log", out.Path(), size, [&](uint64_t received) {
      out.CopyToStdout();
      std::cerr << "interrupted: " << out.Name() << " holds " << received << " of " << size << " bytes, unchecked.\n";
    });
    status = c.api.ZentGetFirstLogFile(first, size, out.Path().c_str());
  }
  // Done before the status is looked at, so after a failed download the received part is still
  // passed on.
  out.CopyToStdout();
  if (status == KORVANE_OUTPUT_FILE_FAILED) {
    const std::string problem = OutputFileProblem(out.Path());
    return Failure("first log file", problem.empty() ? "cannot write " + out.Name() : problem, c.json);
  }
  if (int failed = c.Check("first log file", status)) return failed;
  Report report;
  report.Text("file", out.Name());
  report.Number("bytes", size);
  // Reached only when the download's status passed the check above.
  report.Flag("checksum_verified", true);
  report.Print(c.json, out.ToStdout());
  return 0;
}

int FileVersion(Context& c, const std::string& path) {
  if (std::string problem = InputFileProblem(path); !problem.empty()) {
    return Failure("firmware file version", problem, c.json);
  }
  char text[14] = {};
  // Here 1 means success, so the result is compared directly instead of going through Check as the
  // device calls do.
  if (c.api.GetFileNameFirmwareVersion(path.c_str(), text) != 1) {
    return Failure("firmware file version", "no version found in " + path, c.json);
  }
  Report report;
  report.Text("file", path);
  report.DeviceText("version", text, sizeof text);
  report.Print(c.json);
  return 0;
}

}  // namespace

void AddZentCommands(CLI::App& app, Context& context, Action& action) {
  auto* zent = app.add_subcommand("zent", "Gateway (Zent family) information, log sections and first log file");
  zent->require_subcommand(1);
  // Parsing stores the option here after this function has returned; the callback's copy of the
  // pointer keeps the value alive until the action runs. The same holds for the other arguments
  // below.
  auto selector = std::make_shared<uint32_t>(0);
  auto* info = zent->add_subcommand("info", "Firmware version, configuration and descriptor information");
  info->add_option("--selector", *selector, "descriptor selector sent to the device");
  info->callback([&, selector] { action = [&, selector] { return Info(context, *selector); }; });
  zent->add_subcommand("logs", "Log counts, first and active log sections")
      ->callback([&] { action = [&] { return Logs(context); }; });
  struct FirstLogArguments {
    std::string path;
    // Stays 0 unless --first is given, whereas the size has no usable default and is required.
    uint32_t first = 0;
    uint32_t size = 0;
  };
  auto arguments = std::make_shared<FirstLogArguments>();
  auto* firstLog = zent->add_subcommand("first-log", "Download the first log file and verify its checksum");
  firstLog->add_option("FILE", arguments->path, "output file ('-' for standard output)")->required();
  firstLog->add_option("--first", arguments->first, "first value sent with the request");
  firstLog->add_option("--size", arguments->size, "number of bytes")->required();
  firstLog->callback([&, arguments] {
    action = [&, arguments] { return FirstLog(context, arguments->path, arguments->first, arguments->size); };
  });
  auto path = std::make_shared<std::string>();
  auto* fileVersion = zent->add_subcommand("file-version", "Read the version text out of a firmware image file");
  fileVersion->add_option("FILE", *path, "firmware image")->required();
  fileVersion->callback([&, path] { action = [&, path] { return FileVersion(context, *path); }; });
}

}  // namespace korvane::cli
