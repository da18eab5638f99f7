// A stream of a known length read from one IN pipe with several reads kept
// in flight, so the host controller always has a request queued while data
// arrive. The reads are handed over in the order they were started, which
// is the order their bytes arrived on the pipe.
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
  uint32_t readSize;      // the most one read asks for
  uint32_t reads;         // kept in flight, 1 to kMaxStreamReads
  uint32_t total;         // bytes announced; no read asks beyond them
  uint32_t silenceMs;     // no byte for this long ends the stream
  uint32_t failedReadPauseMs;  // before a read is started again after a failure
};

enum class StreamEnd : uint8_t {
  Complete,    // all `total` bytes arrived
  Silent,      // no byte for `silenceMs`
  DeviceGone,  // the device has gone (the slot's `present` byte is cleared)
};

// Every read still in flight at the end, or at a failure, is aborted and
// finished before this returns; bytes that land at the abort are handed
// over and the stream goes on.
StreamEnd ReadStream(DeviceSlot& slot, const StreamPlan& plan, StreamSink& sink);

}  // namespace korvane
