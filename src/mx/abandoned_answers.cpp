// SPDX-License-Identifier: MIT
#include "mx/abandoned_answers.h"

namespace korvane {

// Tests and clears a sequence byte's mark in one call, so asking twice gives true once.
bool AbandonedAnswers::Take(uint8_t sequence) {
  if (!abandoned_.test(sequence)) return false;
  abandoned_.reset(sequence);
  return true;
}

}  // namespace korvane
