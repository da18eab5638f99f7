// SPDX-License-Identifier: MIT
// A test with the simulated logger open in slot 0, and the commands of the
// family as a table: how each is called, what it sends and how it fails.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "support/library_access.h"
#include "mx_logger.h"
#include "support/sim_fixture.h"

namespace korvane::testing {

class MxFixture : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    logger = std::make_shared<sim::MxLogger>();
    loggerId = Attach(kLoggerProductId, logger);
    OpenSlot0();
  }

  // The exchange areas are process-wide: leave them as a fresh load has them.
  void TearDown() override {
    ClearExchangeAreas(Buffer0());
    SimFixture::TearDown();
  }

  // The last frame the logger received on its request endpoint.
  std::vector<uint8_t> LastRequest() {
    const auto writes = bus.Writes(0x02);
    return writes.empty() ? std::vector<uint8_t>{} : writes.back();
  }

  std::shared_ptr<sim::MxLogger> logger;
  sim::DeviceId loggerId = 0;
};

// Where a command writes its outputs: 1,024 bytes the test fills with a
// sentinel first.
inline constexpr uint8_t kSentinel = 0xA5;
struct Outputs {
  alignas(8) uint8_t bytes[1024];
};

// What the command checks in the answer before it takes anything from it.
enum class AnswerCheck : uint8_t { None, SequenceEcho, CommandEcho };

struct MxCase {
  const char* name;
  void (*prepare)(sim::MxLogger& logger);  // may be null
  uint8_t (*call)(Outputs& out);
  uint8_t code;
  AnswerCheck check;
  std::vector<uint8_t> payload;  // request bytes 5 to L-2
  uint32_t silentWaitMs;         // how long a silent answer is waited for
  bool readsWhenSendFails;
  uint8_t oneByteAnswerResult;    // the result when the answer is 1 byte long
  bool outputsUntouchedOnFailure;  // false: the command writes before it reads
};

inline void PrintTo(const MxCase& c, std::ostream* os) { *os << c.name; }

// Every command of identity, clock and settings, CAN bus and live data.
const std::vector<MxCase>& MxCases();

}  // namespace korvane::testing
