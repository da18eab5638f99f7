// SPDX-License-Identifier: MIT
// The faults injected on one transfer, chosen from what the transfer moved
// when nothing went wrong.
#pragma once

#include <string>
#include <vector>

#include "sim_faults.h"

namespace korvane::faults {

struct InjectedFault {
  std::string kind;  // the fault's kind, for the totals
  std::string name;  // kind and its parameter, for the failure message
  sim::Fault fault;
  // The transfer certainly moves nothing to or from the device in time.
  bool breaks;
};

// The faults for one transfer whose fault-free record is `record`.
std::vector<InjectedFault> FaultsFor(const sim::TransferRecord& record);

// The transfer indexes of an endpoint that moved `count` transfers: all of
// them, or for a long operation (a reflash sends over a thousand frames)
// its first two, the middle one and the last one.
std::vector<uint32_t> TransferIndexes(uint32_t count);

// A delay longer than every time-out of the library.
inline constexpr uint32_t kBeyondEveryTimeoutMs = 60000;

}  // namespace korvane::faults
