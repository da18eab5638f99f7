// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "mx/can_bus.h"

using korvane::ToByte;

extern "C" {

// Hands the CAN bus calls to the mx layer with the library state and slot 0, and turns each status
// into its byte. The bus parameters and the pointers go on as given. No state is kept here, so the
// result is whatever the mx function decides.
KORVANE_API StatusCode KORVANE_CALL InitBus(uint32_t parameter1, uint32_t parameter2,
                                             uint32_t parameter3, uint32_t parameter4) {
  return ToByte(korvane::mx::OpenCanBus(korvane::Library(), korvane::Slot0(), parameter1, parameter2, parameter3, parameter4));
}

KORVANE_API StatusCode KORVANE_CALL DeInitBus(void) { return ToByte(korvane::mx::CloseCanBus(korvane::Library(), korvane::Slot0())); }

KORVANE_API StatusCode KORVANE_CALL CANTx(CanMessage* message) {
  return ToByte(korvane::mx::SendCanMessage(korvane::Library(), korvane::Slot0(), message));
}

KORVANE_API StatusCode KORVANE_CALL CANRx(uint16_t* count, CanMessage* message) {
  return ToByte(korvane::mx::ReceiveCanMessage(korvane::Library(), korvane::Slot0(), count, message));
}

}  // extern "C"
