// SPDX-License-Identifier: MIT
// The Windows backend: the platform seam over SetupAPI, the configuration
// manager, WinUSB and the kernel's files, events and overlapped I/O, one
// call for each operation.
#include <windows.h>
// windows.h must come first for these.
#include <usbiodef.h>

#include "platform/win32/device_dlls.h"
#include "platform/win32/device_presence.h"

// windows.h maps CreateEvent to CreateEventA/W; the seam has its own.
#undef CreateEvent

#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

#include "platform/platform.h"
#include "platform/win32/error_kinds.h"

namespace korvane {

namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(Overlapped::opaque), "OVERLAPPED must fit the seam's record");
static_assert(alignof(OVERLAPPED) <= alignof(Overlapped), "OVERLAPPED must be aligned in the seam's record");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "debugger texts are UTF-16");

// Instance ids are read into 260 characters, the terminator included.
constexpr ULONG kInstanceIdBufferSize = 260;
// Seconds between 1601-01-01 (FILETIME's origin) and 1970-01-01.
constexpr ULONGLONG kFileTimeTo1970 = 116444736000000000ull;
constexpr ULONGLONG kFileTimeTicksPerMs = 10000;
constexpr DWORD kLongestModulePath = 32768;

template <class HandleKind>
HANDLE AsHandle(HandleKind handle) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}
template <class HandleKind>
HandleKind FromHandle(HANDLE handle) {
  return handle == nullptr ? HandleKind::Invalid : static_cast<HandleKind>(reinterpret_cast<std::intptr_t>(handle));
}
WINUSB_INTERFACE_HANDLE AsUsb(UsbHandle handle) {
  return reinterpret_cast<WINUSB_INTERFACE_HANDLE>(static_cast<std::intptr_t>(handle));
}

// The error kind of the call that just failed on this thread.
IoError LastIoError() { return IoErrorOf(::GetLastError()); }
IoError ResultOf(BOOL succeeded) { return succeeded ? IoError::None : LastIoError(); }

// A fresh, zeroed OVERLAPPED in the seam's record for a transfer about to
// start; its event is the record's event.
OVERLAPPED* StartOverlapped(Overlapped* overlapped) {
  auto* record = new (overlapped->opaque) OVERLAPPED{};
  record->hEvent = AsHandle(overlapped->event);
  return record;
}

OVERLAPPED* StartedOverlapped(Overlapped* overlapped) {
  return std::launder(reinterpret_cast<OVERLAPPED*>(overlapped->opaque));
}

// The WinUSB calls are made only on handles that an open produced (Wine's
// winusb.dll, for one, aborts on any call but WinUsb_Free), and only when
// WinUSB could be loaded.
template <class HandleKind>
bool Usable(HandleKind handle) {
  return LoadedDeviceDlls().usbReady() && IsValidHandle(handle);
}

const DeviceDlls& Usb() { return LoadedDeviceDlls(); }

// The device path of the first USB device interface of `device`, or "".
std::string FirstInterfacePath(const DeviceDlls& dlls, HDEVINFO set, SP_DEVINFO_DATA& device) {
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  if (!dlls.enumDeviceInterfaces(set, &device, &GUID_DEVINTERFACE_USB_DEVICE, 0, &interfaceData)) {
    return {};
  }
  DWORD required = 0;
  dlls.getInterfaceDetail(set, &interfaceData, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return {};
  // DWORD elements keep the record's alignment.
  const std::size_t words = (required + sizeof(DWORD) - 1) / sizeof(DWORD);
  std::unique_ptr<DWORD[]> storage(new (std::nothrow) DWORD[words]());
  if (!storage) return {};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.get());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!dlls.getInterfaceDetail(set, &interfaceData, detail, required, nullptr, nullptr)) {
    return {};
  }
  const std::size_t room = required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  return std::string(detail->DevicePath, strnlen(detail->DevicePath, room));
}

std::string InstanceId(const DeviceDlls& dlls, DEVINST instance) {
  ULONG length = 0;
  if (dlls.getDeviceIdSize(&length, instance, 0) != CR_SUCCESS) return {};
  char id[kInstanceIdBufferSize] = {};
  if (dlls.getDeviceId(instance, id, kInstanceIdBufferSize, 0) != CR_SUCCESS) return {};
  id[kInstanceIdBufferSize - 1] = '\0';
  return id;
}

struct ThreadStart {
  ThreadRoutine routine;
  void* argument;
  HMODULE module;  // this module, held while the thread runs its code
};

DWORD WINAPI RunThread(LPVOID parameter) {
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  const DWORD result = start.routine(start.argument);
  // The host may have unloaded the library while this thread ran: the
  // reference taken at the start kept it loaded. Dropping it and ending the
  // thread is one call, so no code of the library runs after the drop.
  if (start.module != nullptr) ::FreeLibraryAndExitThread(start.module, result);
  return result;
}

// The module (DLL or program) that this code is part of, with a reference
// of its own.
HMODULE HoldThisModule() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&RunThread)), &module)) {
    return nullptr;
  }
  return module;
}

// Waits of less than a timer tick (15.6 ms unless some program raised the
// timer resolution) would round up to one: they wait on a high-resolution
// waitable timer (Windows 10 1803 and later) instead. Without one, the
// plain wait.
constexpr DWORD kShortestPlainWaitMs = 16;
constexpr DWORD kHighResolutionTimer = 0x00000002;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

// WAIT_OBJECT_0 when `object` was signalled within `milliseconds`,
// WAIT_TIMEOUT when not, WAIT_FAILED when the wait failed; with no object,
// a sleep.
DWORD WaitPrecisely(HANDLE object, DWORD milliseconds) {
  if (milliseconds > 0 && milliseconds < kShortestPlainWaitMs) {
    HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;  // relative, in 100 ns
      DWORD result = WAIT_FAILED;
      if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        // The object first: when both are signalled the wait reports it.
        const HANDLE objects[2] = {object, timer};
        const DWORD count = object != nullptr ? 2 : 1;
        const DWORD ended = ::WaitForMultipleObjects(count, object != nullptr ? objects : objects + 1, FALSE, INFINITE);
        if (ended == WAIT_OBJECT_0) result = object != nullptr ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
        if (ended == WAIT_OBJECT_0 + 1) result = WAIT_TIMEOUT;
      }
      ::CloseHandle(timer);
      if (result != WAIT_FAILED) return result;
    }
  }
  if (object == nullptr) {
    ::Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  return ::WaitForSingleObject(object, milliseconds);
}

class Win32Platform final : public Platform {
 public:
  std::vector<PresentDevice> PresentDevices() override {
    std::vector<PresentDevice> present;
    const DeviceDlls& dlls = LoadedDeviceDlls();
    if (!dlls.setupReady()) return present;
    HDEVINFO set = dlls.getClassDevs(&GUID_DEVINTERFACE_USB_DEVICE, nullptr, nullptr,
                                     DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return present;
    for (DWORD index = 0;; ++index) {
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!dlls.enumDeviceInfo(set, index, &device)) break;
      present.push_back(PresentDevice{InstanceId(dlls, device.DevInst), FirstInterfacePath(dlls, set, device)});
    }
    dlls.destroyDeviceInfoList(set);
    presence_.Listed(present);
    return present;
  }

  FileHandle OpenDeviceFile(const char* path) override {
    const std::optional<DevicePresence::Node> node = presence_.NodeAt(path);
    HANDLE file = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) return FileHandle::Invalid;
    if (node) presence_.Opened(FromHandle<FileHandle>(file), *node);
    return FromHandle<FileHandle>(file);
  }

  void CloseFile(FileHandle file) override {
    if (!IsValidHandle(file)) return;
    presence_.Closed(file);
    ::CloseHandle(AsHandle(file));
  }

  IoError UsbInitialize(FileHandle file, UsbHandle* usb) override {
    if (!Usable(file)) return IoError::Other;
    WINUSB_INTERFACE_HANDLE interfaceHandle = nullptr;
    if (!Usb().initialize(AsHandle(file), &interfaceHandle)) return LastIoError();
    *usb = static_cast<UsbHandle>(reinterpret_cast<std::intptr_t>(interfaceHandle));
    presence_.Initialized(file, *usb);
    return IoError::None;
  }

  void UsbFree(UsbHandle usb) override {
    if (!IsValidHandle(usb) || Usb().free == nullptr) return;
    presence_.Freed(usb);
    Usb().free(AsUsb(usb));
  }

  IoError QueryDeviceSpeed(UsbHandle usb, uint8_t* speed) override {
    if (!Usable(usb)) return IoError::Other;
    ULONG length = 1;
    UCHAR value = 0;
    if (!Usb().queryDeviceInformation(AsUsb(usb), DEVICE_SPEED, &length, &value)) return LastIoError();
    // WinUSB answers the speed (and the interface descriptor) from what it
    // learnt at initialisation, also for a device that has left since: the
    // configuration manager says whether it is still there.
    if (!presence_.StillPresent(usb)) return IoError::DeviceGone;
    *speed = value;
    return IoError::None;
  }

  IoError QueryInterfaceSettings(UsbHandle usb, uint8_t alternateSetting, uint8_t descriptor[9]) override {
    if (!Usable(usb)) return IoError::Other;
    USB_INTERFACE_DESCRIPTOR settings{};
    if (!Usb().queryInterfaceSettings(AsUsb(usb), alternateSetting, &settings)) return LastIoError();
    const uint8_t bytes[9] = {settings.bLength,          settings.bDescriptorType,
                              settings.bInterfaceNumber, settings.bAlternateSetting,
                              settings.bNumEndpoints,    settings.bInterfaceClass,
                              settings.bInterfaceSubClass, settings.bInterfaceProtocol,
                              settings.iInterface};
    std::memcpy(descriptor, bytes, sizeof bytes);
    return IoError::None;
  }

  TransferResult WritePipe(UsbHandle usb, uint8_t pipe, const uint8_t* buffer, uint32_t length,
                           Overlapped* overlapped) override {
    if (!Usable(usb)) return IoError::Other;
    ULONG count = 0;
    // WinUSB does not write through the buffer pointer of a write.
    const BOOL done = Usb().writePipe(AsUsb(usb), pipe, const_cast<PUCHAR>(buffer), length, &count,
                                      overlapped != nullptr ? StartOverlapped(overlapped) : nullptr);
    return done ? TransferResult{IoError::None, count} : TransferResult{LastIoError()};
  }

  TransferResult ReadPipe(UsbHandle usb, uint8_t pipe, uint8_t* buffer, uint32_t length,
                          Overlapped* overlapped) override {
    if (!Usable(usb)) return IoError::Other;
    ULONG count = 0;
    const BOOL done = Usb().readPipe(AsUsb(usb), pipe, buffer, length, &count,
                                     overlapped != nullptr ? StartOverlapped(overlapped) : nullptr);
    return done ? TransferResult{IoError::None, count} : TransferResult{LastIoError()};
  }

  TransferResult GetOverlappedResult(FileHandle file, Overlapped* overlapped, bool wait) override {
    DWORD count = 0;
    const BOOL done = ::GetOverlappedResult(AsHandle(file), StartedOverlapped(overlapped), &count,
                                            wait ? TRUE : FALSE);
    return TransferResult{ResultOf(done), count};
  }

  IoError AbortPipe(UsbHandle usb, uint8_t pipe) override {
    if (!Usable(usb)) return IoError::Other;
    return ResultOf(Usb().abortPipe(AsUsb(usb), pipe));
  }

  IoError CancelIo(FileHandle file) override { return ResultOf(::CancelIo(AsHandle(file))); }

  IoError CancelTransfer(FileHandle file, Overlapped* overlapped) override {
    return ResultOf(::CancelIoEx(AsHandle(file), StartedOverlapped(overlapped)));
  }

  IoError FlushPipe(UsbHandle usb, uint8_t pipe) override {
    if (!Usable(usb)) return IoError::Other;
    return ResultOf(Usb().flushPipe(AsUsb(usb), pipe));
  }

  // A transfer on a halted endpoint fails with 31, and so does every call
  // after some removals: a reset refused with that same number (a device
  // that is there answers the clear-halt request) means the device has gone.
  IoError ResetPipe(UsbHandle usb, uint8_t pipe) override {
    if (!Usable(usb)) return IoError::Other;
    if (Usb().resetPipe(AsUsb(usb), pipe)) return IoError::None;
    const DWORD error = ::GetLastError();
    return error == ERROR_GEN_FAILURE ? IoError::DeviceGone : IoErrorOf(error);
  }

  EventHandle CreateEvent(bool manualReset, bool initialState) override {
    return FromHandle<EventHandle>(
        ::CreateEventA(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, nullptr));
  }

  IoError ResetEvent(EventHandle event) override { return ResultOf(::ResetEvent(AsHandle(event))); }

  IoError SetEvent(EventHandle event) override { return ResultOf(::SetEvent(AsHandle(event))); }

  WaitResult WaitForEvent(EventHandle event, uint32_t milliseconds) override {
    switch (WaitPrecisely(AsHandle(event), milliseconds)) {
      case WAIT_OBJECT_0:
        return WaitResult::Signalled;
      case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
      default:
        return WaitResult::Failed;
    }
  }

  // A zero wait takes an auto-reset event's signal; setting it again gives
  // it back (a no-op for a manual-reset event).
  bool IsEventSignalled(EventHandle event) override {
    if (::WaitForSingleObject(AsHandle(event), 0) != WAIT_OBJECT_0) return false;
    ::SetEvent(AsHandle(event));
    return true;
  }

  void CloseEvent(EventHandle event) override {
    if (IsValidHandle(event)) ::CloseHandle(AsHandle(event));
  }

  void Sleep(uint32_t milliseconds) override { WaitPrecisely(nullptr, milliseconds); }

  WallClock Now() override {
    FILETIME fileTime{};
    ::GetSystemTimeAsFileTime(&fileTime);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    const ULONGLONG sinceEpochMs = (ticks - kFileTimeTo1970) / kFileTimeTicksPerMs;
    return WallClock{static_cast<int64_t>(sinceEpochMs / 1000), static_cast<uint32_t>(sinceEpochMs % 1000)};
  }

  // The runtime's ctime keeps its text per thread.
  std::string CTimeText(int64_t secondsSinceEpoch) override {
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    const char* text = std::ctime(&time);
    return text != nullptr ? text : "";
  }

  ThreadHandle StartThread(ThreadRoutine routine, void* argument, uint32_t* threadId) override {
    const HMODULE module = HoldThisModule();
    auto* start = new (std::nothrow) ThreadStart{routine, argument, module};
    if (start == nullptr) {
      if (module != nullptr) ::FreeLibrary(module);
      return ThreadHandle::Invalid;
    }
    DWORD id = 0;
    HANDLE thread = ::CreateThread(nullptr, 0, RunThread, start, 0, &id);
    if (thread == nullptr) {
      if (start->module != nullptr) ::FreeLibrary(start->module);
      delete start;
      return ThreadHandle::Invalid;
    }
    if (threadId != nullptr) *threadId = id;
    return FromHandle<ThreadHandle>(thread);
  }

  void CloseThread(ThreadHandle thread) override {
    if (IsValidHandle(thread)) ::CloseHandle(AsHandle(thread));
  }

  std::string ExecutablePath() override {
    std::string path(MAX_PATH, '\0');
    for (;;) {
      const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return {};
      if (length < path.size()) {
        path.resize(length);
        return path;
      }
      // Cut short: try again with more room.
      if (path.size() >= kLongestModulePath) return {};
      path.resize(path.size() * 2);
    }
  }

  char PathSeparator() override { return '\\'; }

  uint64_t MonotonicMs() override { return ::GetTickCount64(); }

  void DebugOutput(const char* text) override { ::OutputDebugStringA(text); }

  void DebugOutputWide(const char16_t* text) override {
    ::OutputDebugStringW(reinterpret_cast<const wchar_t*>(text));
  }

 private:
  DevicePresence presence_;
};

}  // namespace

Platform& DefaultPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace korvane
