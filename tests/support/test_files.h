// SPDX-License-Identifier: MIT
// A scratch file name of the running test: suite and test name are part of
// it, so tests run in parallel processes never share a file.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace korvane::testing {

inline std::string TestFilePath(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string file = std::string("korvane_") + test->test_suite_name() + "_" + test->name() + "_" + name;
  for (char& c : file) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  }
  return ::testing::TempDir() + file;
}

}  // namespace korvane::testing
