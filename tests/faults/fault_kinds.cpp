// SPDX-License-Identifier: MIT
#include "faults/fault_kinds.h"

#include <set>

namespace korvane::faults {

namespace {

using sim::Fault;
using sim::FaultKind;

constexpr uint8_t kDataEndpoint = 0x83;

// Takes `name` by value so that a built string can be moved into the result. `kind` stays separate
// because several faults share one kind: both delays count under "Delay" while their names tell
// them apart.
InjectedFault Make(const char* kind, std::string name, Fault fault, bool breaks) {
  return InjectedFault{kind, std::move(name), fault, breaks};
}

}  // namespace

// Builds the list in a fixed order: faults that suit any transfer, then short ones sized from what
// moved, then the longer and rewritten answers that only reads can have.
std::vector<InjectedFault> FaultsFor(const sim::TransferRecord& record) {
  const bool in = record.kind == sim::RecordKind::Read;
  std::vector<InjectedFault> faults{
      Make("StartFailsDeviceGone", "StartFailsDeviceGone", Fault{FaultKind::StartFailsDeviceGone}, true),
      Make("StartFailsBadBuffer", "StartFailsBadBuffer", Fault{FaultKind::StartFailsBadBuffer}, true),
      Make("StartFailsOther", "StartFailsOther", Fault{FaultKind::StartFailsOther}, true),
      Make("NeverCompletes", "NeverCompletes", Fault{FaultKind::NeverCompletes}, true),
      Make("Delay", "Delay 10 ms", Fault{FaultKind::Delay, 10}, false),
      Make("Delay", "Delay beyond every time-out", Fault{FaultKind::Delay, kBeyondEveryTimeoutMs}, false),
      Make("LandsAtAbort", "LandsAtAbort", Fault{FaultKind::LandsAtAbort}, false),
      Make("Unplug", "Unplug at the start", Fault{FaultKind::Unplug, 0}, true),
      Make("Unplug", "Unplug after 1 ms", Fault{FaultKind::Unplug, 1}, true),
      Make("CompletesAtOnce", "CompletesAtOnce", Fault{FaultKind::CompletesAtOnce}, false),
      Make("FailsOnCompletion", "FailsOnCompletion", Fault{FaultKind::FailsOnCompletion}, true),
      Make("Stall", "Stall", Fault{FaultKind::Stall}, true),
      Make("StallThenUnplug", "StallThenUnplug", Fault{FaultKind::StallThenUnplug}, true),
      Make("AbortFails", "AbortFails", Fault{FaultKind::AbortFails}, true),
  };
  // What the transfer moved: an answer's bytes, or the request's length.
  const auto moved = static_cast<uint32_t>(in ? record.bytes.size() : record.requested);
  // The set drops duplicates that small transfers produce: 64 bytes give 0, 1, 32 and 63, while 2
  // bytes give just 0 and 1. The conditional keeps `moved - 1` from wrapping when nothing moved.
  std::set<uint32_t> lengths{0, 1, moved / 2, moved > 0 ? moved - 1 : 0};
  for (uint32_t length : lengths) {
    // A cut must leave less than what moved, so a 1-byte transfer keeps only length 0. The test is
    // waived when nothing moved, as no length could pass it.
    if (length >= moved && moved != 0) continue;
    Fault fault{FaultKind::Short};
    fault.length = length;
    // Only a cut to 0 bytes counts as breaking, since any other length still lets some bytes
    // through.
    faults.push_back(Make("Short", "Short to " + std::to_string(length) + " bytes", fault, length == 0));
  }
  // An answer longer than its frame (on the data pipe every byte is stream
  // data, so there is no such thing).
  if (in && record.endpoint != kDataEndpoint) {
    for (uint32_t extra : {1u, 64u, 600u}) {
      Fault fault{FaultKind::Longer};
      fault.length = extra;
      faults.push_back(Make("Longer", "Longer by " + std::to_string(extra) + " bytes", fault, false));
    }
  }
  // Limited to reads, where `moved` is the size of `record.bytes`, so the offset check below also
  // bounds the indexing.
  if (in && moved > 0) {
    std::set<uint32_t> offsets{0, 1, 2, 3, 4, 5, 6, moved - 1};
    for (uint32_t offset : offsets) {
      // A 3-byte answer keeps offsets 0, 1 and 2; a 64-byte one keeps 0 to 6 and 63.
      if (offset >= moved) continue;
      Fault fault{FaultKind::Rewrite};
      fault.offset = offset;
      // Flipping every bit guarantees a value that differs from the recorded one: 0x5A becomes
      // 0xA5, shown as 165 in the name.
      fault.value = static_cast<uint8_t>(record.bytes[offset] ^ 0xFF);
      faults.push_back(Make("Rewrite", "Rewrite byte " + std::to_string(offset) + " to " +
                                           std::to_string(fault.value),
                            fault, false));
    }
  }
  return faults;
}

std::vector<uint32_t> TransferIndexes(uint32_t count) {
  if (count <= 8) {
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < count; ++i) all.push_back(i);
    return all;
  }
  // More than 8 transfers remain here, so the four indexes are distinct and `count - 1` can't
  // wrap. The set yields them in ascending order: 1000 gives 0, 1, 500 and 999.
  const std::set<uint32_t> chosen{0, 1, count / 2, count - 1};
  return {chosen.begin(), chosen.end()};
}

}  // namespace korvane::faults
