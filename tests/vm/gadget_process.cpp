// SPDX-License-Identifier: MIT
#include "gadget_process.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace korvane::vm {

namespace {

// Runs the served device as a child process: Start forks and execs the gadget program, then polls
// sysfs until the device has appeared; Stop signals the child, reaps it and polls until the device
// has gone. Both work on the record in served_, whose pid is positive from a successful fork until
// the child is reaped or Stop ends. The product id is kept there so that Stop knows which device
// to wait for.
std::string GadgetPath() {
  const char* path = std::getenv("KORVANE_GADGET");
  return path != nullptr ? path : "korvane-gadget";
}

// A negative result from waitpid also counts as ended, since then there is no child left to wait
// for.
bool WaitForExit(pid_t pid, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || ended < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

struct GadgetProcess::Served {
  pid_t pid = -1;
  uint16_t productId = 0;
};

GadgetProcess::GadgetProcess() : served_(std::make_unique<Served>()) {}

GadgetProcess::~GadgetProcess() { Stop(); }

bool GadgetProcess::Running() const { return served_->pid > 0; }

bool GadgetProcess::Start(const std::string& model, uint16_t productId, const std::vector<std::string>& extra) {
  Stop();
  served_->productId = productId;
  std::vector<std::string> args = {GadgetPath(), "--speed", LinkSpeed()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(model);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The pointers refer to the strings in the child's own copy of args, which lives until execvp
    // replaces the process; execvp needs the closing null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror("exec korvane-gadget");
    // _exit skips the exit handlers and stdio buffers that the child inherited from the test
    // process.
    _exit(127);
  }
  served_->pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (DevicePresent(productId)) {
      // Let udevd pass the new device on to libusb's hot-plug monitor.
      if (std::system("udevadm settle -t 5 2>/dev/null") != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      return true;
    }
    int status = 0;
    if (waitpid(served_->pid, &status, WNOHANG) == served_->pid) {
      // waitpid has reaped the child, so its pid may be reused; clearing it keeps Stop from
      // signalling a stranger.
      served_->pid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // On time-out the child still runs and its pid stays recorded, so Stop or the destructor can end
  // it.
  return false;
}

bool GadgetProcess::Stop() {
  if (served_->pid <= 0) return true;
  kill(served_->pid, SIGTERM);
  bool ended = WaitForExit(served_->pid, 5000);
  if (!ended) {
    kill(served_->pid, SIGKILL);
    ended = WaitForExit(served_->pid, 2000);
  }
  served_->pid = -1;
  const bool gone = WaitForDevice(served_->productId, false, 5000);
  if (std::system("udevadm settle -t 5 2>/dev/null") != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return ended && gone;
}

}  // namespace korvane::vm
