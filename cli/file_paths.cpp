// SPDX-License-Identifier: MIT
#include "file_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <stdlib.h>
#endif

#include "output.h"

namespace korvane::cli {

namespace fs = std::filesystem;

namespace {

// Checks input and output paths before they are used, and lets output meant for stdout go through
// a temporary file. The two checks return a message, or an empty string when the path will do. For
// stdout, OutputFile makes a private folder, CopyToStdout sends the finished file on, and the
// destructor removes the folder.
std::string Reason(int error) { return std::generic_category().message(error); }

// A new folder only this run uses: mkdtemp where there is one, else a
// random name that must not exist yet.
std::string PrivateFolder(std::string* problem) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) {
    *problem = "no folder for temporary files: " + error.message();
    return "";
  }
#ifndef _WIN32
  std::string pattern = (base / "korvane-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself and creates the folder with access for its owner
  // only.
  if (mkdtemp(pattern.data()) == nullptr) {
    *problem = "cannot create a folder in " + base.string() + ": " + Reason(errno);
    return "";
  }
  return pattern;
#else
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path folder = base / ("korvane-" + std::to_string(random()));
    // A name already taken returns false without an error, so the loop draws another, up to 16
    // times.
    if (fs::create_directory(folder, error)) return folder.string();
  }
  *problem = "cannot create a folder in " + base.string() + (error ? ": " + error.message() : "");
  return "";
#endif
}

}  // namespace

std::string InputFileProblem(const std::string& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return path + " is a directory";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot read " + path + ": " + Reason(errno);
  std::fclose(file);
  // FileSize also gives 0 when the size cannot be read.
  if (FileSize(path) == 0) return path + " is empty";
  return "";
}

std::string OutputFileProblem(const std::string& path) {
  std::error_code error;
  if (fs::is_directory(path, error)) return "cannot write " + path + ": it is a directory";
  const bool existed = fs::exists(path, error);
  // Appending changes nothing in a file that is there.
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return "cannot write " + path + ": " + Reason(errno);
  std::fclose(file);
  // Opening for append creates a missing file, so the test removes what it made.
  if (!existed) fs::remove(path, error);
  return "";
}

uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// path_ is copied from given_, not from the moved parameter, so given_ must be declared before
// path_ in the class.
OutputFile::OutputFile(std::string given) : given_(std::move(given)), path_(given_) {
  if (!ToStdout()) return;
  folder_ = PrivateFolder(&problem_);
  // When no folder could be made, path_ stays empty and problem_ holds the reason.
  path_ = folder_.empty() ? "" : (fs::path(folder_) / "output.bin").string();
}

OutputFile::~OutputFile() {
  // Only a temporary folder is removed; a file the user named stays.
  if (folder_.empty()) return;
  std::error_code error;
  fs::remove_all(folder_, error);
}

void OutputFile::CopyToStdout() const {
  if (!ToStdout() || path_.empty()) return;
  std::ifstream file(path_, std::ios::binary);
  SetBinaryStdout();
  char buffer[65536];
  // The last read usually falls short and fails, yet its bytes still count: 100000 bytes are
  // written as 65536 and then 34464.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    std::cout.write(buffer, file.gcount());
  }
  std::cout.flush();
}

}  // namespace korvane::cli
