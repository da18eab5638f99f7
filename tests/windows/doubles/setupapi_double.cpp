// SPDX-License-Identifier: MIT
// The setupapi.dll double: the device-setup calls of discovery, answered
// from the bus's present devices. A device information set is a snapshot
// taken when it is made, as the system's is.
#define _SETUPAPI_
#include <windows.h>
// windows.h first.
#include <setupapi.h>
#include <usbiodef.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "double_control.h"

namespace {

// Size of the buffer for one id, terminator included, so at most 199 characters of it are kept.
constexpr std::size_t kLongestInstanceId = 200;  // MAX_DEVICE_ID_LEN

// One device as it was when the set was made. The strings are copies, so a later change on the bus
// does not reach a set already handed out.
struct Member {
  uint32_t devInst;
  std::string instanceId;
  std::string path;
};

// What an HDEVINFO points to here. A device's position in `members` is its identity within the
// set, so the list must not be reordered or shortened after it is made.
struct MemberList {
  std::vector<Member> members;
};

MemberList* AsSet(HDEVINFO set) { return static_cast<MemberList*>(set); }

// Sets the error and returns false, which converts to FALSE, so that a failing call can leave in
// one statement.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

extern "C" {

// A request for any other class, or without both flags, still succeeds and gets an empty set; the
// caller then meets ERROR_NO_MORE_ITEMS at its first enumeration. The caller owns the set and must
// destroy it.
HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND /*hwndParent*/, DWORD Flags) {
  auto* set = new (std::nothrow) MemberList;
  if (set == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  // Only the present devices of the USB device interface class are on this bus.
  const bool usbDevices = ClassGuid != nullptr && *ClassGuid == GUID_DEVINTERFACE_USB_DEVICE &&
                          Enumerator == nullptr && (Flags & DIGCF_DEVICEINTERFACE) != 0 &&
                          (Flags & DIGCF_PRESENT) != 0;
  // `usbDevices` does not change in the loop: when false no device is asked for, when true the
  // loop ends at the first index the bus does not have.
  for (uint32_t index = 0; usbDevices; ++index) {
    Member member;
    char id[kLongestInstanceId] = {};
    char path[MAX_PATH] = {};
    if (!KorvaneDoublePresentDevice(index, &member.devInst, id, sizeof id, path, sizeof path)) break;
    member.instanceId = id;
    member.path = path;
    set->members.push_back(member);
  }
  // Counted up here and down in SetupDiDestroyDeviceInfoList, so a set the library forgets to
  // destroy shows in the tests' counters.
  KorvaneDoubleCountDeviceInfoSet(1);
  return set;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (DeviceInfoSet == nullptr || DeviceInfoSet == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  delete AsSet(DeviceInfoSet);
  KorvaneDoubleCountDeviceInfoSet(-1);
  return TRUE;
}

// The caller raises MemberIndex from 0 until ERROR_NO_MORE_ITEMS. cbSize must be filled in
// beforehand, as the real call demands.
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  if (DeviceInfoSet == nullptr || DeviceInfoSet == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  const MemberList* set = AsSet(DeviceInfoSet);
  if (MemberIndex >= set->members.size()) return Fail(ERROR_NO_MORE_ITEMS);
  DeviceInfoData->ClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
  DeviceInfoData->DevInst = set->members[MemberIndex].devInst;
  // Carries the position to the later calls, which find the device by it. The record therefore
  // only makes sense with the set it came from.
  DeviceInfoData->Reserved = MemberIndex;
  return TRUE;
}

// Works in two ways: without DeviceInfoData, MemberIndex runs over all devices of the set; with
// it, only index 0 exists and means that device. For the third device (Reserved 2), index 0 gives
// member 2 and index 1 gives ERROR_NO_MORE_ITEMS.
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  if (DeviceInfoSet == nullptr || DeviceInfoSet == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
  const MemberList* set = AsSet(DeviceInfoSet);
  // Each device has one interface of the class: member 0 of its own list.
  std::size_t member = MemberIndex;
  if (DeviceInfoData != nullptr) {
    if (MemberIndex != 0) return Fail(ERROR_NO_MORE_ITEMS);
    member = DeviceInfoData->Reserved;
  }
  if (*InterfaceClassGuid != GUID_DEVINTERFACE_USB_DEVICE || member >= set->members.size()) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  DeviceInterfaceData->InterfaceClassGuid = GUID_DEVINTERFACE_USB_DEVICE;
  DeviceInterfaceData->Flags = SPINT_ACTIVE;
  // SetupDiGetDeviceInterfaceDetailA looks up the path by this position.
  DeviceInterfaceData->Reserved = member;
  return TRUE;
}

// Meant to be called twice: first with no buffer and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but reports the size, then with a buffer of that size.
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA /*DeviceInfoData*/) {
  if (DeviceInfoSet == nullptr || DeviceInfoSet == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  const MemberList* set = AsSet(DeviceInfoSet);
  if (DeviceInterfaceData->Reserved >= set->members.size()) return Fail(ERROR_NO_MORE_ITEMS);
  const std::string& path = set->members[DeviceInterfaceData->Reserved].path;
  // Counted from the offset of DevicePath, not from the structure's size, which may include
  // padding. A path of 60 characters needs 4 + 60 + 1 = 65 bytes.
  const DWORD required = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  // Set before the buffer checks, so that a caller refused for lack of room still learns how much
  // it needs.
  if (RequiredSize != nullptr) *RequiredSize = required;
  if (DeviceInterfaceDetailData == nullptr) {
    return Fail(DeviceInterfaceDetailDataSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  }
  // The size field holds the fixed part's size: 5 in a 32-bit process, 8 in a 64-bit one.
  if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (DeviceInterfaceDetailDataSize < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
  return TRUE;
}

// The size is reported in characters with the terminator, also when the call fails for lack of
// room. A null buffer counts as too small whatever size is given.
BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize, PDWORD RequiredSize) {
  if (DeviceInfoSet == nullptr || DeviceInfoSet == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const MemberList* set = AsSet(DeviceInfoSet);
  if (DeviceInfoData->Reserved >= set->members.size()) return Fail(ERROR_NO_SUCH_DEVINST);
  const std::string& id = set->members[DeviceInfoData->Reserved].instanceId;
  const DWORD required = static_cast<DWORD>(id.size() + 1);
  if (RequiredSize != nullptr) *RequiredSize = required;
  if (DeviceInstanceId == nullptr || DeviceInstanceIdSize < required) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // `required` includes the terminator, which c_str() supplies, so the copy ends the text too.
  std::memcpy(DeviceInstanceId, id.c_str(), required);
  return TRUE;
}

}  // extern "C"
