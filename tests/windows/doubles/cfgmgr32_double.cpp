// SPDX-License-Identifier: MIT
// The cfgmgr32.dll double: the instance id of a device node, whether the
// node of an instance id is present (and started), and the name of its
// physical device object, from the bus. A device unplugged has no node; one
// plugged in again has its node back, with a new physical device object.
#define _CFGMGR32_
#include <windows.h>
// windows.h first.
#include <cfgmgr32.h>

#include <cstring>

#include "double_control.h"

extern "C" {

CONFIGRET WINAPI CM_Get_Device_ID_Size(PULONG pulLen, DEVINST dnDevInst, ULONG ulFlags) {
  if (pulLen == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  char id[MAX_DEVICE_ID_LEN] = {};
  if (!KorvaneDoubleInstanceId(dnDevInst, id, sizeof id)) return CR_NO_SUCH_DEVINST;
  *pulLen = static_cast<ULONG>(std::strlen(id));  // without the terminator
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  if (Buffer == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  char id[MAX_DEVICE_ID_LEN] = {};
  if (!KorvaneDoubleInstanceId(dnDevInst, id, sizeof id)) return CR_NO_SUCH_DEVINST;
  const ULONG length = static_cast<ULONG>(std::strlen(id));
  if (BufferLen < length) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, id, length);
  if (BufferLen > length) Buffer[length] = '\0';  // no room for it: the id alone, as the system does
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags) {
  if (pdnDevInst == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != CM_LOCATE_DEVNODE_NORMAL) return CR_INVALID_FLAG;
  // No id is the root of the device tree, which no caller of these doubles asks for.
  if (pDeviceID == nullptr || *pDeviceID == '\0') return CR_INVALID_DEVICE_ID;
  uint32_t node = 0;
  if (!KorvaneDoubleLocateDevNode(pDeviceID, &node)) return CR_NO_SUCH_DEVNODE;
  *pdnDevInst = node;
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
  if (pulStatus == nullptr || pulProblemNumber == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  char id[MAX_DEVICE_ID_LEN] = {};
  if (!KorvaneDoubleInstanceId(dnDevInst, id, sizeof id)) return CR_NO_SUCH_DEVINST;
  // A device that WinUSB serves: its driver loaded and started.
  *pulStatus = DN_DRIVER_LOADED | DN_STARTED;
  *pulProblemNumber = 0;
  return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Registry_PropertyA(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType,
                                                   PVOID Buffer, PULONG pulLength, ULONG ulFlags) {
  if (pulLength == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  if (ulProperty != CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME) return CR_NO_SUCH_VALUE;
  char name[MAX_PATH] = {};
  if (!KorvaneDoubleObjectName(dnDevInst, name, sizeof name)) return CR_NO_SUCH_DEVINST;
  const ULONG size = static_cast<ULONG>(std::strlen(name) + 1);  // with the terminator
  if (pulRegDataType != nullptr) *pulRegDataType = REG_SZ;
  if (Buffer == nullptr || *pulLength < size) {
    *pulLength = size;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(Buffer, name, size);
  *pulLength = size;
  return CR_SUCCESS;
}

}  // extern "C"
