#include "mx_logger.h"

namespace korvane::sim {

namespace {

uint8_t Sum(std::span<const uint8_t> bytes) {
  unsigned total = 0;
  for (uint8_t byte : bytes) total += byte;
  return static_cast<uint8_t>(total);
}

}  // namespace

MxLogger::MxLogger() = default;

void MxLogger::OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) {
  if (endpoint != 0x02) return;
  std::lock_guard lock(mutex_);
  if (bytes.size() < 6) {
    ++state_.framesDropped;
    return;
  }
  const std::size_t length = bytes[1] | (bytes[2] << 8);
  if (length != bytes.size() || Sum(bytes.first(length - 1)) != bytes[length - 1] || bytes[4] != 0) {
    ++state_.framesDropped;
    return;
  }
  Dispatch(io, bytes[0], bytes[3], bytes.subspan(5, length - 6));
}

void MxLogger::OnInRequested(uint8_t endpoint, DeviceIo& io) {
  std::lock_guard lock(mutex_);
  StreamSdData(endpoint, io);
  StreamLiveData(endpoint, io);
}

void MxLogger::Reply(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame;
  const std::size_t length = payload.size() + 6;
  frame.reserve(length);
  frame.push_back(sequence);
  frame.push_back(static_cast<uint8_t>(length));
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(code);
  frame.push_back(0);
  frame.insert(frame.end(), payload.begin(), payload.end());
  frame.push_back(Sum(frame));
  ++state_.framesAnswered;
  io.QueueIn(0x82, frame);
}

void MxLogger::ReplyLater(DeviceIo& io, uint32_t delayMs, uint8_t sequence, uint8_t code,
                          std::vector<uint8_t> payload) {
  const uint32_t cookie = nextCookie_++;
  delayed_[cookie] = DelayedReply{sequence, code, std::move(payload)};
  io.StartTimer(delayMs, cookie);
}

void MxLogger::OnTimer(uint32_t cookie, DeviceIo& io) {
  std::lock_guard lock(mutex_);
  auto it = delayed_.find(cookie);
  if (it == delayed_.end()) return;
  const DelayedReply reply = std::move(it->second);
  delayed_.erase(it);
  Reply(io, reply.sequence, reply.code, reply.payload);
}

void MxLogger::Dispatch(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  if (HandleSdCard(io, sequence, code, payload)) return;
  if (HandleReprogram(io, sequence, code, payload)) return;
  if (HandleIdentity(io, sequence, code, payload)) return;
  if (HandleClockSettings(io, sequence, code, payload)) return;
  if (HandleCan(io, sequence, code, payload)) return;
  if (HandleLiveData(io, sequence, code, payload)) return;
  ++state_.framesDropped;  // a code this logger does not know: no answer
}

}  // namespace korvane::sim
