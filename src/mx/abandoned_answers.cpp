// SPDX-License-Identifier: MIT
#include "mx/abandoned_answers.h"

#include <bitset>

namespace korvane {

namespace {
// Used by one command at a time, like the sequence counter itself.
std::bitset<256> abandoned;
}  // namespace

void AbandonAnswer(uint8_t sequence) { abandoned.set(sequence); }

void AwaitAnswer(uint8_t sequence) { abandoned.reset(sequence); }

void ForgetAbandonedAnswers() { abandoned.reset(); }

bool TakeAbandonedAnswer(uint8_t sequence) {
  if (!abandoned.test(sequence)) return false;
  abandoned.reset(sequence);
  return true;
}

}  // namespace korvane
