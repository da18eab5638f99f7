// SPDX-License-Identifier: MIT
// What a caller's path names, before the library reads or replaces it.
#pragma once

#include <cstdint>
#include <cstdio>

namespace korvane {

// True when a download may create its file at `path`: nothing is there yet,
// or a regular file is (it is replaced). A folder, a device or a pipe is
// not, and is left alone: remove() would delete an empty folder on POSIX,
// and writing to a device or a pipe is no download.
bool PathTakesAFile(const char* path);

// The size of an open file when it is a regular file. False for a folder,
// a device, a pipe or a socket, which have no size to send.
bool RegularFileSize(std::FILE* file, uint64_t* size);

}  // namespace korvane
