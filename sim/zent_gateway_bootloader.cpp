// SPDX-License-Identifier: MIT
// The gateway's bootloader and its configuration receiver.
//
// Firmware: 10 13 <size, 4 bytes low first> <8-bit sum> prepares for an
// image of that size; 13 00 <data> <16-bit sum> carries the next bytes of
// it; 61 01 <8-bit sum> starts the firmware and is not answered. On the
// gateway (device type 1) these come behind the four-byte zero preamble,
// on the other types without it.
// Configuration, never with the preamble: 10 12 <size> <16-bit sum>, then
// 12 02 <data> <16-bit sum> blocks.
// Answers: 05 00 <command> <sub-command> <status>, status 0 = accepted,
// 1 = refused (bad sum, out of order, too long).
#include <algorithm>

#include "zent_gateway.h"

namespace korvane::sim {

namespace {

constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kRefused = 0x01;
constexpr std::size_t kLargestRequest = 16384;
constexpr uint32_t kRestartCookie = 0xB007;

uint32_t Le32(std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(bytes[0]) | (bytes[1] << 8) | (bytes[2] << 16) |
         (static_cast<uint32_t>(bytes[3]) << 24);
}

std::vector<uint8_t> StatusAnswer(const ZentFrame& frame, uint8_t status) {
  return {0x05, 0x00, frame.command, frame.subCommand, status};
}

// Request bytes as they arrived: the body plus length, codes and preamble.
std::size_t RequestSize(const ZentFrame& frame) { return frame.body.size() + 4 + (frame.preamble ? 4 : 0); }

}  // namespace

void ZentGateway::OnBootloaderRequest(const ZentFrame& frame, DeviceIo& io) {
  BootloaderArea& boot = state_.bootloader;
  if (frame.shortForm || frame.lengthShortByOne || boot.silent) return Drop();
  const bool configuration = (frame.command == 0x10 && frame.subCommand == 0x12) ||
                             (frame.command == 0x12 && frame.subCommand == 0x02);
  if (configuration) return OnConfigurationRequest(frame, io);
  // The firmware requests carry the preamble exactly on device type 1.
  if (frame.preamble != (variant_ == Variant::Gateway)) return Drop();

  if (frame.command == 0x10 && frame.subCommand == 0x13) {
    if (!frame.Sum8Holds() || frame.Arguments8().size() != 4) return Drop();
    boot.prepared = !boot.refusePrepare;
    boot.imageSize = Le32(frame.Arguments8());
    boot.image.clear();
    boot.blocksAccepted = 0;
    boot.imageComplete = false;
    return Reply(io, frame.command, StatusAnswer(frame, boot.prepared ? kAccepted : kRefused));
  }
  if (frame.command == 0x13 && frame.subCommand == 0x00) return OnFirmwareBlock(frame, io);
  if (frame.command == 0x61 && frame.subCommand == 0x01) {
    if (!frame.Sum8Holds() || !frame.Arguments8().empty()) return Drop();
    ++boot.startRequests;
    if (boot.restarts > 0) ++boot.startRequestsAfterRestart;
    ++state_.traffic.framesAnswered;  // taken, though it has no answer
    state_.traffic.commands.push_back(frame.command);
    return;
  }
  Drop();
}

void ZentGateway::OnFirmwareBlock(const ZentFrame& frame, DeviceIo& io) {
  BootloaderArea& boot = state_.bootloader;
  const auto data = frame.Arguments16();
  const bool fits = RequestSize(frame) <= kLargestRequest && !data.empty() &&
                    boot.image.size() + data.size() <= boot.imageSize;
  const bool refused = static_cast<int64_t>(boot.blocksAccepted) == boot.refuseBlock;
  if (!boot.prepared || !frame.Sum16Holds() || !fits || refused) {
    return Reply(io, frame.command, StatusAnswer(frame, kRefused));
  }
  boot.image.insert(boot.image.end(), data.begin(), data.end());
  ++boot.blocksAccepted;
  if (boot.image.size() < boot.imageSize) return Reply(io, frame.command, StatusAnswer(frame, kAccepted));
  // The whole image is in: the device answers when it is asked for the
  // answer, then restarts into the new firmware.
  boot.imageComplete = true;
  boot.prepared = false;
  boot.completionAnswer = StatusAnswer(frame, kAccepted);
}

bool ZentGateway::AnswerCompletedImage(DeviceIo& io) {
  BootloaderArea& boot = state_.bootloader;
  if (boot.completionAnswer.empty()) return false;
  Reply(io, 0x13, std::move(boot.completionAnswer));
  boot.completionAnswer.clear();
  // It leaves `lingerMs` later; with 0, at once: the bus completes the read
  // that takes the answer before a timer due at the same moment.
  io.StartTimer(boot.lingerMs, kRestartCookie);
  return true;
}

void ZentGateway::OnTimer(uint32_t cookie, DeviceIo& io) {
  if (cookie != kRestartCookie) return;
  uint32_t offBusMs = 0;
  {
    MutexLock lock(mutex_);
    offBusMs = state_.bootloader.offBusMs;
  }
  io.Reenumerate(offBusMs);
}

void ZentGateway::OnReattached(DeviceIo& /*io*/) {
  MutexLock lock(mutex_);
  ++state_.bootloader.restarts;
}

void ZentGateway::OnConfigurationRequest(const ZentFrame& frame, DeviceIo& io) {
  BootloaderArea& boot = state_.bootloader;
  if (frame.preamble || !frame.Sum16Holds()) return Drop();
  const auto data = frame.Arguments16();
  if (frame.command == 0x10) {
    if (data.size() != 4) return Drop();
    boot.configurationPrepared = !boot.refuseConfigurationPrepare;
    boot.configurationSize = Le32(data);
    boot.configuration.clear();
    boot.configurationBlocksAccepted = 0;
    return Reply(io, frame.command, StatusAnswer(frame, boot.configurationPrepared ? kAccepted : kRefused));
  }
  const bool fits = RequestSize(frame) <= kLargestRequest && !data.empty() &&
                    boot.configuration.size() + data.size() <= boot.configurationSize;
  const bool refused = static_cast<int64_t>(boot.configurationBlocksAccepted) == boot.refuseConfigurationBlock;
  if (!boot.configurationPrepared || !fits || refused) {
    return Reply(io, frame.command, StatusAnswer(frame, kRefused));
  }
  boot.configuration.insert(boot.configuration.end(), data.begin(), data.end());
  ++boot.configurationBlocksAccepted;
  Reply(io, frame.command, StatusAnswer(frame, kAccepted));
}

}  // namespace korvane::sim
