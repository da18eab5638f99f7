// SPDX-License-Identifier: MIT
// The sequence bytes of requests whose answers the library stopped waiting
// for. Such an answer may still come, late, and would then be read as the
// answer to the next request: an answer carrying one of these bytes is
// known to be stale. The one record sits in the library state.
#pragma once

#include <bitset>
#include <cstdint>

namespace korvane {

class AbandonedAnswers {
 public:
  // The request with this sequence byte went out, or may have, and its
  // answer was not taken.
  void Abandon(uint8_t sequence) { abandoned_.set(sequence); }
  // A new request carries this sequence byte: its answers are awaited again.
  void Await(uint8_t sequence) { abandoned_.reset(sequence); }
  // True when an answer with this sequence byte belongs to an abandoned
  // request; the record forgets it then, since a device answers a request
  // once.
  bool Take(uint8_t sequence);
  // Nothing abandoned, as when the library is loaded.
  void Forget() { abandoned_.reset(); }

 private:
  std::bitset<256> abandoned_;
};

}  // namespace korvane
