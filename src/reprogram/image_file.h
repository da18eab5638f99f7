// SPDX-License-Identifier: MIT
// Reads a whole firmware or configuration file into a buffer of the library.
#pragma once

#include <cstdint>

namespace korvane {

// Reads the file at `path` into `buffer`, zeros in the rest of its
// `capacity` bytes, and sets `*length` to the file's length. False, with
// nothing worth sending in the buffer, when the file cannot be opened or
// read, is empty or is longer than `capacity`.
bool ReadImageFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length);

}  // namespace korvane
