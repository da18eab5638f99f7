// SPDX-License-Identifier: MIT
// The system DLLs of the device path (SetupAPI, the configuration manager,
// WinUSB), loaded from the system folder only and never from the folders
// the host program is searched in: none of them is a known DLL, so a copy
// placed beside the program would otherwise be loaded instead. Where the
// system refuses the system-folder search flag (Windows 7 and Vista without
// KB2533623), they are loaded by their full path in the system folder.
#pragma once

#include <windows.h>
// windows.h must come first for these.
#include <cfgmgr32.h>
#include <setupapi.h>
#include <winusb.h>

namespace korvane {

struct DeviceDlls {
  decltype(&::SetupDiGetClassDevsA) getClassDevs = nullptr;
  decltype(&::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
  decltype(&::SetupDiEnumDeviceInterfaces) enumDeviceInterfaces = nullptr;
  decltype(&::SetupDiGetDeviceInterfaceDetailA) getInterfaceDetail = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
  decltype(&::CM_Get_Device_ID_Size) getDeviceIdSize = nullptr;
  decltype(&::CM_Get_Device_IDA) getDeviceId = nullptr;
  decltype(&::CM_Locate_DevNodeA) locateDevNode = nullptr;
  decltype(&::CM_Get_DevNode_Status) getDevNodeStatus = nullptr;
  decltype(&::CM_Get_DevNode_Registry_PropertyA) getDevNodeProperty = nullptr;
  decltype(&::WinUsb_Initialize) initialize = nullptr;
  decltype(&::WinUsb_Free) free = nullptr;
  decltype(&::WinUsb_QueryDeviceInformation) queryDeviceInformation = nullptr;
  decltype(&::WinUsb_QueryInterfaceSettings) queryInterfaceSettings = nullptr;
  decltype(&::WinUsb_WritePipe) writePipe = nullptr;
  decltype(&::WinUsb_ReadPipe) readPipe = nullptr;
  decltype(&::WinUsb_AbortPipe) abortPipe = nullptr;
  decltype(&::WinUsb_FlushPipe) flushPipe = nullptr;
  decltype(&::WinUsb_ResetPipe) resetPipe = nullptr;

  bool setupReady() const {
    return getClassDevs && enumDeviceInfo && enumDeviceInterfaces && getInterfaceDetail &&
           destroyDeviceInfoList && getDeviceIdSize && getDeviceId && locateDevNode && getDevNodeStatus &&
           getDevNodeProperty;
  }
  bool usbReady() const {
    return initialize && free && queryDeviceInformation && queryInterfaceSettings && writePipe && readPipe &&
           abortPipe && flushPipe && resetPipe;
  }
};

// Loaded on first use and kept for the life of the process. A DLL or
// function that is missing leaves its entries null, and writes one line to
// the debugger output.
const DeviceDlls& LoadedDeviceDlls();

}  // namespace korvane
