// SPDX-License-Identifier: MIT
#include "usb/stream_reads.h"

#include <algorithm>
#include <optional>

#include "core/trace.h"
#include "usb/pipe_transfer.h"

namespace korvane {

namespace {

enum class LaneState : uint8_t { Idle, Running, Ended };

struct Lane {
  std::optional<PipeTransfer> transfer;
  uint8_t* area = nullptr;
  uint32_t asked = 0;
  LaneState state = LaneState::Idle;
  bool ok = false;
};

// The lanes form a ring: `oldest_` is the read started first of the
// `posted_` that are not yet handed over.
class Stream {
 public:
  Stream(DeviceSlot& slot, const StreamPlan& plan, StreamSink& sink)
      : platform_(CurrentPlatform()), slot_(slot), plan_(plan), sink_(sink),
        reads_(std::clamp<uint32_t>(plan.reads, 1, kMaxStreamReads)),
        packet_(std::max<uint32_t>(plan.packetSize, 1)) {
    for (uint32_t i = 0; i < reads_; ++i) {
      lanes_[i].transfer.emplace(slot, plan.pipe, false);
      lanes_[i].area = plan.area + static_cast<std::size_t>(i) * plan.readSize;
    }
  }

  StreamEnd Run() {
    lastDataMs_ = platform_.MonotonicMs();
    for (;;) {
      while (posted_ > 0 && Front().state == LaneState::Ended) HandOver();
      if (received_ >= plan_.total) return StreamEnd::Complete;
      if (gone_) {
        slot_.present = 0;
        return Traced(EndWith(StreamEnd::DeviceGone), "the device has gone", AtOnce());
      }
      // Bytes handed over since the last look arrived by now.
      const uint64_t now = platform_.MonotonicMs();
      if (dataSinceLook_) lastDataMs_ = now;
      dataSinceLook_ = false;
      if (now - lastDataMs_ >= plan_.silenceMs) {
        return Traced(EndWith(StreamEnd::Silent), "no data", For(plan_.silenceMs));
      }
      Fill(now);
      if (Front().state == LaneState::Running) WaitForFront(now);
    }
  }

 private:
  Lane& Front() { return lanes_[oldest_]; }

  StreamEnd EndWith(StreamEnd end) {
    AbortRunning();
    while (posted_ > 0) HandOver();
    return end;
  }

  uint64_t Deadline() const { return lastDataMs_ + plan_.silenceMs; }

  // The end, with its line in the trace (the count includes what landed at the abort).
  StreamEnd Traced(StreamEnd end, const char* why, Waited waited) {
    TraceStreamEnd(plan_.pipe, why, received_, plan_.total, waited);
    return end;
  }

  uint32_t Wanted() const { return std::min(plan_.readSize, plan_.total - received_ - asked_); }

  // Starts reads on the free lanes, never asking beyond the announced
  // bytes, and never behind a read that ends inside a packet. After a
  // failed read the next one waits a little first.
  void Fill(uint64_t now) {
    if (pauseNext_ && posted_ < reads_ && Wanted() != 0) {
      platform_.Sleep(static_cast<uint32_t>(std::min<uint64_t>(plan_.failedReadPauseMs, Deadline() - now)));
      pauseNext_ = false;
      if (platform_.MonotonicMs() >= Deadline()) return;
    }
    while (posted_ < reads_ && Wanted() != 0) {
      const uint32_t wanted = Wanted();
      const bool partPacket = wanted % packet_ != 0;
      if (partPacket && posted_ != 0) return;  // once the reads ahead have ended
      Lane& lane = lanes_[(oldest_ + posted_) % reads_];
      lane.asked = wanted;
      asked_ += wanted;
      ++posted_;
      switch (lane.transfer->StartRead(lane.area, lane.asked)) {
        case PipeTransfer::Start::Done:
          lane.state = LaneState::Ended;
          lane.ok = true;
          if (partPacket) return;
          continue;
        case PipeTransfer::Start::Pending:
          lane.state = LaneState::Running;
          if (partPacket) return;
          continue;
        case PipeTransfer::Start::DeviceGone:
          gone_ = true;
          break;
        default:
          break;
      }
      lane.state = LaneState::Ended;
      lane.ok = false;
      return;
    }
  }

  // Waits for the oldest read up to the progress check (or the silence
  // bound, when that comes first). A read still running then is aborted
  // with those behind it: what they took is handed over next.
  void WaitForFront(uint64_t now) {
    Lane& lane = Front();
    const auto waitMs = static_cast<uint32_t>(std::min<uint64_t>(plan_.progressCheckMs, Deadline() - now));
    const WaitResult waited = lane.transfer->Wait(waitMs);
    if (waited == WaitResult::Signalled) {
      lane.ok = lane.transfer->Collect();
      lane.state = LaneState::Ended;
      if (!lane.ok && lane.transfer->error() == IoError::DeviceGone) gone_ = true;
      return;
    }
    // Failed: nothing can tell when it ends, so it counts as silence.
    if (waited == WaitResult::Failed) lastDataMs_ = now - std::min<uint64_t>(now, plan_.silenceMs);
    AbortRunning();
  }

  // One abort ends every read of the pipe; when it fails, each read is
  // cancelled on its own. Each is finished in order.
  void AbortRunning() {
    bool first = true;
    bool pipeAborted = true;
    for (uint32_t i = 0; i < posted_; ++i) {
      Lane& lane = lanes_[(oldest_ + i) % reads_];
      if (lane.state != LaneState::Running) continue;
      if (first) {
        pipeAborted = lane.transfer->Abort();
        first = false;
      } else if (!pipeAborted) {
        lane.transfer->Cancel();
      }
      lane.transfer->Finish();
      lane.state = LaneState::Ended;
      lane.ok = lane.transfer->error() != IoError::DeviceGone;  // ended by the abort, not failed
      if (!lane.ok) gone_ = true;
    }
  }

  // Every byte a read moved counts, also when it was aborted or failed
  // midway: those bytes left the device.
  void HandOver() {
    Lane& lane = Front();
    const uint32_t count = std::min(lane.transfer->moved(), lane.asked);
    sink_.Take(lane.area, count);
    received_ += count;
    asked_ -= lane.asked;
    if (count != 0) dataSinceLook_ = true;
    if (!lane.ok) {
      pauseNext_ = true;
      TraceNoBytes("ReadStream", plan_.pipe, IoErrorText(lane.transfer->error()), Within(plan_.silenceMs));
    }
    lane.state = LaneState::Idle;
    oldest_ = (oldest_ + 1) % reads_;
    --posted_;
  }

  Platform& platform_;
  DeviceSlot& slot_;
  const StreamPlan& plan_;
  StreamSink& sink_;
  const uint32_t reads_;
  const uint32_t packet_;
  Lane lanes_[kMaxStreamReads];
  uint32_t oldest_ = 0;
  uint32_t posted_ = 0;
  uint32_t received_ = 0;
  uint32_t asked_ = 0;
  uint64_t lastDataMs_ = 0;
  bool dataSinceLook_ = false;
  bool pauseNext_ = false;
  bool gone_ = false;
};

}  // namespace

StreamEnd ReadStream(DeviceSlot& slot, const StreamPlan& plan, StreamSink& sink) {
  if (plan.total == 0) return StreamEnd::Complete;
  Stream stream(slot, plan, sink);
  return stream.Run();
}

}  // namespace korvane
