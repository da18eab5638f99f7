// SPDX-License-Identifier: MIT
// A platform that hands every call to another one: a test overrides only the
// calls it wants to change (refuse threads, count events, ...).
#pragma once

#include "platform/platform.h"

namespace korvane::testing {

// Derived classes override single calls, and the rest reach the inner platform with arguments and
// results unchanged. Forwarding goes one way: when the inner platform calls one of its own
// methods, an override in a derived class is not involved. Calls that share a handle or a transfer
// record belong together, so changing one may mean changing its partners.
class ForwardingPlatform : public Platform {
 public:
  // Keeps a reference without taking ownership, so the inner platform must outlive this object.
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  std::vector<PresentDevice> PresentDevices() override { return inner_.PresentDevices(); }
  FileHandle OpenDeviceFile(const char* path) override { return inner_.OpenDeviceFile(path); }
  void CloseFile(FileHandle file) override { inner_.CloseFile(file); }
  IoError UsbInitialize(FileHandle file, UsbHandle* usb) override { return inner_.UsbInitialize(file, usb); }
  void UsbFree(UsbHandle usb) override { inner_.UsbFree(usb); }
  IoError QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) override { return inner_.QueryDeviceSpeed(usb, speed); }
  // The 9 documents the expected size only; as a parameter this is a plain pointer, and the
  // compiler does not check the length.
  IoError QueryInterfaceSettings(UsbHandle usb, uint8_t setting, uint8_t descriptor[9]) override {
    return inner_.QueryInterfaceSettings(usb, setting, descriptor);
  }
  // The caller's record is passed on by address, null included, so the inner platform sees the
  // same record here and in GetOverlappedResult.
  TransferResult WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                           Overlapped* overlapped) override {
    return inner_.WritePipe(usb, pipe, buffer, length, overlapped);
  }
  TransferResult ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                          Overlapped* overlapped) override {
    return inner_.ReadPipe(usb, pipe, buffer, length, overlapped);
  }
  // An override that completes reads or writes by itself must also answer here, or the inner
  // platform is asked about a transfer it never started.
  TransferResult GetOverlappedResult(FileHandle file, Overlapped* overlapped, bool wait) override {
    return inner_.GetOverlappedResult(file, overlapped, wait);
  }
  IoError AbortPipe(UsbHandle usb, uint8_t pipe) override { return inner_.AbortPipe(usb, pipe); }
  IoError CancelIo(FileHandle file) override { return inner_.CancelIo(file); }
  IoError CancelTransfer(FileHandle file, Overlapped* overlapped) override {
    return inner_.CancelTransfer(file, overlapped);
  }
  IoError FlushPipe(UsbHandle usb, uint8_t pipe) override { return inner_.FlushPipe(usb, pipe); }
  IoError ResetPipe(UsbHandle usb, uint8_t pipe) override { return inner_.ResetPipe(usb, pipe); }
  // The handle belongs to the inner platform. An override that makes up its own handles must also
  // take over the reset, set, wait, query and close calls that receive them.
  EventHandle CreateEvent(bool manualReset, bool initialState) override {
    return inner_.CreateEvent(manualReset, initialState);
  }
  IoError ResetEvent(EventHandle event) override { return inner_.ResetEvent(event); }
  IoError SetEvent(EventHandle event) override { return inner_.SetEvent(event); }
  WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) override {
    return inner_.WaitForEvent(event, milliseconds);
  }
  bool IsEventSignalled(EventHandle event) override { return inner_.IsEventSignalled(event); }
  void CloseEvent(EventHandle event) override { inner_.CloseEvent(event); }
  void Sleep(uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  // Platform does not force an override of this one, so leaving it out would still compile, but
  // the base class would then answer in place of the inner platform.
  bool ShuttingDown() override { return inner_.ShuttingDown(); }
  WallClock Now() override { return inner_.Now(); }
  uint64_t MonotonicMs() override { return inner_.MonotonicMs(); }
  std::string CTimeText(int64_t seconds) override { return inner_.CTimeText(seconds); }
  // The routine and its argument go through unwrapped, so an override that wants to watch the
  // thread's work has to pass on a routine of its own.
  ThreadHandle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override {
    return inner_.StartThread(routine, argument, threadId);
  }
  void CloseThread(ThreadHandle thread) override { inner_.CloseThread(thread); }
  std::string ExecutablePath() override { return inner_.ExecutablePath(); }
  char PathSeparator() override { return inner_.PathSeparator(); }
  void DebugOutput(const char* text) override { inner_.DebugOutput(text); }
  void DebugOutputWide(const char16_t* text) override { inner_.DebugOutputWide(text); }

 private:
  // Being a reference, it cannot be pointed at another platform after construction.
  Platform& inner_;
};

}  // namespace korvane::testing
