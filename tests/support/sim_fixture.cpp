// SPDX-License-Identifier: MIT
#include "support/library_access.h"
#include "support/sim_fixture.h"

#include "usb/connection.h"

namespace korvane::testing {

// Clears the records once the open succeeds, so a test reads only the traffic that follows it.
void SimFixture::OpenSlot0() {
  ASSERT_NE(DeviceIsReady(Library(), Slot0(), JobHold::Free), 0) << "the simulated device did not open";
  bus.ClearRecords();
}

}  // namespace korvane::testing
