// SPDX-License-Identifier: MIT
// The platform seam: one operation for each platform call the library makes,
// plus every wait, sleep and clock read. The code above it is written once;
// each backend (win32, libusb, the simulated bus) implements this interface.
//
// This is the ground floor: it includes nothing of the library, and every
// layer above may use it. Each operation says what it returns, which error
// kinds it gives, whether it blocks, and what it may be called under. Every
// operation may be called from any thread unless it says otherwise; none
// takes a lock of the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// One handle type per kind of platform object, so that an event can never
// be passed where a USB interface is wanted. Invalid (-1) is the "no handle"
// value; 0 is never a valid handle either.
enum class FileHandle : std::intptr_t { Invalid = -1 };
enum class UsbHandle : std::intptr_t { Invalid = -1 };
enum class EventHandle : std::intptr_t { Invalid = -1 };
enum class ThreadHandle : std::intptr_t { Invalid = -1 };

template <class HandleKind>
constexpr bool IsValidHandle(HandleKind handle) {
  const auto value = static_cast<std::intptr_t>(handle);
  return value != -1 && value != 0;
}

// Why an operation did not succeed. None is success; every operation that
// can fail returns one of these, so no call's meaning depends on another
// call made after it.
enum class IoError : uint8_t {
  None,
  DeviceGone,  // the device has gone from the bus (Windows error 2, 31, 433, 1167; ENODEV)
  Pending,     // an overlapped transfer is still running (ERROR_IO_PENDING, ERROR_IO_INCOMPLETE)
  BadBuffer,   // the buffer cannot be used (ERROR_NOACCESS)
  Stalled,     // the endpoint has halted; it stays so until ResetPipe
  Other,
};

inline constexpr bool Succeeded(IoError error) { return error == IoError::None; }

// The result of a pipe transfer call: its error kind and, when that is None,
// the bytes it moved.
// A failure converts to a result with no bytes.
struct TransferResult {
  constexpr TransferResult(IoError failure = IoError::None, uint32_t count = 0)  // NOLINT: implicit
      : error(failure), transferred(count) {}
  IoError error;
  uint32_t transferred;
  constexpr bool Done() const { return error == IoError::None; }
};

// The overlapped record of one pending pipe transfer: the caller zeroes it,
// sets `event` and keeps it alive until the transfer has ended. `opaque` is
// the backend's own room (it holds a Windows OVERLAPPED, for example).
struct Overlapped {
  EventHandle event = EventHandle::Invalid;
  alignas(8) unsigned char opaque[64] = {};
};

// One member of the set of present devices, in the order the system reports
// them. `interfacePath` is empty when the device exposes no interface of the
// USB device class or its detail record could not be fetched.
struct PresentDevice {
  std::string instanceId;  // for example "USB\VID_16D0&PID_0D97\5&1A2B..."
  std::string interfacePath;
};

enum class WaitResult : uint8_t { Signalled, TimedOut, Failed };

// Device speed values as the device information query reports them.
inline constexpr uint8_t kFullSpeed = 1;
inline constexpr uint8_t kHighSpeed = 3;

// Wall clock reading: seconds since 1970-01-01 00:00 UTC and the
// milliseconds within the current second.
struct WallClock {
  int64_t seconds = 0;
  uint32_t milliseconds = 0;
};

using ThreadRoutine = uint32_t (*)(void* argument);

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- devices ----

  // The present devices of the USB device interface class, with instance id
  // and interface path. Blocks while the system enumerates (no bus traffic
  // of its own). Empty when none are present or the service is missing; may
  // throw std::bad_alloc.
  virtual std::vector<PresentDevice> PresentDevices() = 0;

  // Opens the device file at `path`: read/write, shared, existing only,
  // overlapped I/O. FileHandle::Invalid on any failure (gone, held
  // elsewhere, access denied). Does not block on the device.
  virtual FileHandle OpenDeviceFile(const char* path) = 0;
  // Closes it; an invalid handle is ignored. Every transfer on it must have
  // ended (the transfer layer guarantees that).
  virtual void CloseFile(FileHandle file) = 0;

  // A WinUSB-style interface handle over an open device file, into `*usb`.
  // Errors: DeviceGone, Other. Blocks for the interface claim only.
  virtual IoError UsbInitialize(FileHandle file, UsbHandle* usb) = 0;
  // Releases the interface handle; an invalid handle is ignored. No transfer
  // may still be pending on it.
  virtual void UsbFree(UsbHandle usb) = 0;
  // The device's speed (kFullSpeed, kHighSpeed) into `*speed`. Errors:
  // DeviceGone (also for a device that has left since `usb` was made, or
  // has come back as another device: the backend asks the system where it
  // can, putting nothing on the bus), Other.
  virtual IoError QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) = 0;
  // The 9-byte standard interface descriptor of the alternate setting.
  // Errors: DeviceGone, Other.
  virtual IoError QueryInterfaceSettings(UsbHandle usb, uint8_t alternateSetting,
                                         uint8_t descriptor[9]) = 0;

  // ---- pipe transfers ----

  // Writes or reads on a bulk pipe. With `overlapped` the call does not
  // block: the result is Done (completed at once, with its count) or
  // Pending (running; its end signals the record's event and is collected
  // with GetOverlappedResult), or the error that kept it from starting:
  // DeviceGone, BadBuffer, Stalled, Other. Without `overlapped` the call
  // blocks until the transfer has ended and gives its final result. Several
  // overlapped reads may wait on one pipe at once, each with its own record
  // and buffer; they complete in the order they were started, as the pipe
  // delivers its bytes.
  virtual TransferResult WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* buffer,
                                   uint32_t length, Overlapped* overlapped) = 0;
  virtual TransferResult ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                  Overlapped* overlapped) = 0;
  // The final state of an overlapped transfer. With `wait` it blocks until
  // the transfer has ended; without, a running transfer gives Pending. An
  // ended transfer gives its bytes with None, or its error: DeviceGone,
  // Stalled, Other (aborted or cancelled included; `transferred` then holds
  // what moved before the end).
  virtual TransferResult GetOverlappedResult(FileHandle file, Overlapped* overlapped,
                                             bool wait) = 0;
  // Ends every pending transfer of the pipe; returns once they are ended or
  // ending (their events then signal). Errors: DeviceGone, Other.
  virtual IoError AbortPipe(UsbHandle usb, uint8_t pipe) = 0;
  // Ends the calling thread's pending I/O on the device file. Errors: Other.
  virtual IoError CancelIo(FileHandle file) = 0;
  // Ends the one pending transfer of `overlapped`, whichever thread started
  // it (for when an abort of its pipe failed). Errors: Other (also when it
  // had already ended).
  virtual IoError CancelTransfer(FileHandle file, Overlapped* overlapped) = 0;
  // Discards bytes that an earlier read left kept on the pipe (the rest of a
  // packet longer than that read asked for). Does not block. Errors:
  // DeviceGone, Other.
  virtual IoError FlushPipe(UsbHandle usb, uint8_t pipe) = 0;
  // Clears a halted (stalled) endpoint, so that transfers on it work again.
  // Blocks for one control request. Errors: DeviceGone, Other.
  virtual IoError ResetPipe(UsbHandle usb, uint8_t pipe) = 0;

  // ---- events ----

  // A new event; EventHandle::Invalid when none can be made.
  virtual EventHandle CreateEvent(bool manualReset, bool initialState) = 0;
  // Errors of the three below: Other (an invalid or closed event).
  virtual IoError ResetEvent(EventHandle event) = 0;
  virtual IoError SetEvent(EventHandle event) = 0;
  // Blocks up to `milliseconds` (on the platform's clock) for the event.
  virtual WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) = 0;
  // Whether the event is signalled, without waiting (and without consuming
  // an auto-reset event's signal).
  virtual bool IsEventSignalled(EventHandle event) = 0;
  virtual void CloseEvent(EventHandle event) = 0;

  // ---- time ----

  // Blocks for `milliseconds` on the platform's clock. A backend whose
  // library can be unloaded while a thread of its own runs ends the sleep
  // at once when the unload begins.
  virtual void Sleep(uint32_t milliseconds) = 0;
  // True once the library is being unloaded (or the process is exiting):
  // a thread of the library's own stops waiting for anything then. Never
  // on a backend whose unload waits for its threads to leave (Windows pins
  // its DLL while one runs).
  virtual bool ShuttingDown() { return false; }
  virtual WallClock Now() = 0;
  // Milliseconds of a clock that never steps (for bounding waits: the wall
  // clock can be set back or forward while one runs).
  virtual uint64_t MonotonicMs() = 0;
  // The local calendar time of `secondsSinceEpoch` as the C runtime's ctime
  // writes it: "Wed Jun 30 21:49:08 1993\n" (24 characters and a line feed).
  virtual std::string CTimeText(int64_t secondsSinceEpoch) = 0;

  // ---- threads ----

  // Starts `routine` on a new thread; ThreadHandle::Invalid when it cannot
  // start. The handle is closed with CloseThread (which does not wait).
  virtual ThreadHandle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) = 0;
  virtual void CloseThread(ThreadHandle thread) = 0;

  // ---- host ----

  // The full path of the running executable ("" when unknown).
  virtual std::string ExecutablePath() = 0;
  // The platform's path separator ('\\' on Windows, '/' elsewhere).
  virtual char PathSeparator() = 0;

  // Debugger output, narrow and UTF-16. Never blocks on a reader.
  virtual void DebugOutput(const char* text) = 0;
  virtual void DebugOutputWide(const char16_t* text) = 0;
};

// The current platform of the process. The shipped libraries fix it at build
// time (DefaultPlatform, defined by the backend linked in); tests and the
// simulated library install their own.
Platform& CurrentPlatform();
void InstallPlatform(Platform* platform);  // nullptr: back to DefaultPlatform()
Platform& DefaultPlatform();

}  // namespace korvane
