// SPDX-License-Identifier: MIT
// What a fault matrix's run counts: the exports and fault kinds it covered
// and the cases it ran (printed at the end of the run, for the test
// command's log), and the process's open file descriptors (a case must
// leave none behind).
#pragma once

#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#endif

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace korvane::faults {

class MatrixTotals : public ::testing::Environment {
 public:
  // `bed` heads the printed line after "[fault matrix] " ("" for none).
  explicit MatrixTotals(std::string bed) : bed_(std::move(bed)) {}
  void TearDown() override {
    if (cases == 0) return;
    std::printf("[fault matrix] %sexports: %zu, fault kinds: %zu, cases run: %llu\n", bed_.c_str(), exports.size(),
                kinds.size(), static_cast<unsigned long long>(cases));
  }

  std::set<std::string> exports;
  std::set<std::string> kinds;
  uint64_t cases = 0;

 private:
  std::string bed_;
};

// Registers the totals of this program's matrix with GoogleTest.
inline MatrixTotals& AddMatrixTotals(std::string bed) {
  return *static_cast<MatrixTotals*>(::testing::AddGlobalTestEnvironment(new MatrixTotals(std::move(bed))));
}

// The process's open file descriptors, where the system lists them (Linux);
// elsewhere 0, and the bus's own handle counts stand alone.
inline int OpenDescriptors() {
  int count = 0;
#ifndef _WIN32
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
#endif
  return count;
}

}  // namespace korvane::faults
