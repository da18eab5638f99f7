// SPDX-License-Identifier: MIT
// Paths that name something other than a regular file, for the operations
// that must refuse to write there and leave it as it was.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/case_names.h"

namespace korvane::testing {

enum class NonFileKind { EmptyFolder, Fifo };

struct NonFileCase {
  const char* name;
  NonFileKind kind;
};
inline void PrintTo(const NonFileCase& row, std::ostream* out) { *out << row.name; }

inline std::vector<NonFileCase> NonFileCases() {
  std::vector<NonFileCase> cases{{.name = "EmptyFolder", .kind = NonFileKind::EmptyFolder}};
#ifndef _WIN32
  cases.push_back({.name = "Fifo", .kind = NonFileKind::Fifo});
#endif
  return cases;
}

// Puts a fresh one of `kind` at `path`; false when that failed.
inline bool MakeNonFile(const std::string& path, NonFileKind kind) {
  std::filesystem::remove_all(path);
  if (kind == NonFileKind::EmptyFolder) return std::filesystem::create_directory(path);
#ifndef _WIN32
  return mkfifo(path.c_str(), 0600) == 0;
#else
  return false;
#endif
}

// `path` still holds what MakeNonFile put there.
inline bool NonFileKept(const std::string& path, NonFileKind kind) {
  const auto status = std::filesystem::symlink_status(path);
  if (kind == NonFileKind::EmptyFolder) {
    return std::filesystem::is_directory(status) && std::filesystem::is_empty(path);
  }
  return std::filesystem::is_fifo(status);
}

}  // namespace korvane::testing
