// SPDX-License-Identifier: MIT
// How tests reach the library state: through the one accessor, slot 0
// picked as the exports pick it.
#pragma once

#include "core/library_state.h"
#include "exports/command_slot.h"

namespace korvane {

// Slot 0's exchange buffer, for tests that look at the bytes of an exchange.
inline ExchangeBuffer& Buffer0() { return *Slot0().buffer; }

}  // namespace korvane
