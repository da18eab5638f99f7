#include "process_counts.h"

#include <windows.h>
// windows.h first.
#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

namespace korvane::windows {

namespace {

// SYSTEM_HANDLE_INFORMATION (class 16): one entry per handle of the system.
struct HandleEntry {
  ULONG processId;
  UCHAR objectType;
  UCHAR flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
constexpr SYSTEM_INFORMATION_CLASS kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

}  // namespace

int ProcessHandleCount() {
  std::vector<unsigned char> room(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQuerySystemInformation(kSystemHandleInformation, room.data(),
                                                     static_cast<ULONG>(room.size()), &needed);
    if (status == kStatusInfoLengthMismatch) {
      room.resize(room.size() * 2);
      continue;
    }
    if (status != 0) return -1;
    const auto* table = reinterpret_cast<const HandleTable*>(room.data());
    int mine = 0;
    for (ULONG i = 0; i < table->count; ++i) {
      if (table->entries[i].processId == GetCurrentProcessId()) ++mine;
    }
    return mine;
  }
}

int ProcessThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int mine = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++mine;
  }
  CloseHandle(snapshot);
  return mine;
}

}  // namespace korvane::windows
