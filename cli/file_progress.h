// SPDX-License-Identifier: MIT
// A file the library is writing, watched from a second thread: its size
// drawn as a progress bar on a terminal, and Ctrl-C told as what was left.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "output.h"

namespace korvane::cli {

class FileProgress {
 public:
  // `onInterrupt` runs on Ctrl-C, with the file's size then; the command
  // then ends with exit status 130 (the library's call cannot be ended
  // from outside, and the user asked to stop now).
  FileProgress(std::string label, std::string path, uint64_t total,
               std::function<void(uint64_t size)> onInterrupt);
  ~FileProgress();
  // Stops watching; the bar ends where the file ends.
  void Finish();

 private:
  void Draw();

  ProgressBar bar_;
  std::string path_;
  uint64_t total_;
  std::function<void(uint64_t)> onInterrupt_;
  std::atomic<bool> done_{false};
  std::thread watcher_;
  using Handler = void (*)(int);
  Handler previous_;
  double startSeconds_;
};

}  // namespace korvane::cli
