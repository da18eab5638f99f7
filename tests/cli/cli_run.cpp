// SPDX-License-Identifier: MIT
#include "cli_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <vector>

#include "run.h"

namespace korvane::testing {

namespace {

// The environment the simulated library reads when it is loaded.
void PrepareEnvironment() {
  // The initializer of this static runs once per process, so repeated calls do not set the
  // variables again. Both functions below call this first, before anything that may load the
  // library and read them.
  static const bool prepared = [] {
    setenv("KORVANE_LIBRARY", KORVANE_SIM_LIBRARY_PATH, 1);
    setenv("KORVANE_SIM_CLOCK", "virtual", 1);
    return true;
  }();
  (void)prepared;
}

class Capture {
 public:
  // The string streams are declared ahead of the saved pointers and so are built first, which lets
  // their buffers be installed here while the old ones are kept for the destructor.
  Capture() : out_(std::cout.rdbuf(outText_.rdbuf())), err_(std::cerr.rdbuf(errText_.rdbuf())) {}
  ~Capture() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  std::string Out() const { return outText_.str(); }
  std::string Err() const { return errText_.str(); }

 private:
  std::ostringstream outText_, errText_;
  std::streambuf* out_;
  std::streambuf* err_;
};

}  // namespace

CommandResult RunKorvane(const std::vector<std::string>& arguments) {
  PrepareEnvironment();
  std::vector<std::string> texts{"korvane"};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers are taken only after texts has its final size, since growing the vector could
  // move the strings.
  for (std::string& text : texts) argv.push_back(text.data());
  CommandResult result;
  Capture capture;
  result.exitCode = cli::Run(static_cast<int>(argv.size()), argv.data());
  result.out = capture.Out();
  result.err = capture.Err();
  return result;
}

const cli::LibraryApi& SimulatedLibrary() {
  PrepareEnvironment();
  static const cli::LibraryApi api = [] {
    cli::LibraryApi loaded;
    std::string error;
    EXPECT_TRUE(cli::LoadLibraryApi("logger", true, &loaded, &error)) << error;
    return loaded;
  }();
  return api;
}

}  // namespace korvane::testing
