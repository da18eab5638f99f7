// SPDX-License-Identifier: MIT
#include "reprogram/image_file.h"

#include <cstdio>
#include <cstring>

namespace korvane {

bool ReadImageFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  if (path == nullptr) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;

  bool ok = false;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0 && static_cast<unsigned long>(size) <= capacity && std::fseek(file, 0, SEEK_SET) == 0) {
      const auto count = static_cast<std::size_t>(size);
      // A file that shrank meanwhile, or a read error, leaves a short read.
      ok = std::fread(buffer, 1, count, file) == count;
      if (ok) {
        // The rest of the buffer reads as zeros, as if cleared beforehand.
        std::memset(buffer + count, 0, capacity - count);
        *length = static_cast<uint32_t>(count);
      }
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace korvane
