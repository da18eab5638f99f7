// SPDX-License-Identifier: MIT
#include "core/file_kind.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace korvane {

// Asks the file system what a path or an open file is, so that anything but a regular file can be
// turned away. A status query that fails for a reason other than a missing file gives neither
// accepted type, so the path is refused.
bool PathTakesAFile(const char* path) {
  try {
    std::error_code error;
    const std::filesystem::file_type type = std::filesystem::status(path, error).type();
    return type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular;
  } catch (...) {
    return false;  // no exception may leave the library: the path is not written
  }
}

bool RegularFileSize(std::FILE* file, uint64_t* size) {
#ifdef _WIN32
  // The 64-bit record keeps sizes of 2 GB and more whole.
  struct _stat64 status {};
  if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return false;
#else
  struct stat status {};
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return false;
#endif
  *size = static_cast<uint64_t>(status.st_size);
  return true;
}

}  // namespace korvane
