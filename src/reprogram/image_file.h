// Reads a whole firmware or configuration file into a buffer of the library.
#pragma once

#include <cstdint>

namespace korvane {

// Clears the `capacity` bytes of `buffer`, then reads the file at `path`
// into it and sets `*length` to the file's length. False, with nothing
// worth sending in the buffer, when the file cannot be opened or read, is
// empty or is longer than `capacity`.
bool ReadImageFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* length);

}  // namespace korvane
