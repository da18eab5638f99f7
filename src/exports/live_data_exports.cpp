// SPDX-License-Identifier: MIT
#include "exports/command_slot.h"
#include "korvane.h"
#include "mx/live_data.h"

using korvane::ToByte;

extern "C" {

// Offers the live data calls under two names each. Both names of a pair make the same call on
// their own, so a change to one needs the same change in the other. Start and stop pass the
// library state, slot 0 and the selector, while the fetch needs the slot alone and ignores its
// first argument.
KORVANE_API StatusCode KORVANE_CALL MxUSBStartLiveData(uint8_t selector) {
  return ToByte(korvane::mx::StartLiveStream(korvane::Library(), korvane::Slot0(), selector));
}

KORVANE_API StatusCode KORVANE_CALL InitLiveData(uint8_t selector) {
  return ToByte(korvane::mx::StartLiveStream(korvane::Library(), korvane::Slot0(), selector));
}

KORVANE_API StatusCode KORVANE_CALL MxUSBStopLiveData(uint8_t selector) {
  return ToByte(korvane::mx::StopLiveStream(korvane::Library(), korvane::Slot0(), selector));
}

KORVANE_API StatusCode KORVANE_CALL StopLiveData(uint8_t selector) {
  return ToByte(korvane::mx::StopLiveStream(korvane::Library(), korvane::Slot0(), selector));
}

KORVANE_API StatusCode KORVANE_CALL MxUSBGetLiveData(uint8_t /*reserved*/, uint8_t* block) {
  return ToByte(korvane::mx::FetchLiveBlock(korvane::Slot0(), block));
}

KORVANE_API StatusCode KORVANE_CALL GetLiveData(uint8_t /*reserved*/, uint8_t* block) {
  return ToByte(korvane::mx::FetchLiveBlock(korvane::Slot0(), block));
}

}  // extern "C"
