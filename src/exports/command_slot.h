// SPDX-License-Identifier: MIT
// The exports' way into the library state. Every device command works on
// slot 0: the exports pick it here and hand it down.
#pragma once

#include "core/library_state.h"

namespace korvane {

inline DeviceSlot& Slot0() { return Library().Slot0(); }

}  // namespace korvane
