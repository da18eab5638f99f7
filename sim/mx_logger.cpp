// SPDX-License-Identifier: MIT
#include "mx_logger.h"

#include "mx_wire.h"

namespace korvane::sim {

// Checks request frames, hands their payload to the command handlers and queues the answers. OnOut
// validates a frame and Dispatch offers it to each handler until one takes it. Answers leave
// through Reply, either at once or, after ReplyLater has parked them in delayed_, from OnTimer.
// The entry points that touch state take mutex_, and the private helpers rely on it being held.
MxLogger::MxLogger() = default;

void MxLogger::OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) {
  if (endpoint != 0x02) return;
  MutexLock lock(mutex_);
  if (bytes.size() < 6) {
    ++state_.framesDropped;
    return;
  }
  const std::size_t length = bytes[1] | (bytes[2] << 8);
  // The length is compared first, which keeps the sum's range and the last index inside the frame.
  if (length != bytes.size() || MxSum(bytes.first(length - 1)) != bytes[length - 1] || bytes[4] != 0) {
    ++state_.framesDropped;
    return;
  }
  // The payload lies between the five leading bytes and the sum: a 22-byte frame carries 16.
  Dispatch(io, bytes[0], bytes[3], bytes.subspan(5, length - 6));
}

std::size_t MxLogger::DeclaredOutLength(uint8_t endpoint, std::span<const uint8_t> head) const {
  if (endpoint != 0x02 || head.size() < 3) return 0;
  return head[1] | (head[2] << 8);
}

void MxLogger::OnInRequested(uint8_t endpoint, DeviceIo& io) {
  MutexLock lock(mutex_);
  StreamSdData(endpoint, io);
  StreamLiveData(endpoint, io);
}

void MxLogger::Reply(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  ++state_.framesAnswered;
  io.QueueIn(0x82, MxFrame(sequence, code, payload));
}

void MxLogger::ReplyLater(DeviceIo& io, uint32_t delayMs, uint8_t sequence, uint8_t code,
                          std::vector<uint8_t> payload) {
  const uint32_t cookie = nextCookie_++;
  // Stored before the timer starts, so OnTimer can find it. Cookies count up from a base above
  // kSdPieceTimer, which keeps the two kinds apart.
  delayed_[cookie] = DelayedReply{sequence, code, std::move(payload)};
  io.StartTimer(delayMs, cookie);
}

void MxLogger::OnTimer(uint32_t cookie, DeviceIo& io) {
  MutexLock lock(mutex_);
  if (cookie == kSdPieceTimer) return OnSdPieceTimer(io);
  auto it = delayed_.find(cookie);
  if (it == delayed_.end()) return;
  // Moved out first, because erase destroys the entry.
  const DelayedReply reply = std::move(it->second);
  delayed_.erase(it);
  Reply(io, reply.sequence, reply.code, reply.payload);
}

void MxLogger::Dispatch(DeviceIo& io, uint8_t sequence, uint8_t code, std::span<const uint8_t> payload) {
  // A handler may also return false for its own code when the payload size is wrong, as HandleCan
  // does; if no other takes the frame, it counts as dropped.
  if (HandleSdCard(io, sequence, code, payload)) return;
  if (HandleReprogram(io, sequence, code, payload)) return;
  if (HandleIdentity(io, sequence, code, payload)) return;
  if (HandleClockSettings(io, sequence, code, payload)) return;
  if (HandleCan(io, sequence, code, payload)) return;
  if (HandleLiveData(io, sequence, code, payload)) return;
  ++state_.framesDropped;  // a code this logger does not know: no answer
}

}  // namespace korvane::sim
