// SPDX-License-Identifier: MIT
// The timed transfers allocate nothing over the libusb backend either: every
// allocation of the program is counted while exchanges run on the gadget.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "exports/command_slot.h"
#include "allocation_counter.h"
#include "core/device_table.h"
#include "gadget_process.h"
#include "mx_wire.h"
#include "usb/connection.h"
#include "usb/pipe_transfers.h"
#include "vm_devices.h"

namespace korvane::vm {
namespace {

// One log-count exchange (6 bytes out, 8 back) through slot 0.
void Exchange(const std::vector<uint8_t>& frame) {
  const uint8_t sequence = frame[0];
  std::copy(frame.begin(), frame.end(), Slot0().buffer->request);
  Slot0().buffer->writeLength = static_cast<uint16_t>(frame.size());
  Slot0().buffer->readLength = 134;
  Slot0().buffer->timeoutMs = 4000;
  ASSERT_EQ(SendRequest(Slot0()), frame.size());
  ASSERT_EQ(ReadResponseTimed(Slot0()), 8u);
  EXPECT_EQ(Slot0().buffer->response[0], sequence);
}

TEST(TransfersOnLibusb, AllocateNothingPerExchange) {
  GadgetProcess gadget;
  ASSERT_TRUE(gadget.Start("logger", ProductIdOf("logger")));
  ASSERT_EQ(DeviceIsReady(Library(), Slot0(), JobHold::Free), 4);
  Exchange(sim::MxFrame(1, 0x0F));  // the pipes' transfers are made on first use
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 100; ++i) frames.push_back(sim::MxFrame(static_cast<uint8_t>(i + 2), 0x0F));
  const long before = korvane::testing::allocations.load();
  for (const auto& frame : frames) Exchange(frame);
  EXPECT_EQ(korvane::testing::allocations.load() - before, 0);
  CloseDevice(Slot0(), JobHold::Free);
}

}  // namespace
}  // namespace korvane::vm
