// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "zent/zent_commands.h"

namespace korvane {

namespace {

// The version sits 16 bytes before the end of the image's first 16 KiB and
// its build part 8 bytes before the end of a 512 KiB image.
constexpr long kVersionOffset = 16368;
constexpr long kBuildOffset = 524280;
constexpr size_t kPieceSize = 6;
constexpr size_t kClearedBytes = 10;
constexpr int kSeparatorIndex = 5;
constexpr int kBuildIndex = 6;

// Up to six bytes at `offset`; what the file does not hold reads as zero.
size_t ReadPiece(std::FILE* file, long offset, char (&piece)[kPieceSize]) {
  std::memset(piece, 0, sizeof piece);
  if (std::fseek(file, offset, SEEK_SET) != 0) return 0;
  return std::fread(piece, 1, sizeof piece, file);
}

}  // namespace

uint8_t ReadImageVersionText(const char* path, char* versionText) {
  if (path == nullptr) return 0;
  // Read only: the image is never changed, and a read-only image must still
  // report its version.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  std::memset(versionText, 0, kClearedBytes);
  char piece[kPieceSize];
  if (ReadPiece(file, kVersionOffset, piece) == 0) {
    std::fclose(file);
    return 0;
  }
  std::memcpy(versionText, piece, kPieceSize);
  versionText[kSeparatorIndex] = '_';
  if (ReadPiece(file, kBuildOffset, piece) != 0) {
    std::memcpy(versionText + kBuildIndex, piece, kPieceSize);
    versionText[12] = '\0';
    versionText[13] = '\0';
  }
  std::fclose(file);
  return 1;
}

}  // namespace korvane
