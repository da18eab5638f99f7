// SPDX-License-Identifier: MIT
// The fault matrix: every export as one row of a table, run against every
// fault the simulated bus can inject on each transfer of its operation.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logger_bootloader.h"
#include "mx_logger.h"
#include "mx_logger_sd_card.h"
#include "sim_platform.h"
#include "zent_gateway.h"

namespace korvane::faults {

// The device a row's export talks to, attached before the call.
enum class Device : uint8_t {
  Logger,            // the Mx logger, opened
  Gateway,           // the Zent gateway (with its bootloader), opened
  LoggerBootloader,  // the logger in its bootloader, opened
  Unopened,          // the Mx logger attached, not opened: the export opens it
};

// The attached device's model, for a row to prepare or inspect.
struct Models {
  std::shared_ptr<sim::MxLogger> logger;
  std::shared_ptr<sim::ZentGateway> gateway;
  std::shared_ptr<sim::LoggerBootloader> loggerBootloader;
  sim::DeviceId device = 0;
};

struct CallContext {
  sim::SimPlatform& bus;
  Models& models;
  std::filesystem::path folder;  // an empty folder of this case
  // The injected fault certainly broke the call's first exchange (its
  // request was not written, or nothing of its answer was read).
  bool firstExchangeBroken = false;
  // The fault sits on the last transfer of its endpoint.
  bool faultOnLastTransfer = false;
  // The fault changes bytes of an answer (a cut answer is not altered: it
  // can be told from a whole one).
  bool answerAltered = false;
  // The fault cuts an answer short: the rest of it is lost.
  bool answerCut = false;
};

struct Outcome {
  Outcome() = default;
  Outcome(int value) : result(value) {}  // NOLINT: a result alone
  Outcome(int value, bool kept) : result(value), outputsKept(kept) {}
  int result = -1;
  // The caller's outputs are as they were before the call, as far as the
  // export promises that for this result (the row applies its exceptions).
  bool outputsKept = true;
  // The files the call must leave alone for this result are as they were;
  // and a file it completed is whole.
  bool filesSound = true;
  std::string detail;  // what was wrong, for the failure message
};

struct ExportRow {
  const char* name = "";
  Device device = Device::Logger;
  // Result of a fault-free call.
  int success = 0;
  // Every result the documentation allows when the device misbehaves.
  std::vector<int> results = {};
  // Result when no device is open.
  int noDevice = 7;
  // The device's status byte may come back unchanged as the result.
  bool statusPassThrough = false;
  // The longest documented wait that one fault can add to the call.
  uint32_t maxWaitMs = 0;
  // Waits the call makes even when nothing goes wrong.
  uint32_t fixedWaitMs = 0;
  // The call writes outputs on success (checked on the fault-free run).
  bool hasOutputs = false;
  // Every transfer counts (one exchange, or a transfer that stops at its
  // first failure): a fault that breaks a transfer must give a failure.
  bool everyTransferCounts = false;
  // A read that succeeded with no bytes is an answer (an acknowledgement
  // whose content is not examined), so an empty answer breaks nothing.
  bool emptyReadCounts = false;
  // No device I/O: only the discovery faults apply.
  bool discoveryOnly = false;
  // Fault-free device state the call needs (runs before the fault is set).
  std::function<void(CallContext&)> prepare = {};
  std::function<Outcome(CallContext&)> call = {};
};

const std::vector<ExportRow>& ExportTable();

// Sentinel-filled output variables of one call: Kept() tells whether every
// one still holds its sentinel bytes.
class Outputs {
 public:
  template <class... T>
  explicit Outputs(T&... values) {
    (Add(&values, sizeof values), ...);
  }
  bool Kept() const;
  Outcome Result(int result) const;
  static constexpr uint8_t kSentinel = 0xA5;

 private:
  void Add(void* place, std::size_t size);
  std::vector<std::pair<uint8_t*, std::size_t>> places_;
};

// Files of a case.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);
// A log read back the way it was written: a platform that translates line
// ends gives back the text the library wrote.
std::vector<uint8_t> ReadLog(const std::filesystem::path& path);
std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed);
// What a file holds before a call that must not touch it.
inline const std::vector<uint8_t> kUntouchedFile{'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'};

}  // namespace korvane::faults
