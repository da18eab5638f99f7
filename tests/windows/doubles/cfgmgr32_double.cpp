// The cfgmgr32.dll double: the instance id of a device node, from the bus.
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

}  // extern "C"
