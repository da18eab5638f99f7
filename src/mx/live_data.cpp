// SPDX-License-Identifier: MIT
#include "mx/live_data.h"

#include <cstdio>
#include <cstring>

#include "core/library_state.h"
#include "core/trace.h"
#include "mx/mx_commands.h"
#include "mx/sequenced_frame.h"
#include "usb/pipe_transfer.h"
#include "platform/platform.h"

namespace korvane::mx {

namespace {

constexpr int64_t kFetchWindowSeconds = 1;
constexpr int64_t kDrainWindowSeconds = 2;

int64_t CalendarMs(const WallClock& clock) {
  return clock.seconds * 1000 + static_cast<int64_t>(clock.milliseconds);
}

struct BlockRead {
  bool success;
  uint32_t count;
};

// One overlapped read of a block from the data pipe (0x83) into the slot's
// response area, open until the end of the window: `windowSeconds` whole
// calendar seconds after the second it starts in. The window's length is
// taken from the calendar once; the wait itself runs on the clock that
// never steps, so setting the clock cannot stretch it. It sleeps on the
// transfer's event instead of polling, so a wait costs no processor time.
// A read that reports completion at once, or one that has ended, is not
// waited for any further.
BlockRead ReadBlock(DeviceSlot& slot, int64_t windowSeconds) {
  Platform& platform = CurrentPlatform();
  PipeTransfer read(slot, slot.inPipe2, false);
  const PipeTransfer::Start start = read.StartRead(slot.buffer->response, kLiveBlockSize);
  if (start == PipeTransfer::Start::NoEvent) return {false, 0};
  const bool atOnce = start == PipeTransfer::Start::Done;
  if (start == PipeTransfer::Start::Pending) {
    const WallClock now = platform.Now();
    const int64_t leftMs = (now.seconds + windowSeconds) * 1000 - CalendarMs(now);
    const uint64_t deadline = platform.MonotonicMs() + static_cast<uint64_t>(leftMs);
    bool ok = false;
    for (;;) {
      if (read.Poll(&ok)) break;
      const uint64_t at = platform.MonotonicMs();
      if (at >= deadline) {
        // Still running at the window's end: abort it and take what it
        // moved, so no transfer outlives this call's record and event.
        read.AbortAndFinish(PipeTransfer::ThreadIo::Kept);
        break;
      }
      read.Wait(static_cast<uint32_t>(deadline - at));
    }
  }
  return {atOnce || read.count() == kLiveBlockSize, read.count()};
}

void DebugLine(const char* format, uint32_t value) {
  char text[256];
  std::snprintf(text, sizeof text, format, static_cast<int>(value));
  CurrentPlatform().DebugOutput(text);
}

}  // namespace

StatusCode StartLiveStream(LibraryState& library, DeviceSlot& slot, uint8_t selector) {
  const uint8_t payload[1] = {selector};
  return MxExchange(library, slot, kStartLiveData, payload);
}

StatusCode StopLiveStream(LibraryState& library, DeviceSlot& slot, uint8_t selector) {
  const uint8_t payload[1] = {selector};
  const StatusCode status = MxExchange(library, slot, kStopLiveData, payload);
  if (status != StatusCode::Success) return status;
  ClearLiveData(slot);  // its result is not reported
  return status;
}

StatusCode FetchLiveBlock(DeviceSlot& slot, uint8_t* block) {
  CurrentPlatform().DebugOutputWide(u"GetLiveData In\n");
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  if (!ReadBlock(slot, kFetchWindowSeconds).success) {
    CurrentPlatform().DebugOutputWide(u"GetLiveData Fail\n");
    return TraceFailure("live data", StatusCode::NoAnswer, "no whole block came within 1 s");
  }
  std::memcpy(block, slot.buffer->response, kLiveBlockSize);
  DebugLine("GetLiveData Out %d\n", kLiveBlockSize);
  return StatusCode::Success;
}

StatusCode ClearLiveData(DeviceSlot& slot) {
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  const BlockRead read = ReadBlock(slot, kDrainWindowSeconds);
  if (!read.success) return TraceFailure("live data", StatusCode::NoAnswer, "no whole block came within 2 s");
  DebugLine("ClearLiveData Out %d\n", read.count);
  return StatusCode::Success;
}

}  // namespace korvane::mx
