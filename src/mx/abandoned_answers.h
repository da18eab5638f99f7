// SPDX-License-Identifier: MIT
// The sequence bytes of requests whose answers the library stopped waiting
// for. Such an answer may still come, late, and would then be read as the
// answer to the next request: an answer carrying one of these bytes is
// known to be stale.
#pragma once

#include <cstdint>

namespace korvane {

// The request with this sequence byte went out, or may have, and its
// answer was not taken.
void AbandonAnswer(uint8_t sequence);
// A new request carries this sequence byte: its answers are awaited again.
void AwaitAnswer(uint8_t sequence);
// True when an answer with this sequence byte belongs to an abandoned
// request; the record forgets it then, since a device answers a request
// once.
bool TakeAbandonedAnswer(uint8_t sequence);
// Nothing abandoned, as when the library is loaded.
void ForgetAbandonedAnswers();

}  // namespace korvane
