// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvane.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Reads a version text out of firmware image files written at chosen lengths, to pin what happens
// when the file ends before, inside or after each of two fields. The build field is the last 8
// bytes of a 524,288-byte image. The text buffer is filled with 0x7E before each test, so the
// bytes the call wrote can be told from those it left alone.
constexpr size_t kVersionOffset = 16368;
constexpr size_t kBuildOffset = 524280;

class ImageVersionTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fs::path(::testing::TempDir()) /
           (std::string("image_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
    std::memset(text, 0x7E, sizeof text);
  }
  void TearDown() override {
    // A test that wrote no image has nothing to remove, and permissions() would throw on a missing
    // path. Write access is given back because one test leaves its image read-only.
    if (fs::exists(path)) {
      fs::permissions(path, fs::perms::owner_all);
      fs::remove(path);
    }
  }

  // An image of `size` bytes with "V1.23#" at the version offset and
  // "B00042!!" at the build offset, as far as the image reaches.
  void WriteImage(size_t size) {
    // The filler is not zero, so zeros in the result come from the call and not from the image.
    std::vector<char> image(size, '\x55');
    const std::string version = "V1.23#";
    const std::string build = "B00042!!";
    for (size_t i = 0; i < version.size() && kVersionOffset + i < size; ++i) image[kVersionOffset + i] = version[i];
    for (size_t i = 0; i < build.size() && kBuildOffset + i < size; ++i) image[kBuildOffset + i] = build[i];
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  }

  uint8_t Read() { return ::GetFileNameFirmwareVersion(path.string().c_str(), text); }

  fs::path path;
  char text[14];
};

// Bytes 0 to 4 are the version, byte 5 the separator where the image has '#', bytes 6 to 11 the
// build without its "!!", and two zeros end the text.
TEST_F(ImageVersionTextTest, FullImageGivesVersionAndBuild) {
  WriteImage(524288);
  ASSERT_EQ(Read(), 1);
  EXPECT_EQ(std::string(text, 14), std::string("V1.23_B00042\0\0", 14));
}

TEST_F(ImageVersionTextTest, ImageWithoutBuildEndsAfterTheSeparator) {
  WriteImage(100000);
  ASSERT_EQ(Read(), 1);
  EXPECT_STREQ(text, "V1.23_");
  EXPECT_EQ(std::string(text + 6, 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(text + 10, 4), std::string(4, '\x7E')) << "bytes 10 to 13 are left alone";
}

// Two bytes of the field exist. The call still reports success, and the text ends after them.
TEST_F(ImageVersionTextTest, VersionCutByTheEndOfTheFileReadsAsZero) {
  WriteImage(kVersionOffset + 2);
  ASSERT_EQ(Read(), 1);
  EXPECT_STREQ(text, "V1");
}

TEST_F(ImageVersionTextTest, BuildCutByTheEndOfTheFileReadsAsZero) {
  WriteImage(kBuildOffset + 3);
  ASSERT_EQ(Read(), 1);
  EXPECT_EQ(std::string(text, 14), std::string("V1.23_B00\0\0\0\0\0", 14));
}

// The file ends exactly where the version would start. The first ten bytes are cleared here,
// whereas a file that cannot be opened leaves the text as it was.
TEST_F(ImageVersionTextTest, TooShortFileGivesNoVersion) {
  WriteImage(kVersionOffset);
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(std::string(text, 10), std::string(10, '\0'));
}

TEST_F(ImageVersionTextTest, MissingFileGivesNoVersionAndLeavesTheText) {
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(std::string(text, 14), std::string(14, '\x7E'));
  EXPECT_EQ(::GetFileNameFirmwareVersion(nullptr, text), 0);
  EXPECT_EQ(std::string(text, 14), std::string(14, '\x7E'));
}

// The unchanged write time catches a modification even for a user whom the file mode does not
// stop, such as root.
TEST_F(ImageVersionTextTest, ReadOnlyImageStillGivesItsVersion) {
  WriteImage(524288);
  ASSERT_EQ(::chmod(path.string().c_str(), 0444), 0);
  const auto before = fs::last_write_time(path);
  ASSERT_EQ(Read(), 1);
  EXPECT_EQ(std::string(text, 13), std::string("V1.23_B00042\0", 13));
  EXPECT_EQ(fs::last_write_time(path), before);
}

}  // namespace
}  // namespace korvane
