// SPDX-License-Identifier: MIT
// update gateway|logger: the firmware update job with its progress drawn as a
// bar, stoppable with Ctrl-C; gateway-config: a configuration for the gateway.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

#include "file_paths.h"
#include "reprogram_commands.h"

namespace korvane::cli {

namespace {

// Runs a firmware update as a background job of the library while the calling thread polls. The
// library's callbacks and the Ctrl-C handler do no more than store into these three atomics, and
// the loop in Update reads them. Success or failure is taken from the text the job appends to its
// log, not from a callback. Registering the subcommands only stores an action, which runs after
// parsing, once the library is loaded. The gateway configuration is simpler: one call sends the
// whole file, and its status decides the result.
std::atomic<int> updatePercent{-1};
std::atomic<bool> rescanned{false};
std::atomic<bool> interrupted{false};

void KORVANE_CALL OnProgress(int32_t percent) { updatePercent = percent; }
void KORVANE_CALL OnDeviceList(DeviceList*) { rescanned = true; }
void OnInterrupt(int) { interrupted = true; }

// The job's outcome as its reprogramming log tells it, once it is written.
enum class Outcome { Running, Succeeded, Failed };

// What this job has appended to its log.
std::string LogSince(const std::string& logPath, std::streamoff from) {
  // A log that does not exist yet or cannot be opened yields an empty string, which ReadOutcome
  // takes as a job still running.
  std::ifstream log(logPath, std::ios::binary);
  log.seekg(from);
  return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

// The outcome is found by searching for fixed sentences, so their spelling and double spaces must
// match the log exactly. The log is read again from the job's start on each poll, so a sentence
// caught half written is found on a later one.
Outcome ReadOutcome(const std::string& logPath, std::streamoff from) {
  const std::string text = LogSince(logPath, from);
  if (text.find("Firmware update is finished successfully.") != std::string::npos) return Outcome::Succeeded;
  if (text.find("Firmware update is not finished successfuly.") != std::string::npos ||
      text.find("Reprogramming  preparation - Failed") != std::string::npos ||
      text.find("Reprogramming  start - Failed") != std::string::npos) {
    return Outcome::Failed;
  }
  return Outcome::Running;
}

// Draws the job's progress, and once the image is sent, what it waits for.
class UpdateBar {
 public:
  explicit UpdateBar(bool logger) : bar_(logger ? "update logger" : "update gateway"), logger_(logger) {}
  void Transfer() {
    // Until the first progress callback the value is -1; drawing nothing then also keeps a
    // negative number out of the unsigned cast.
    if (updatePercent >= 0) bar_.Update(static_cast<uint64_t>(updatePercent.load()), 100);
  }
  void Waiting(const std::string& what) {
    // The seconds count from when this text was first shown. Repeated calls with the same text
    // keep the clock running, and a new text restarts it at 0.
    if (waitingFor_ != what) {
      waitingFor_ = what;
      since_ = std::chrono::steady_clock::now();
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_).count();
    bar_.Update(100, 100, what + " (" + std::to_string(seconds) + " s)   ");
  }
  const char* Device() const { return logger_ ? "logger" : "gateway"; }
  void Finish() { bar_.Finish(); }

 private:
  ProgressBar bar_;
  bool logger_;
  std::string waitingFor_;
  std::chrono::steady_clock::time_point since_;
};

int Update(Context& c, bool logger, const std::string& image, const std::string& logPath) {
  if (std::string problem = InputFileProblem(image); !problem.empty()) return Failure("update", problem, c.json);
  if (!c.Connect(logger ? Family::Mx : Family::Zent)) return 1;
  if (int refused = c.Confirm("update", "Replace the firmware of " + c.OpenDeviceName() + " with " + image)) {
    return refused;
  }
  // The log is appended to, so its size before the start marks where this job's lines begin. With
  // 5000 bytes already there, reading starts at 5000 and an earlier job's success line is not
  // taken for this one's; a missing log leaves 0. This must be measured before the job starts
  // writing.
  std::streamoff logStart = 0;
  {
    std::ifstream existing(logPath, std::ios::binary | std::ios::ate);
    if (existing) logStart = existing.tellg();
  }
  // Reset before the callbacks are registered and the job starts, or an early report would be
  // overwritten.
  updatePercent = -1;
  rescanned = false;
  interrupted = false;
  c.api.ReflashStatusCallBack(OnProgress);
  c.api.DllRcvCallBack(OnDeviceList);
  const StatusCode started = logger ? c.api.UpdateLoggerFirmware(image.c_str(), logPath.c_str())
                                    : c.api.UpdateFirmware(image.c_str(), logPath.c_str());
  // The image passed its check earlier but may have changed since, so it is examined again for a
  // precise reason; the general text serves when that finds nothing.
  if (started == KORVANE_IMAGE_UNREADABLE) {
    const std::string problem = InputFileProblem(image);
    return Failure("start update", problem.empty() ? "cannot read " + image : problem, c.json);
  }
  if (started == KORVANE_LOG_UNWRITABLE) {
    const std::string problem = OutputFileProblem(logPath);
    return Failure("start update", problem.empty() ? "cannot write " + logPath : problem, c.json);
  }
  if (int failed = c.Check("start update", started)) return failed;
  // Installed only once the job runs, so the returns above have no handler to restore and Ctrl-C
  // before this point acts as it did before.
  auto previous = std::signal(SIGINT, OnInterrupt);

  UpdateBar bar(logger);
  bool stopRequested = false;
  Outcome outcome = Outcome::Running;
  while ((outcome = ReadOutcome(logPath, logStart)) == Outcome::Running) {
    // Ctrl-C does not leave the loop. It asks the library to stop, once however often it is
    // pressed, and polling goes on until the log tells how the job ended.
    if (interrupted && !stopRequested) {
      c.api.StopFirmwareUpdate();
      stopRequested = true;
    }
    if (updatePercent >= 100 && !stopRequested) {
      bar.Waiting(std::string("image sent; waiting for the ") + bar.Device() + " to restart and answer");
    } else {
      bar.Transfer();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Progress may have moved between the last poll and the failure line, so the bar is brought up
  // to the final percentage.
  if (outcome != Outcome::Succeeded) bar.Transfer();
  // After the transfer the worker closes the device, finds it again (the
  // device-list callback tells) and sends its last request; wait for that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Running out of the 30 seconds is not a failure: the outcome stays Succeeded and the command
  // goes on.
  while (outcome == Outcome::Succeeded && !rescanned && std::chrono::steady_clock::now() < deadline) {
    bar.Waiting(std::string("image sent; waiting for the ") + bar.Device() + " to restart and be found again");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The worker's last step: a pause, then it closes the device.
  const auto closing = std::chrono::steady_clock::now() + std::chrono::milliseconds(logger ? 2500 : 300);
  // This pause also follows a failed job, but the bar then keeps its last percentage instead of
  // showing a waiting text.
  while (std::chrono::steady_clock::now() < closing) {
    if (outcome == Outcome::Succeeded) bar.Waiting("waiting for the library to close the device");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bar.Finish();
  std::signal(SIGINT, previous);
  c.api.DllRcvCallBack(nullptr);

  // An incomplete log only brings a warning; the exit code still follows the outcome.
  if (LogSince(logPath, logStart).find("Log incomplete:") != std::string::npos) {
    std::cerr << "warning: " << logPath << ": some lines of the log could not be written\n";
  }
  Report report;
  report.Text("image", image);
  report.Text("log", logPath);
  // A job that never reported progress still holds -1 and is shown as 0.
  report.Number("last_progress", static_cast<uint64_t>(updatePercent < 0 ? 0 : updatePercent.load()));
  report.Flag("stopped", stopRequested);
  // The report is printed before the failure, so the last progress and the stop flag are given in
  // both cases. A job that succeeds despite a stop request takes the success path below, with
  // "stopped" set.
  if (outcome != Outcome::Succeeded) {
    report.Print(c.json);
    if (stopRequested) {
      return Failure("update",
                     "interrupted at " + std::to_string(updatePercent < 0 ? 0 : updatePercent.load()) +
                         "%: the " + bar.Device() + " did not get the whole image and may not start the new firmware; " +
                         "run the update again (" + logPath + " tells what was sent)",
                     c.json);
    }
    return Failure("update", "the device refused the update (see " + logPath + ")", c.json);
  }
  report.Flag("succeeded", true);
  report.Print(c.json);
  return 0;
}

// The file is read whole before the device is opened and the user is asked, and its bytes are sent
// unaltered. Refusal or a failed send returns before the report, so "configuration_sent" appears
// only after the library accepted the data.
int GatewayConfig(Context& c, const std::string& path) {
  if (std::string problem = InputFileProblem(path); !problem.empty()) {
    return Failure("gateway configuration", problem, c.json);
  }
  std::ifstream file(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!c.Connect(Family::Zent)) return 1;
  if (int refused = c.Confirm("gateway configuration",
                              "Replace the configuration of " + c.OpenDeviceName() + " with " + path)) {
    return refused;
  }
  if (int failed = c.Check("send gateway configuration",
                           c.api.SendPontixConfiguration(0, static_cast<uint32_t>(data.size()), data.data()))) {
    return failed;
  }
  Report report;
  report.Text("configuration_sent", path);
  report.Number("bytes", data.size());
  report.Print(c.json);
  return 0;
}

}  // namespace

void AddUpdateCommands(CLI::App& app, Context& context, Action& action) {
  struct UpdateArguments {
    std::string image;
    std::string log = "reprogramming.log";
  };
  // The parser writes into this object after this function has returned, so it is shared with the
  // callbacks, which keep it alive. Both targets can use the same one because exactly one of them
  // is accepted per run.
  auto arguments = std::make_shared<UpdateArguments>();
  auto* update = app.add_subcommand("update", "Update the firmware of a gateway or a logger (Ctrl-C stops)");
  update->require_subcommand(1);
  for (const bool logger : {false, true}) {
    auto* target = update->add_subcommand(logger ? "logger" : "gateway",
                                          logger ? "through the logger's bootloader" : "through the gateway's bootloader");
    target->add_option("FILE", arguments->image, "firmware image")->required();
    target->add_option("--log", arguments->log, "reprogramming log (appended)");
    // The callback runs during parsing and only stores the action. The inner lambda takes its own
    // copies of the pointer and of the loop's value, while context and action refer to the
    // caller's objects, which must outlive the call.
    target->callback([&, arguments, logger] {
      action = [&, arguments, logger] { return Update(context, logger, arguments->image, arguments->log); };
    });
  }
  auto path = std::make_shared<std::string>();
  auto* gatewayConfig = app.add_subcommand("gateway-config", "Send a configuration file to the gateway");
  gatewayConfig->add_option("FILE", *path, "configuration file")->required();
  gatewayConfig->callback([&, path] { action = [&, path] { return GatewayConfig(context, *path); }; });
}

}  // namespace korvane::cli
