// SPDX-License-Identifier: MIT
// The log area: counts, sections, and the first log file that streams in
// pieces of 16,384 bytes after its request, checked by FRM_CRC.
#include "zent_gateway.h"

#include <algorithm>

namespace korvane::sim {

namespace {

// Answers the log queries and streams the first log file. A 0x0F request resets the transfer
// fields in state_.logs; after that each read on the response endpoint lets QueueLogPiece queue
// one more piece, unless logFileAtOnce queues them all with the answer. Each piece adds to
// sentSum, which command 0x05 reports, so the sum covers the whole file only once the last piece
// has been queued.
uint32_t Be32(std::span<const uint8_t> bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

}  // namespace

void ZentGateway::OnLogRequest(const ZentFrame& frame, DeviceIo& io) {
  LogArea& logs = state_.logs;
  const std::size_t argumentCount = frame.command == 0x0F ? 8 : 0;
  if (!IsPreambleQuery(frame, argumentCount)) return Drop();
  switch (frame.command) {
    case 0x01:
      return ReplyLong(io, frame, logs.counts);
    case 0x02:
      return ReplyLong(io, frame, logs.firstSection);
    case 0x03:
      return ReplyLong(io, frame, logs.activeSection);
    case 0x05: {
      // With wrongCheckValue set, a sum of 0xFFFF wraps to 0.
      const uint16_t FRM_CRC = static_cast<uint16_t>(logs.sentSum + (state_.behaviour.wrongCheckValue ? 1 : 0));
      const uint8_t value[2] = {static_cast<uint8_t>(FRM_CRC), static_cast<uint8_t>(FRM_CRC >> 8)};
      return ReplyLong(io, frame, value);
    }
    case 0x0F: {
      const auto arguments = frame.Arguments8();
      logs.first = Be32(arguments.first(4));
      logs.size = Be32(arguments.subspan(4, 4));
      logs.sent = 0;
      logs.piecesSent = 0;
      logs.sentSum = 0;
      // A refused request leaves streaming false, so neither the loop below nor later reads queue
      // a piece.
      logs.streaming = !state_.behaviour.refusals.contains(0x0F);
      // Goes out ahead of the pieces, so the host reads the answer before any file data.
      ReplyLong(io, frame, {});
      if (state_.behaviour.logFileAtOnce) {
        while (QueueLogPiece(io)) {
        }
      }
      return;
    }
    default:
      return Drop();
  }
}

void ZentGateway::OnInRequested(uint8_t endpoint, DeviceIo& io) {
  if (endpoint != kResponseEndpoint) return;
  MutexLock lock(mutex_);
  // A waiting bootloader answer takes this read; the log stream waits for the next one.
  if (AnswerCompletedImage(io)) return;
  QueueLogPiece(io);
}

bool ZentGateway::QueueLogPiece(DeviceIo& io) {
  LogArea& logs = state_.logs;
  if (!logs.streaming || logs.sent >= logs.size) return false;
  const Behaviour& behaviour = state_.behaviour;
  // Index of the piece about to go, from 0, so the default of -1 in the switches matches no piece.
  const auto piece = static_cast<int32_t>(logs.piecesSent);
  if (piece == behaviour.silentDataPiece) {
    logs.streaming = false;  // the device stops sending
    return false;
  }
  // A size of 40,000 goes out as 16,384, 16,384 and 7,232 bytes. A piece cut short advances sent
  // by its cut length only, so the next piece carries on from there.
  uint32_t length = std::min(kDataPieceSize, logs.size - logs.sent);
  if (piece == behaviour.shortDataPiece) length = std::min(length, behaviour.shortDataLength);
  std::vector<uint8_t> data(length);
  for (uint32_t i = 0; i < length; ++i) data[i] = LogFileByte(logs.first, logs.sent + i);
  logs.sentSum = static_cast<uint16_t>(logs.sentSum + Sum16(data));
  logs.sent += length;
  ++logs.piecesSent;
  io.QueueIn(kResponseEndpoint, data);
  // A multiple of 512 is also a multiple of 64, so one test serves both speeds.
  if (behaviour.zeroLengthPacketAfterPieces && length % 512 == 0) io.QueueIn(kResponseEndpoint, {});
  return true;
}

}  // namespace korvane::sim
