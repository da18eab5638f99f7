// SPDX-License-Identifier: MIT
// The simulated logger's SD card: catalogue, formatting and the sector stream.
#include <algorithm>

#include "mx_logger.h"

namespace korvane::sim {

namespace {

// HandleSdCard answers the card's commands from the card state, and code 0x13 only sets up a byte
// range to stream. The data itself leaves later: StreamSdData runs when the host asks for data and
// calls QueueSdPiece, at once or through a timer for a slow card. Each piece moves streamNext
// towards streamEnd until the range is used up, a stop arrives or the silence limit is reached.
constexpr uint8_t kDataEndpoint = 0x83;

uint16_t Le16(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t Le32(std::span<const uint8_t> bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

void Append16(std::vector<uint8_t>& to, uint16_t value) {
  to.push_back(static_cast<uint8_t>(value));
  to.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t>& to, uint32_t value) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The record as the answer carries it: seven values, 16 bytes, then as much
// of the 255-byte block as the 302-byte frame holds (252 bytes).
std::vector<uint8_t> RecordAnswer(const SdLogRecord* record) {
  // A null record is answered with zeros in the full length, not with an error.
  const SdLogRecord empty;
  const SdLogRecord& r = record != nullptr ? *record : empty;
  std::vector<uint8_t> answer;
  for (uint32_t value : r.values) Append32(answer, value);
  answer.insert(answer.end(), r.block16.begin(), r.block16.end());
  // 7 * 4 + 16 + 252 = 296 bytes, and the frame adds 6 for 302.
  answer.insert(answer.end(), r.block255.begin(), r.block255.begin() + 252);
  return answer;
}

const SdLogRecord* Find(const std::vector<SdLogRecord>& logs, uint16_t index) {
  return index < logs.size() ? &logs[index] : nullptr;
}

}  // namespace

bool MxLogger::HandleSdCard(DeviceIo& io, uint8_t sequence, uint8_t code,
                            std::span<const uint8_t> payload) {
  SdCardState& card = state_.sdCard;
  // Each code with the payload length it takes; a frame that does not fit
  // is dropped without an answer.
  auto takes = [&](std::size_t length) REQUIRES(mutex_) {
    // On a mismatch the drop is counted here, so the caller just returns true: the code was
    // recognised, but no reply goes out.
    if (payload.size() == length) return true;
    ++state_.framesDropped;
    return false;
  };
  std::vector<uint8_t> answer;
  switch (code) {
    case 0x0E:  // format the card: every log gone, sector 0
      if (!takes(2)) return true;
      card.lastFormatArgument = Le16(payload, 0);
      ++card.formats;
      card.logs.clear();
      card.partitions.clear();
      card.currentSector = 0;
      Append16(answer, card.formatResult);
      break;
    case 0x0F:  // log count
      if (!takes(0)) return true;
      Append16(answer, static_cast<uint16_t>(card.logs.size()));
      break;
    case 0x10:  // log information
      if (!takes(2)) return true;
      answer = RecordAnswer(Find(card.logs, Le16(payload, 0)));
      break;
    case 0x13: {  // send sectors first to last on the data endpoint
      if (!takes(10)) return true;
      const uint64_t first = Le32(payload, 0);
      const uint64_t last = Le32(payload, 4);
      // Unsent pieces of an earlier request would otherwise come out ahead of the new range.
      io.ClearIn(kDataEndpoint);
      card.streaming = true;
      card.streamNext = first * kSdSectorSize;
      // Both ends are included: sectors 2 to 3 give bytes 1024 up to 2048. The 64-bit type keeps
      // last + 1 from wrapping at 0xFFFFFFFF, and a reversed range becomes an empty one.
      card.streamEnd = last + 1 >= first ? (last + 1) * kSdSectorSize : card.streamNext;
      card.streamSent = 0;
      card.nextPiece = 0;
      ++card.dataRequests;
      break;
    }
    case 0x14:  // stop sending
      if (!takes(0)) return true;
      card.streaming = false;
      io.ClearIn(kDataEndpoint);
      ++card.stopRequests;
      break;
    case 0x17:  // current sector
      if (!takes(0)) return true;
      Append32(answer, card.currentSector);
      break;
    case 0x25:  // partition log count
      if (!takes(1)) return true;
      // An unknown partition number is added as an empty one here, so its count is 0.
      Append16(answer, static_cast<uint16_t>(card.partitions[payload[0]].size()));
      break;
    case 0x26:  // partition log information
      if (!takes(3)) return true;
      answer = RecordAnswer(Find(card.partitions[payload[0]], Le16(payload, 1)));
      break;
    case 0x28:  // format into partitions: argument, layout count, layout
      // The size test comes first because payload[2] is read next. A layout count of 4 needs 7
      // bytes.
      if (payload.size() < 3 || !takes(3u + payload[2])) return true;
      card.lastFormatArgument = Le16(payload, 0);
      card.partitionLayout.assign(payload.begin() + 3, payload.end());
      ++card.partitionFormats;
      card.partitions.clear();
      Append16(answer, card.formatResult);
      break;
    default:
      return false;
  }
  Reply(io, sequence, code, answer);
  return true;
}

void MxLogger::StreamSdData(uint8_t endpoint, DeviceIo& io) {
  SdCardState& card = state_.sdCard;
  if (endpoint != kDataEndpoint || !card.streaming) return;
  if (card.pieceIntervalMs == 0) return QueueSdPiece(io);
  // One timer serves repeated requests, so asking more often does not speed up a slow card.
  if (card.pieceTimerRunning) return;
  card.pieceTimerRunning = true;
  io.StartTimer(card.pieceIntervalMs, kSdPieceTimer);
}

void MxLogger::OnSdPieceTimer(DeviceIo& io) {
  state_.sdCard.pieceTimerRunning = false;
  // The stream may have been stopped while the timer ran.
  if (state_.sdCard.streaming) QueueSdPiece(io);
}

void MxLogger::QueueSdPiece(DeviceIo& io) {
  SdCardState& card = state_.sdCard;
  // The end is noticed on the request after the last piece, which gets no data.
  if (card.streamNext >= card.streamEnd) {
    card.streaming = false;
    return;
  }
  if (card.streamSent >= card.silentAfterBytes) return;  // fallen silent
  // The sizes go round: 512 and 64 give 512, 64, 512 and so on.
  uint64_t size = card.pieceSizes.empty() ? kSdSectorSize
                                          : card.pieceSizes[card.nextPiece++ % card.pieceSizes.size()];
  // Neither subtraction can wrap, because the two checks above have returned when nothing is left.
  size = std::min({size, card.streamEnd - card.streamNext, card.silentAfterBytes - card.streamSent});
  std::vector<uint8_t> piece(size);
  for (uint64_t i = 0; i < size; ++i) {
    const uint64_t position = card.streamNext + i;
    piece[i] = SdSectorByte(static_cast<uint32_t>(position / kSdSectorSize),
                            static_cast<uint32_t>(position % kSdSectorSize));
  }
  card.streamNext += size;
  card.streamSent += size;
  io.QueueIn(kDataEndpoint, piece);
}

}  // namespace korvane::sim
