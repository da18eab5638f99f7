// SPDX-License-Identifier: MIT
// The winusb.dll double: the WinUSB calls the library makes, over the bus,
// and the control calls of the tests.
#define KORVANE_DOUBLE_BUILDING
#include <windows.h>
// windows.h first.
#include <winusb.h>

#include <cstring>

#include "double_bus.h"
#include "double_control.h"

using korvane::doubles::Bus;
using korvane::doubles::Interface;

namespace {

// Only a cast. The bus compares the pointer with its open interfaces before it reads through it,
// so a handle already freed ends in ERROR_INVALID_HANDLE.
Interface* AsInterface(WINUSB_INTERFACE_HANDLE handle) { return static_cast<Interface*>(handle); }

// Cuts a text that does not fit and always terminates it when there is room for anything: "abcdef"
// into 4 bytes gives "abc" and the terminator. Callers are not told of the cut.
void CopyText(const std::string& text, char* into, uint32_t size) {
  // With size 0, size - 1 would wrap round to the largest value and the copy would overrun the
  // buffer.
  if (size == 0) return;
  const std::size_t count = std::min<std::size_t>(text.size(), size - 1);
  std::memcpy(into, text.data(), count);
  into[count] = '\0';
}

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  Interface* handle = nullptr;
  // On failure the caller's handle is left as it was, and the bus has set the last error.
  if (!Bus::Instance().Initialize(DeviceHandle, &handle)) return FALSE;
  *InterfaceHandle = handle;
  return TRUE;
}

BOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  return Bus::Instance().Free(AsInterface(InterfaceHandle));
}

BOOL WINAPI WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE InterfaceHandle, ULONG InformationType,
                                          PULONG BufferLength, PVOID Buffer) {
  // Speed is the one query answered, and it takes one byte. BufferLength is the room on entry and
  // the number of bytes written on return.
  if (InformationType != DEVICE_SPEED || *BufferLength < 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint8_t speed = 0;
  if (!Bus::Instance().QuerySpeed(AsInterface(InterfaceHandle), &speed)) return FALSE;
  *static_cast<UCHAR*>(Buffer) = speed;
  *BufferLength = 1;
  return TRUE;
}

BOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                          PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor) {
  // The USB interface descriptor is nine single-byte fields without padding, so the bus's bytes
  // can be copied over the structure as they are.
  uint8_t bytes[9];
  if (!Bus::Instance().QueryInterface(AsInterface(InterfaceHandle), AlternateInterfaceNumber, bytes)) return FALSE;
  std::memcpy(UsbAltInterfaceDescriptor, bytes, sizeof bytes);
  return TRUE;
}

// The bus copies the bytes before it returns, so Buffer need not outlive the call; the OVERLAPPED
// must stay until the write ends. FALSE with ERROR_IO_PENDING is the normal answer to an
// overlapped write, but one done at once returns TRUE.
BOOL WINAPI WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                             ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped) {
  // The bus takes the direction from the pipe's top bit, and the null in the read buffer's place
  // makes it refuse a mismatch: a write to 0x82 ends in ERROR_INVALID_PARAMETER.
  return Bus::Instance().StartTransfer(AsInterface(InterfaceHandle), PipeID, nullptr, Buffer, BufferLength,
                                       LengthTransferred, Overlapped);
}

// Buffer is filled only when the read ends, so for an overlapped read both it and the OVERLAPPED
// must stay valid until then, also after an abort.
BOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                            ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped) {
  return Bus::Instance().StartTransfer(AsInterface(InterfaceHandle), PipeID, Buffer, nullptr, BufferLength,
                                       LengthTransferred, Overlapped);
}

// Succeeds with nothing pending too. Cancelled reads keep the bytes they had received, so the
// caller should look at the count of each record.
BOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID) {
  return Bus::Instance().AbortPipe(AsInterface(InterfaceHandle), PipeID);
}

// Discards the bytes kept from a longer packet on an IN pipe; on an OUT pipe it is counted and
// changes nothing.
BOOL WINAPI WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID) {
  return Bus::Instance().FlushPipe(AsInterface(InterfaceHandle), PipeID);
}

// A halted OUT pipe fails each write until this call clears the halt.
BOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID) {
  return Bus::Instance().ResetPipe(AsInterface(InterfaceHandle), PipeID);
}

// ---- control ----

int KorvaneDoubleReset(const char* list) { return Bus::Instance().Reset(list != nullptr ? list : ""); }

int KorvaneDoubleUnplug(int device, uint32_t callError, int32_t completionStatus) {
  return Bus::Instance().Unplug(device, callError, completionStatus) ? 1 : 0;
}

int KorvaneDoubleReplug(int device) { return Bus::Instance().Replug(device) ? 1 : 0; }

int KorvaneDoubleFault(int device, int kind, uint8_t pipe, uint32_t value) {
  return Bus::Instance().Fault(device, kind, pipe, value) ? 1 : 0;
}

void KorvaneDoubleCount(KorvaneDoubleCounters* counters) {
  int pending = 0;
  // The values below are matched to the fields by position, so their order must follow the
  // declaration of KorvaneDoubleCounters; two swapped counters of one type would still compile.
  const Bus::Counters counted = Bus::Instance().Count(&pending);
  *counters = KorvaneDoubleCounters{counted.usbHandles,       pending,
                                    counted.deviceInfoSets,   counted.transfersStarted,
                                    counted.aborts,           counted.flushes,
                                    counted.pipeResets,       counted.requestsOnBus,
                                    counted.callsOnGoneDevices, counted.reenumerations,
                                    counted.freesWithIoPending, counted.readsDoneAtOnce,
                                    counted.writesDoneAtOnce};
}

// Returns 0 and leaves `counters` untouched when the bus has no figures for that device and pipe.
int KorvaneDoublePipeCount(int device, uint8_t pipe, KorvaneDoublePipeCounters* counters) {
  korvane::doubles::PipeCounts counts;
  if (!Bus::Instance().CountPipe(device, pipe, &counts)) return 0;
  *counters = KorvaneDoublePipeCounters{counts.failedReads, counts.resets};
  return 1;
}

// An empty path means failure: the caller gets an empty text and 0.
int KorvaneDoubleInterfacePath(int device, char* path, uint32_t size) {
  const std::string text = Bus::Instance().InterfacePath(device);
  CopyText(text, path, size);
  return text.empty() ? 0 : 1;
}

// The setupapi double calls this with index 0, 1, 2 and so on, and takes the first 0 returned as
// the end of the list. The texts are written only on success.
int KorvaneDoublePresentDevice(uint32_t index, uint32_t* devInst, char* instanceId, uint32_t idSize, char* path,
                               uint32_t pathSize) {
  std::string id;
  std::string interfacePath;
  if (!Bus::Instance().PresentDevice(index, devInst, &id, &interfacePath)) return 0;
  CopyText(id, instanceId, idSize);
  CopyText(interfacePath, path, pathSize);
  return 1;
}

int KorvaneDoubleInstanceId(uint32_t devInst, char* instanceId, uint32_t idSize) {
  std::string id;
  if (!Bus::Instance().InstanceId(devInst, &id)) return 0;
  CopyText(id, instanceId, idSize);
  return 1;
}

// `change` is +1 for a set made and -1 for one destroyed. The count lives in the bus so that
// KorvaneDoubleCount reports it with the others.
void KorvaneDoubleCountDeviceInfoSet(int change) { Bus::Instance().CountDeviceInfoSet(change); }

int KorvaneDoubleLocateDevNode(const char* instanceId, uint32_t* devInst) {
  return Bus::Instance().Locate(instanceId, devInst) ? 1 : 0;
}

// The name goes through a local string, so `name` stays as it was when the bus does not find the
// device.
int KorvaneDoubleObjectName(uint32_t devInst, char* name, uint32_t size) {
  std::string text;
  if (!Bus::Instance().PhysicalObjectName(devInst, &text)) return 0;
  CopyText(text, name, size);
  return 1;
}

}  // extern "C"
