// SPDX-License-Identifier: MIT
#include "update/gateway_configuration.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/trace.h"
#include "core/library_state.h"
#include "update/log_line.h"
#include "update/reprogramming_log.h"
#include "platform/platform.h"
#include "zent/zent_exchanges.h"
#include "zent/zent_request_builders.h"

namespace korvane {

namespace {

// Sends a configuration image to a gateway as one prepare request with the size, then the data
// blocks in order, waiting for the status of each before the next. The first failure ends the
// transfer and decides the returned status. A log is kept alongside: when its name cannot be built
// or the file cannot be opened, the log calls get a null file and do nothing, and the transfer
// runs the same.
constexpr const char* kLogFolder = "logs";
constexpr const char* kLogFile = "Configuration.log";
// Goes into the log line of a failed full block: 16,378 data bytes and the 6 other bytes of the
// request.
constexpr int32_t kFullBlockRequestLength = 16384;

StatusCode SendBlock(DeviceSlot& slot, const uint8_t* data, uint32_t count) {
  BuildConfigurationBlockRequest(slot, {data, count});
  return LongFormStatusExchange(slot);
}

}  // namespace

bool ConfigurationLogName(char (&name)[kConfigurationLogNameSize]) {
  Platform& platform = CurrentPlatform();
  const char separator = platform.PathSeparator();
  std::string executable;
  try {
    executable = platform.ExecutablePath();
  } catch (...) {
    return false;  // no exception may leave the library: the transfer runs unlogged
  }
  const std::size_t cut = executable.rfind(separator);
  // The separator stays with the folder: "/opt/app/host" gives 9 characters, and 31 with the log's
  // folder and name. A path without a separator gives a name relative to the current directory.
  const std::size_t folderLength = cut == std::string::npos ? 0 : cut + 1;
  const std::size_t length = folderLength + std::strlen(kLogFolder) + 1 + std::strlen(kLogFile);
  name[0] = '\0';
  // A length equal to the array size is refused too, as the terminator needs a byte; the name is
  // already empty by then.
  if (length >= kConfigurationLogNameSize) return false;
  std::memcpy(name, executable.data(), folderLength);
  std::snprintf(name + folderLength, kConfigurationLogNameSize - folderLength, "%s%c%s", kLogFolder, separator,
                kLogFile);
  return true;
}

StatusCode SendGatewayConfiguration(const UpdateJob& job, DeviceSlot& slot, uint32_t size, const uint8_t* data) {
  constexpr char kWhere[] = "gateway configuration";
  char logName[kConfigurationLogNameSize];
  const bool named = ConfigurationLogName(logName);
  if (job.Held()) return TraceFailure(kWhere, StatusCode::JobHeld, "a firmware update job holds the device");
  const uint32_t fullBlocks = size / kConfigurationBlockPayload;
  // 40,000 bytes make 2 full blocks and a last one of 7,244.
  const uint32_t lastBlock = size % kConfigurationBlockPayload;
  if (fullBlocks > kMaxConfigurationFullBlocks) {
    return TraceFailure(kWhere, StatusCode::NoAnswer, "the configuration is too long; nothing was sent");
  }

  // Without the "logs" folder the transfer runs unlogged.
  std::FILE* log = named ? std::fopen(logName, "a+t") : nullptr;
  if (log != nullptr) {
    WriteLogBanner(log);
    LogLine start;
    start.Text("Korvane Gateway re-configuration started at ");
    AppendTimeText(start);
    start.WriteTo(log);
  }
  // Left open until the preparation's result is known, so size and result share one log line.
  LogLine sizeLine;
  sizeLine.Text("Configuration size ").Signed(static_cast<int32_t>(size)).Text(" ");

  StatusCode status = StatusCode::Success;
  BuildConfigurationPrepareRequest(slot, size);
  if (LongFormStatusExchange(slot) != StatusCode::Success) {
    status = TraceFailure(kWhere, StatusCode::NoAnswer, "the preparation request failed");
    sizeLine.Text("  preparation - Failed\r\n").WriteTo(log);
  } else {
    sizeLine.Text("  preparation - OK\r\n").WriteTo(log);
    for (uint32_t k = 0; k < fullBlocks; ++k) {
      if (SendBlock(slot, data + k * kConfigurationBlockPayload, kConfigurationBlockPayload) != StatusCode::Success) {
        status = TraceFailure(kWhere, StatusCode::NoAnswer, "a block was not sent or not acknowledged");
        WriteBlockFailedLine(log, static_cast<int32_t>(k + 1), kFullBlockRequestLength);
        break;
      }
    }
    // An exact multiple of the block payload has no last block, and a size of 0 sends the prepare
    // request alone.
    if (status == StatusCode::Success && lastBlock != 0 &&
        SendBlock(slot, data + fullBlocks * kConfigurationBlockPayload, lastBlock) != StatusCode::Success) {
      status = TraceFailure(kWhere, StatusCode::NoAnswer, "the last block was not sent or not acknowledged");
      WriteBlockFailedLine(log, static_cast<int32_t>(fullBlocks + 1), static_cast<int32_t>(lastBlock));
    }
  }
  if (log != nullptr) {
    if (status == StatusCode::Success) {
      LogLine().Text("Succesfully sent ").Signed(static_cast<int32_t>(size)).Text(" bytes    ").WriteTo(log);
    }
    // Must come before the close, because it reads the stream's error flag.
    FinishLog(log, "\r\n");  // the success text has no line end
    std::fclose(log);
  }
  return status;
}

}  // namespace korvane
