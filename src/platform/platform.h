// The platform seam: one operation for each platform call the library makes,
// plus every wait, sleep and clock read. The code above it is written once;
// each backend (win32, libusb, the simulated bus) implements this interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// A handle of the platform: device file, WinUSB interface, event or thread.
// kInvalidHandle (-1) is the "no handle" value; 0 is never a valid handle.
using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

inline bool IsValidHandle(Handle handle) { return handle != kInvalidHandle && handle != 0; }

// The three conditions of a failed call that the transfers tell apart
// (the Windows error numbers 2, 997 and 998), and everything else.
enum class IoError : uint8_t {
  None,
  DeviceGone,  // the device has gone (ERROR_FILE_NOT_FOUND)
  Pending,     // the overlapped operation is still running (ERROR_IO_PENDING)
  BadBuffer,   // the buffer cannot be used (ERROR_NOACCESS)
  Stalled,     // the endpoint has halted; it stays so until ResetPipe
  Other,
};

// The overlapped record of one pending pipe transfer: the caller zeroes it,
// sets `event` and keeps it alive until the transfer has ended. `opaque` is
// the backend's own room (it holds a Windows OVERLAPPED, for example).
struct Overlapped {
  Handle event = kInvalidHandle;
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

  // Device-setup service: the present devices of the USB device interface
  // class, with instance id and interface path.
  virtual std::vector<PresentDevice> PresentDevices() = 0;

  // Device file: read/write, shared, existing only, overlapped I/O.
  // kInvalidHandle on failure.
  virtual Handle OpenDeviceFile(const char* path) = 0;
  virtual void CloseFile(Handle file) = 0;

  // WinUSB-style interface handle over an open device file.
  virtual bool UsbInitialize(Handle file, Handle* usb) = 0;
  virtual void UsbFree(Handle usb) = 0;
  // Device speed (kFullSpeed, kHighSpeed).
  virtual bool QueryDeviceSpeed(Handle usb, uint8_t* speed) = 0;
  // The 9-byte standard interface descriptor of the alternate setting.
  virtual bool QueryInterfaceSettings(Handle usb, uint8_t alternateSetting,
                                      uint8_t descriptor[9]) = 0;

  // Pipe transfers. With `overlapped`, true means done at once; false with
  // LastError() == Pending means running, completion signals the event.
  // Without it the call returns when the transfer is done. Several
  // overlapped reads may wait on one pipe at once, each with its own record
  // and buffer (the log download keeps up to 32); they complete in the
  // order they were started, as the pipe delivers its bytes.
  virtual bool WritePipe(Handle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                         uint32_t* transferred, Overlapped* overlapped) = 0;
  virtual bool ReadPipe(Handle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                        uint32_t* transferred, Overlapped* overlapped) = 0;
  // Ends every pending transfer of the pipe.
  virtual bool AbortPipe(Handle usb, uint8_t pipe) = 0;
  // Ends the calling thread's pending I/O on the device file.
  virtual bool CancelIo(Handle file) = 0;
  // Ends the one pending transfer of `overlapped`, whichever thread started
  // it (for when an abort of its pipe failed).
  virtual bool CancelTransfer(Handle file, Overlapped* overlapped) = 0;
  // Discards bytes that an earlier read left kept on the pipe (the rest of a
  // packet longer than that read asked for).
  virtual bool FlushPipe(Handle usb, uint8_t pipe) = 0;
  // Clears a halted (stalled) endpoint, so that transfers on it work again.
  virtual bool ResetPipe(Handle usb, uint8_t pipe) = 0;
  // The final state of an overlapped transfer; with `wait` it blocks until
  // the transfer has ended. False with LastError() == Pending when it is
  // still running and `wait` is false.
  virtual bool GetOverlappedResult(Handle file, Overlapped* overlapped, uint32_t* transferred,
                                   bool wait) = 0;

  // Events.
  virtual Handle CreateEvent(bool manualReset, bool initialState) = 0;
  virtual bool ResetEvent(Handle event) = 0;
  virtual bool SetEvent(Handle event) = 0;
  virtual WaitResult WaitForEvent(Handle event, uint32_t milliseconds) = 0;
  // Whether the event is signalled, without waiting (and without consuming
  // an auto-reset event's signal).
  virtual bool IsEventSignalled(Handle event) = 0;
  virtual void CloseEvent(Handle event) = 0;

  // The condition of the calling thread's last failed call.
  virtual IoError LastError() = 0;

  // Time.
  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual WallClock Now() = 0;
  // Milliseconds of a clock that never steps (for bounding waits: the wall
  // clock can be set back or forward while one runs).
  virtual uint64_t MonotonicMs() = 0;
  // The local calendar time of `secondsSinceEpoch` as the C runtime's ctime
  // writes it: "Wed Jun 30 21:49:08 1993\n" (24 characters and a line feed).
  virtual std::string CTimeText(int64_t secondsSinceEpoch) = 0;

  // Threads. The handle is closed with CloseThread (which does not wait).
  virtual Handle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) = 0;
  virtual void CloseThread(Handle thread) = 0;

  // The full path of the running executable ("" when unknown).
  virtual std::string ExecutablePath() = 0;
  // The platform's path separator ('\\' on Windows, '/' elsewhere).
  virtual char PathSeparator() = 0;

  // Debugger output, narrow and UTF-16.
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
