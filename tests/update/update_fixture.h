// SPDX-License-Identifier: MIT
// Update jobs on the simulated bus: image and log files in a fresh folder,
// a progress callback that records what it receives (and can act inside
// the worker), helpers for the expected log texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger_bootloader.h"
#include "support/sim_fixture.h"
#include "zent_gateway.h"

namespace korvane::testing {

inline constexpr uint16_t kOtherGatewayProductId = 0x0F14;  // device type 5
inline constexpr int64_t kFixedWallClock = 1767312000;      // 2026-01-02 00:00:00 UTC

// Deterministic image bytes.
std::vector<uint8_t> ImageBytes(std::size_t size);
std::string ReadText(const std::filesystem::path& path);
// `text` followed by spaces up to column 50.
std::string Filled(const std::string& text);
std::string Banner();
// The wire sums, written here from the byte layout.
uint8_t Sum8(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to);
uint16_t Sum16(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t to);

class UpdateFixture : public SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A gateway bootloader of device type 1 (or another type) in slot 0.
  std::shared_ptr<sim::ZentGateway> OpenGateway(bool typeOne = true);
  std::shared_ptr<sim::LoggerBootloader> OpenLogger();

  std::filesystem::path WriteImage(std::size_t size, const std::string& name = "image.bin");
  std::filesystem::path LogPath() const { return folder_ / "update.log"; }
  const std::filesystem::path& Folder() const { return folder_; }

  // Waits until the worker has ended.
  void WaitForJob();

  // The time text the job writes at its start (the virtual clock stands
  // still until the first wait).
  std::string TimeTextNow();

  std::vector<int> Progress();
  // Runs on the worker thread inside every progress call.
  void OnProgress(std::function<void(int)> action);
  // Runs on the worker thread inside the device-list callback.
  void OnDeviceList(std::function<void()> action);

  sim::DeviceId deviceId = 0;

 private:
  std::filesystem::path folder_;
};

}  // namespace korvane::testing
