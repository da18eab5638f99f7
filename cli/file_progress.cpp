// SPDX-License-Identifier: MIT
#include "file_progress.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "file_paths.h"

namespace korvane::cli {

namespace {

// Polls a growing file's size from a watcher thread and draws it as a bar while the caller blocks
// in a library call. The signal handler only sets a flag; the watcher sees it on its next turn,
// reports and ends the process. Finish joins the watcher before drawing a last time, so two
// threads do not use the bar at once.
std::atomic<bool> interrupted{false};
void OnInterrupt(int) { interrupted = true; }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

FileProgress::FileProgress(std::string label, std::string path, uint64_t total,
                           std::function<void(uint64_t size)> onInterrupt)
    : bar_(std::move(label)), path_(std::move(path)), total_(total), onInterrupt_(std::move(onInterrupt)),
      startSeconds_(Now()) {
  interrupted = false;
  previous_ = std::signal(SIGINT, OnInterrupt);
  watcher_ = std::thread([this] {
    while (!done_) {
      if (interrupted) {
        bar_.Finish();
        onInterrupt_(FileSize(path_));
        std::cout.flush();
        std::cerr.flush();
        // _Exit runs no destructors and flushes nothing, hence the two flushes above.
        std::_Exit(130);
      }
      Draw();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

FileProgress::~FileProgress() { Finish(); }

void FileProgress::Finish() {
  // Makes a second call, such as the destructor's after an explicit Finish, do nothing.
  if (!watcher_.joinable()) return;
  done_ = true;
  watcher_.join();
  std::signal(SIGINT, previous_);
  Draw();
  bar_.Finish();
}

void FileProgress::Draw() {
  const double seconds = Now() - startSeconds_;
  const uint64_t size = FileSize(path_);
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.1f KiB/s", seconds <= 0 ? 0.0 : size / 1024.0 / seconds);
  bar_.Update(size, total_, rate);
}

}  // namespace korvane::cli
