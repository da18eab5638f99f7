// SPDX-License-Identifier: MIT
#include "reprogram_commands.h"

#include <memory>

#include "file_paths.h"

namespace korvane::cli {

namespace {

// The library refuses these files before sending anything, with the same
// result as a logger that stops acknowledging; say which it is.
constexpr uint64_t kMaxTransferFile = 524288;

// Exactly 524,288 bytes pass, 524,289 do not. InputFileProblem runs first, so a missing, empty or
// unreadable file is named as such before its size matters.
std::string TransferFileProblem(const std::string& path) {
  if (std::string problem = InputFileProblem(path); !problem.empty()) return problem;
  const uint64_t size = FileSize(path);
  if (size > kMaxTransferFile) {
    return path + " is " + std::to_string(size) + " bytes; the logger takes at most 524,288 (512 KiB)";
  }
  return "";
}

// The bar of the transfer running now, drawn from the library's callback.
ProgressBar* transferBar = nullptr;
// The callback carries no argument of the caller's, so the bar is reached through the global
// pointer; null means there is no bar to draw.
void KORVANE_CALL OnTransferProgress(uint32_t done, uint32_t total) {
  if (transferBar != nullptr) transferBar->Update(done, total);
}

// Runs one block transfer with its bar on a terminal.
StatusCode WithTransferBar(Context& c, const std::string& label, const std::function<StatusCode()>& transfer) {
  // Destroyed on return, which ends the bar's line before the caller prints its result.
  ProgressBar bar(label);
  // The pointer is set before the callback is registered and cleared after it is removed, while
  // `bar` still exists, so an update during the transfer finds a live bar. There is one slot, so
  // two transfers must not overlap.
  transferBar = &bar;
  c.api.KorvaneTransferProgressCallBack(OnTransferProgress);
  const StatusCode status = transfer();
  c.api.KorvaneTransferProgressCallBack(nullptr);
  transferBar = nullptr;
  return status;
}

// The order matters: the file is checked before the device is opened, and the device is opened
// before the question, which names it. A refusal ends the command before the transfer starts.
int Reflash(Context& c, const std::string& path) {
  if (std::string problem = TransferFileProblem(path); !problem.empty()) return Failure("reflash", problem, c.json);
  if (!c.Connect(Family::Mx)) return 1;
  if (int refused = c.Confirm("reflash", "Replace the firmware of " + c.OpenDeviceName() + " with " + path)) {
    return refused;
  }
  const StatusCode status = WithTransferBar(c, "reflash", [&] { return c.api.MxReflashFile(path.c_str(), 0); });
  if (status != KORVANE_SUCCESS) {
    return Failure("reflash", "the logger stopped acknowledging the image blocks", c.json);
  }
  Report report;
  report.Text("reflashed", path);
  report.Print(c.json);
  return 0;
}

// Follows the same steps as Reflash, but the library also fills in a device result, reported
// beside the path.
int ConfigPut(Context& c, const std::string& path) {
  if (std::string problem = TransferFileProblem(path); !problem.empty()) {
    return Failure("send configuration", problem, c.json);
  }
  if (!c.Connect(Family::Mx)) return 1;
  if (int refused = c.Confirm("send configuration", "Replace the configuration of " + c.OpenDeviceName() +
                                                        " with " + path)) {
    return refused;
  }
  uint16_t result = 0;
  const StatusCode status =
      WithTransferBar(c, "configuration", [&] { return c.api.MxReconfigureFile(path.c_str(), &result); });
  if (status != KORVANE_SUCCESS) {
    return Failure("send configuration", "the logger stopped acknowledging the configuration blocks", c.json);
  }
  Report report;
  report.Text("configuration_sent", path);
  report.Number("device_result", result);
  report.Print(c.json);
  return 0;
}

// The library writes to out.Path(), a temporary file for "-", so `out` must live until the bytes
// are copied and the size is read.
int ConfigGet(Context& c, const std::string& given) {
  const OutputFile out(given);
  if (!out.Problem().empty()) return Failure("read configuration", out.Problem(), c.json);
  if (!c.Connect(Family::Mx)) return 1;
  const StatusCode status = c.api.MxConfigFileData(out.Path().c_str());
  // Comes before the status checks, so what arrived reaches standard output even when the read
  // failed.
  out.CopyToStdout();
  if (status == KORVANE_OUTPUT_FILE_FAILED) {
    // Tests the path again to find the system's reason; if it can be written now, the general
    // message is used.
    const std::string problem = OutputFileProblem(out.Path());
    return Failure("read configuration", problem.empty() ? "cannot write " + out.Name() : problem, c.json);
  }
  if (int failed = c.Check("read configuration", status)) return failed;
  Report report;
  report.Text("configuration_read", out.Name());
  report.Number("bytes", FileSize(out.Path()));
  report.Print(c.json, out.ToStdout());
  return 0;
}

}  // namespace

// Registers the commands without running them: parsing stores the chosen closure in `action`. The
// FILE options of reflash, put and get fill one shared string, which the closures keep alive until
// the action has run.
void AddReprogramCommands(CLI::App& app, Context& context, Action& action) {
  auto path = std::make_shared<std::string>();
  auto* reflash = app.add_subcommand("reflash", "Send a firmware image to the logger (Mx family)");
  reflash->add_option("FILE", *path, "firmware image (at most 512 KiB)")->required();
  reflash->callback([&, path] { action = [&, path] { return Reflash(context, *path); }; });

  auto* config = app.add_subcommand("config", "Send the logger a configuration file, or read its configuration");
  // Without put or get, `config` is refused while parsing.
  config->require_subcommand(1);
  auto* put = config->add_subcommand("put", "Send a configuration file");
  put->add_option("FILE", *path, "configuration file")->required();
  put->callback([&, path] { action = [&, path] { return ConfigPut(context, *path); }; });
  auto* get = config->add_subcommand("get", "Read the configuration into a file (replaced)");
  get->add_option("FILE", *path, "output file ('-' for standard output)")->required();
  get->callback([&, path] { action = [&, path] { return ConfigGet(context, *path); }; });
}

}  // namespace korvane::cli
