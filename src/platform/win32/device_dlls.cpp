// SPDX-License-Identifier: MIT
#include "platform/win32/device_dlls.h"

#include <string>

namespace korvane {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32: Windows 8, and Windows 7 and Vista with
// KB2533623. Without that update LoadLibraryExW refuses the flag.
constexpr DWORD kSystemFolderOnly = 0x00000800;

// One debugger line for each DLL or function that is missing: without it
// no device is ever found, and nothing else would say why.
void SayMissing(const std::string& what) {
  ::OutputDebugStringA(("korvane: " + what + "; no device can be opened\n").c_str());
}

// The DLL from the system folder, never from the folders the program is
// searched in. Where the search flag is refused, by its full path in the
// system folder; the DLLs it needs are then looked for beside it first.
HMODULE LoadFromSystemFolder(const wchar_t* name, const char* shownName) {
  HMODULE module = ::LoadLibraryExW(name, nullptr, kSystemFolderOnly);
  if (module == nullptr) {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      const std::wstring path = std::wstring(folder, length) + L"\\" + name;
      module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  if (module == nullptr) {
    const DWORD error = ::GetLastError();
    SayMissing(std::string(shownName) + " could not be loaded from the system folder (error " +
               std::to_string(error) + ")");
  }
  return module;
}

template <class Function>
void Find(HMODULE module, const char* dll, const char* name, Function* function) {
  if (module == nullptr) return;
  // Through void(*)(), the generic function pointer type.
  *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
  if (*function == nullptr) SayMissing(std::string(dll) + " has no " + name);
}

DeviceDlls Load() {
  DeviceDlls dlls;
  HMODULE setup = LoadFromSystemFolder(L"setupapi.dll", "setupapi.dll");
  HMODULE manager = LoadFromSystemFolder(L"cfgmgr32.dll", "cfgmgr32.dll");
  HMODULE usb = LoadFromSystemFolder(L"winusb.dll", "winusb.dll");
  Find(setup, "setupapi.dll", "SetupDiGetClassDevsA", &dlls.getClassDevs);
  Find(setup, "setupapi.dll", "SetupDiEnumDeviceInfo", &dlls.enumDeviceInfo);
  Find(setup, "setupapi.dll", "SetupDiEnumDeviceInterfaces", &dlls.enumDeviceInterfaces);
  Find(setup, "setupapi.dll", "SetupDiGetDeviceInterfaceDetailA", &dlls.getInterfaceDetail);
  Find(setup, "setupapi.dll", "SetupDiDestroyDeviceInfoList", &dlls.destroyDeviceInfoList);
  Find(manager, "cfgmgr32.dll", "CM_Get_Device_ID_Size", &dlls.getDeviceIdSize);
  Find(manager, "cfgmgr32.dll", "CM_Get_Device_IDA", &dlls.getDeviceId);
  Find(manager, "cfgmgr32.dll", "CM_Locate_DevNodeA", &dlls.locateDevNode);
  Find(manager, "cfgmgr32.dll", "CM_Get_DevNode_Status", &dlls.getDevNodeStatus);
  Find(manager, "cfgmgr32.dll", "CM_Get_DevNode_Registry_PropertyA", &dlls.getDevNodeProperty);
  Find(usb, "winusb.dll", "WinUsb_Initialize", &dlls.initialize);
  Find(usb, "winusb.dll", "WinUsb_Free", &dlls.free);
  Find(usb, "winusb.dll", "WinUsb_QueryDeviceInformation", &dlls.queryDeviceInformation);
  Find(usb, "winusb.dll", "WinUsb_QueryInterfaceSettings", &dlls.queryInterfaceSettings);
  Find(usb, "winusb.dll", "WinUsb_WritePipe", &dlls.writePipe);
  Find(usb, "winusb.dll", "WinUsb_ReadPipe", &dlls.readPipe);
  Find(usb, "winusb.dll", "WinUsb_AbortPipe", &dlls.abortPipe);
  Find(usb, "winusb.dll", "WinUsb_FlushPipe", &dlls.flushPipe);
  Find(usb, "winusb.dll", "WinUsb_ResetPipe", &dlls.resetPipe);
  return dlls;
}

}  // namespace

const DeviceDlls& LoadedDeviceDlls() {
  static const DeviceDlls dlls = Load();
  return dlls;
}

}  // namespace korvane
