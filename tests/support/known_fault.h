// SPDX-License-Identifier: MIT
// Cases that the library fails today on real pipes, for a fault whose fix is
// under way: each names the fault, and the test skips with that text, so the
// suite stays green while the case stays visibly expected to fail. With
// KORVANE_RUN_KNOWN_FAULTS=1 in the environment they run, to show the failure.
// The fix removes the mark together with the fault.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace korvane::testing {

inline bool RunKnownFaults() {
  const char* run = std::getenv("KORVANE_RUN_KNOWN_FAULTS");
  return run != nullptr && std::strcmp(run, "1") == 0;
}

}  // namespace korvane::testing

// In a test body: skips with `fault` (a text, or nullptr for none).
#define KORVANE_SKIP_IF_KNOWN_FAULT(fault)                                      \
  do {                                                                          \
    const char* korvaneKnownFault = (fault);                                    \
    if (korvaneKnownFault != nullptr && !::korvane::testing::RunKnownFaults()) { \
      GTEST_SKIP() << "known fault: " << korvaneKnownFault;                     \
    }                                                                           \
  } while (false)
