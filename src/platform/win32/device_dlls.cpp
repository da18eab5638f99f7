#include "platform/win32/device_dlls.h"

namespace korvane {

namespace {

// LOAD_LIBRARY_SEARCH_SYSTEM32: Windows 8, and Windows 7 with KB2533623.
constexpr DWORD kSystemFolderOnly = 0x00000800;

template <class Function>
void Find(HMODULE module, const char* name, Function* function) {
  if (module == nullptr) return;
  // Through void(*)(), the generic function pointer type.
  *function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

DeviceDlls Load() {
  DeviceDlls dlls;
  HMODULE setup = ::LoadLibraryExW(L"setupapi.dll", nullptr, kSystemFolderOnly);
  HMODULE manager = ::LoadLibraryExW(L"cfgmgr32.dll", nullptr, kSystemFolderOnly);
  HMODULE usb = ::LoadLibraryExW(L"winusb.dll", nullptr, kSystemFolderOnly);
  Find(setup, "SetupDiGetClassDevsA", &dlls.getClassDevs);
  Find(setup, "SetupDiEnumDeviceInfo", &dlls.enumDeviceInfo);
  Find(setup, "SetupDiEnumDeviceInterfaces", &dlls.enumDeviceInterfaces);
  Find(setup, "SetupDiGetDeviceInterfaceDetailA", &dlls.getInterfaceDetail);
  Find(setup, "SetupDiDestroyDeviceInfoList", &dlls.destroyDeviceInfoList);
  Find(manager, "CM_Get_Device_ID_Size", &dlls.getDeviceIdSize);
  Find(manager, "CM_Get_Device_IDA", &dlls.getDeviceId);
  Find(usb, "WinUsb_Initialize", &dlls.initialize);
  Find(usb, "WinUsb_Free", &dlls.free);
  Find(usb, "WinUsb_QueryDeviceInformation", &dlls.queryDeviceInformation);
  Find(usb, "WinUsb_QueryInterfaceSettings", &dlls.queryInterfaceSettings);
  Find(usb, "WinUsb_ControlTransfer", &dlls.controlTransfer);
  Find(usb, "WinUsb_WritePipe", &dlls.writePipe);
  Find(usb, "WinUsb_ReadPipe", &dlls.readPipe);
  Find(usb, "WinUsb_AbortPipe", &dlls.abortPipe);
  Find(usb, "WinUsb_FlushPipe", &dlls.flushPipe);
  Find(usb, "WinUsb_ResetPipe", &dlls.resetPipe);
  return dlls;
}

}  // namespace

const DeviceDlls& LoadedDeviceDlls() {
  static const DeviceDlls dlls = Load();
  return dlls;
}

}  // namespace korvane
