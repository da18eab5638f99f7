// SPDX-License-Identifier: MIT
// A stream of a known length read from one IN pipe with several reads kept
// in flight, so the host controller always has a request queued while data
// arrive. The reads are handed over in the order they were started, which
// is the order their bytes arrived on the pipe.
//
// A bulk read ends when it is full, when a short packet ends it, or when it
// is aborted, keeping what it took. So:
// - a read that asks for part of a packet is started only when no other
//   read is in flight, and none is started behind it: the rest of that
//   packet would otherwise be held back while the reads queued behind take
//   the next bytes on the wire;
// - a read that has not ended after `progressCheckMs` is aborted with the
//   reads behind it and its bytes handed over, so a slow device (one that
//   fills no read for seconds) is seen sending, and the silence bound
//   counts data bytes, not ended reads.
#pragma once

#include <cstdint>

#include "core/device_table.h"

namespace korvane {

inline constexpr uint32_t kMaxStreamReads = 32;

class StreamSink {
 public:
  // One read has ended with `count` bytes (0 when it failed or brought
  // nothing), in the order the reads were started.
  virtual void Take(const uint8_t* bytes, uint32_t count) = 0;

 protected:
  ~StreamSink() = default;
};

struct StreamPlan {
  uint8_t pipe;
  uint8_t* area;          // reads * readSize bytes; read i uses its own part
  uint32_t readSize;      // the most one read asks for: whole packets
  uint32_t reads;         // kept in flight, 1 to kMaxStreamReads
  uint32_t total;         // bytes announced; no read asks beyond them
  uint32_t packetSize;    // the pipe's packet size on the link
  uint32_t silenceMs;     // no byte for this long ends the stream
  uint32_t progressCheckMs;    // a read still running this long is aborted for its bytes
  uint32_t failedReadPauseMs;  // before a read is started again after a failure
};

enum class StreamEnd : uint8_t {
  Complete,    // all `total` bytes arrived
  Silent,      // no byte for `silenceMs`
  DeviceGone,  // the device has gone (the slot's `present` byte is cleared)
};

// Every read still in flight at the end, or at a failure, is aborted and
// finished before this returns; the bytes of an aborted read are handed
// over, and when any came the stream goes on. The clock is read once per
// wait, not per read handed over.
StreamEnd ReadStream(DeviceSlot& slot, const StreamPlan& plan, StreamSink& sink);

}  // namespace korvane
