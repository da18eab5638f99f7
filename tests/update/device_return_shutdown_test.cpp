// SPDX-License-Identifier: MIT
// When the library shuts down (unloaded, or the process exiting) while an
// update worker waits for its device to leave or to come back, the wait
// ends at once, so the worker finishes within the unload's bound.
#include "support/library_access.h"
#include "core/device_table.h"
#include "support/forwarding_platform.h"
#include "support/sim_fixture.h"
#include "update/device_return.h"
#include "usb/connection.h"

namespace korvane::testing {
namespace {

class ShuttingDownPlatform final : public ForwardingPlatform {
 public:
  explicit ShuttingDownPlatform(Platform& bus) : ForwardingPlatform(bus) {}
  bool ShuttingDown() override { return down; }
  bool down = false;
};

StatusCode NeverSent(DeviceSlot& /*slot*/) { return StatusCode::NoAnswer; }

class DeviceReturnAtShutdown : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    InstallPlatform(&platform);
  }
  ShuttingDownPlatform platform{bus};
};

// The device stays on the bus and never restarts: the wait for it to leave
// and the wait for it to return both end at once.
TEST_F(DeviceReturnAtShutdown, ADeviceThatNeverRestartsIsNotWaitedFor) {
  OpenScripted();
  platform.down = true;
  const uint64_t start = bus.NowMs();
  SendAfterRestart(Library(), Slot0(), Slot0().deviceType, NeverSent);
  EXPECT_LT(bus.NowMs() - start, kDeviceReturnRescanMs);
  CloseSlot(Slot0());
}

// Nothing on the bus: the worker gives up at once.
TEST_F(DeviceReturnAtShutdown, AMissingDeviceIsNotWaitedFor) {
  platform.down = true;
  const uint64_t start = bus.NowMs();
  EXPECT_FALSE(SendAfterRestart(Library(), Slot0(), static_cast<uint8_t>(DeviceType::Gateway), NeverSent));
  EXPECT_LT(bus.NowMs() - start, kDeviceReturnRescanMs);
}

// Without the shutdown the wait is the full bound.
TEST_F(DeviceReturnAtShutdown, WithoutItAMissingDeviceIsWaitedForTheWholeBound) {
  const uint64_t start = bus.NowMs();
  EXPECT_FALSE(SendAfterRestart(Library(), Slot0(), static_cast<uint8_t>(DeviceType::Gateway), NeverSent));
  EXPECT_GE(bus.NowMs() - start, kDeviceReturnWaitMs);
}

}  // namespace
}  // namespace korvane::testing
