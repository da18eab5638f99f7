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
        reads_(std::clamp<uint32_t>(plan.reads, 1, kMaxStreamReads)) {
    for (uint32_t i = 0; i < reads_; ++i) {
      lanes_[i].transfer.emplace(slot, plan.pipe, false);
      lanes_[i].area = plan.area + static_cast<std::size_t>(i) * plan.readSize;
    }
  }

  StreamEnd Run() {
    deadline_ = platform_.MonotonicMs() + plan_.silenceMs;
    bool silenced = false;
    for (;;) {
      while (posted_ > 0 && Front().state == LaneState::Ended) HandOver();
      if (received_ >= plan_.total) return StreamEnd::Complete;
      if (gone_) {
        slot_.present = 0;
        return Traced(EndWith(StreamEnd::DeviceGone), "the device has gone", AtOnce());
      }
      if (platform_.MonotonicMs() >= deadline_) {
        // Silent for too long: every read is aborted and finished. Bytes
        // that land at the abort move the deadline, and the stream goes on.
        if (silenced) return Traced(EndWith(StreamEnd::Silent), "no data", For(plan_.silenceMs));
        AbortRunning();
        silenced = true;
        continue;
      }
      silenced = false;
      Fill();
      if (Front().state == LaneState::Running) WaitForFront();
    }
  }

 private:
  Lane& Front() { return lanes_[oldest_]; }

  StreamEnd EndWith(StreamEnd end) {
    AbortRunning();
    while (posted_ > 0) HandOver();
    return end;
  }

  // The end, with its line in the trace (the count includes what landed at the abort).
  StreamEnd Traced(StreamEnd end, const char* why, Waited waited) {
    TraceStreamEnd(plan_.pipe, why, received_, plan_.total, waited);
    return end;
  }

  uint32_t Wanted() const { return std::min(plan_.readSize, plan_.total - received_ - asked_); }

  // Starts reads on the free lanes, never asking beyond the announced
  // bytes. After a failed read the next one waits a little first.
  void Fill() {
    if (pauseNext_ && posted_ < reads_ && Wanted() != 0) {
      const uint64_t now = platform_.MonotonicMs();
      if (now >= deadline_) return;
      platform_.Sleep(static_cast<uint32_t>(std::min<uint64_t>(plan_.failedReadPauseMs, deadline_ - now)));
      pauseNext_ = false;
      if (platform_.MonotonicMs() >= deadline_) return;
    }
    while (posted_ < reads_ && Wanted() != 0) {
      Lane& lane = lanes_[(oldest_ + posted_) % reads_];
      lane.asked = Wanted();
      asked_ += lane.asked;
      ++posted_;
      switch (lane.transfer->StartRead(lane.area, lane.asked)) {
        case PipeTransfer::Start::Done:
          lane.state = LaneState::Ended;
          lane.ok = true;
          continue;
        case PipeTransfer::Start::Pending:
          lane.state = LaneState::Running;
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

  void WaitForFront() {
    Lane& lane = Front();
    const uint64_t now = platform_.MonotonicMs();
    if (now >= deadline_) return;
    const WaitResult waited = lane.transfer->Wait(static_cast<uint32_t>(deadline_ - now));
    if (waited == WaitResult::TimedOut) return;  // the deadline is looked at again
    if (waited == WaitResult::Failed) {
      deadline_ = now;  // nothing can tell when it ends: treat it as silence
      return;
    }
    lane.ok = lane.transfer->Collect();
    lane.state = LaneState::Ended;
    if (!lane.ok && lane.transfer->error() == IoError::DeviceGone) gone_ = true;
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
      lane.transfer->Finish();  // its count: bytes that landed at the abort
      lane.state = LaneState::Ended;
      lane.ok = true;  // ended by the abort, not failed: no pause before the next
    }
  }

  void HandOver() {
    Lane& lane = Front();
    const uint32_t count = std::min(lane.transfer->count(), lane.asked);
    sink_.Take(lane.area, count);
    received_ += count;
    asked_ -= lane.asked;
    if (count != 0) deadline_ = platform_.MonotonicMs() + plan_.silenceMs;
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
  Lane lanes_[kMaxStreamReads];
  uint32_t oldest_ = 0;
  uint32_t posted_ = 0;
  uint32_t received_ = 0;
  uint32_t asked_ = 0;
  uint64_t deadline_ = 0;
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
