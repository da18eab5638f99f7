// SPDX-License-Identifier: MIT
// The extension's transfer progress callback: one report per acknowledged
// block of a reflash or a configuration transfer, none past a failure.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "korvane.h"
#include "reprogram_fixture.h"

namespace korvane::testing {
namespace {

std::vector<std::pair<uint32_t, uint32_t>> reports;

void KORVANE_CALL OnTransferProgress(uint32_t done, uint32_t total) { reports.emplace_back(done, total); }

class TransferProgress : public ReprogramFixture {
 protected:
  void SetUp() override {
    ReprogramFixture::SetUp();
    reports.clear();
    KorvaneTransferProgressCallBack(OnTransferProgress);
  }
  void TearDown() override {
    KorvaneTransferProgressCallBack(nullptr);
    ReprogramFixture::TearDown();
  }
};

TEST_F(TransferProgress, ReflashReportsEveryBlockOfTheWholeImage) {
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("progress.bin", Pattern(2000));

  ASSERT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);

  // The image is padded to 524,288 bytes: 1,069 blocks of 490 and the
  // last 478.
  ASSERT_EQ(reports.size(), 1070u);
  EXPECT_EQ(reports.front(), std::make_pair(490u, kImageSize));
  EXPECT_EQ(reports[1], std::make_pair(980u, kImageSize));
  EXPECT_EQ(reports.back(), std::make_pair(kImageSize, kImageSize));
}

TEST_F(TransferProgress, ConfigurationReportsUpToItsSize) {
  OpenLogger(kFullSpeed);
  const std::string path = WriteFile("progress-config.bin", Pattern(100));
  uint16_t result = 0;

  ASSERT_EQ(MxReconfigureFile(path.c_str(), &result), KORVANE_SUCCESS);

  // Blocks of 42 on a full-speed link, and the last 16.
  EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{42, 100}, {84, 100}, {100, 100}}));
}

TEST_F(TransferProgress, StopsAtTheLastAcknowledgedBlock) {
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("progress-fail.bin", Pattern(5000));
  // Frame 4 is the fourth block: three were acknowledged.
  bus.InjectFault(kIn, 4, sim::Fault{sim::FaultKind::StartFailsOther});

  EXPECT_EQ(MxReflashFile(path.c_str(), 0), 1);

  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back(), std::make_pair(1470u, kImageSize));
}

TEST_F(TransferProgress, RemovedCallbackGetsNothing) {
  KorvaneTransferProgressCallBack(nullptr);
  OpenLogger(kHighSpeed);
  const std::string path = WriteFile("progress-none.bin", Pattern(600));

  ASSERT_EQ(MxReflashFile(path.c_str(), 0), KORVANE_SUCCESS);

  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace korvane::testing
