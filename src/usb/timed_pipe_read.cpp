/*
 * Runs a single overlapped read on a pipe and returns its byte count and its end together. The
 * read either completes at once, or is pending and waited for up to the time-out, then aborted and
 * collected. The event made for the read lives until the read has ended.
 */
#include "usb/timed_pipe_read.h"

#include "usb/platform.h"

namespace korvane {

PipeReadResult TimedPipeRead(DeviceSlot& slot, uint8_t pipe, uint8_t* buffer, uint32_t length,
                             uint32_t timeoutMs) {
  Platform& platform = CurrentPlatform();
  PipeReadResult result;

  Overlapped overlapped;
  overlapped.event = platform.CreateEvent(false, false);
  if (overlapped.event == kInvalidHandle) return result;
  platform.ResetEvent(overlapped.event);
  uint32_t count = 0;

  if (platform.ReadPipe(slot.winUsbHandle, pipe, buffer, length, &count, &overlapped)) {
    result = {count, PipeReadEnd::Completed};
  } else {
    const IoError error = platform.LastError();
    if (error == IoError::DeviceGone) {
      slot.present = 0;
      result.end = PipeReadEnd::DeviceGone;
    } else if (error == IoError::Pending && count == 0) {
      if (platform.WaitForEvent(overlapped.event, timeoutMs) == WaitResult::Signalled) {
        if (platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true)) {
          result = {count, PipeReadEnd::Completed};
        }
      } else {
        // A read that completed just before the abort still delivers.
        platform.AbortPipe(slot.winUsbHandle, pipe);
        // The last argument makes this wait for the aborted read to end, since `overlapped` and
        // `count` are on this stack frame and must outlive it.
        if (!platform.GetOverlappedResult(slot.fileHandle, &overlapped, &count, true)) count = 0;
        if (count == 0) platform.CancelIo(slot.fileHandle);
        result = {count, PipeReadEnd::TimedOut};
      }
    }
  }
  platform.CloseEvent(overlapped.event);
  return result;
}

}  // namespace korvane
