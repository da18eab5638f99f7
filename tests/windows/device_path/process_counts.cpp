// SPDX-License-Identifier: MIT
#include "process_counts.h"

#include <windows.h>
// windows.h first.
#include <tlhelp32.h>
#include <winternl.h>

#include <string>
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
  // Declared with one element, but count entries lie here one after another in the caller's
  // buffer.
  HandleEntry entries[1];
};
constexpr SYSTEM_INFORMATION_CLASS kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

}  // namespace

// Reads the system-wide handle table and keeps the entries of this process. A failure other than a
// short buffer gives an empty list, which ProcessHandleCount reports as 0.
std::vector<ProcessHandle> ProcessHandles() {
  std::vector<ProcessHandle> handles;
  std::vector<unsigned char> room(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = NtQuerySystemInformation(kSystemHandleInformation, room.data(),
                                                     static_cast<ULONG>(room.size()), &needed);
    if (status == kStatusInfoLengthMismatch) {
      // The table's size is not known beforehand and can change between calls, so the room doubles
      // from 1 MiB to 2, 4 and so on until the table fits.
      room.resize(room.size() * 2);
      continue;
    }
    if (status != 0) return handles;
    const auto* table = reinterpret_cast<const HandleTable*>(room.data());
    for (ULONG i = 0; i < table->count; ++i) {
      const HandleEntry& entry = table->entries[i];
      if (entry.processId == GetCurrentProcessId()) handles.push_back(ProcessHandle{entry.handle, entry.objectType});
    }
    return handles;
  }
}

std::string HandleTypeName(uint32_t value) {
  alignas(8) unsigned char room[1024] = {};
  ULONG length = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  if (NtQueryObject(handle, ObjectTypeInformation, room, sizeof room, &length) != 0) return "?";
  const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(room);
  std::string name;
  // Length counts bytes of UTF-16, so "File" has Length 8 and gives 4 characters.
  for (USHORT i = 0; i < type->TypeName.Length / 2; ++i) name += static_cast<char>(type->TypeName.Buffer[i]);
  return name;
}

int ProcessHandleCount() { return static_cast<int>(ProcessHandles().size()); }

namespace {

constexpr THREADINFOCLASS kThreadStartAddress = static_cast<THREADINFOCLASS>(9);  // ThreadQuerySetWin32StartAddress

// Whether thread `id` was started at a routine of `module`.
bool StartsIn(DWORD id, HMODULE module) {
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
  // A thread from the snapshot may have ended by now; it then counts as not the library's.
  if (thread == nullptr) return false;
  PVOID start = nullptr;
  const NTSTATUS status = NtQueryInformationThread(thread, kThreadStartAddress, &start, sizeof start, nullptr);
  CloseHandle(thread);
  HMODULE owner = nullptr;
  // Finds the module that contains the start address; with the unchanged-refcount flag, no
  // FreeLibrary is owed for owner.
  return status == 0 && start != nullptr &&
         GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(start), &owner) &&
         owner == module;
}

}  // namespace

// Returns -1 when korvane.dll is not loaded or the snapshot fails, as distinct from 0 threads.
int LibraryThreadCount() {
  HMODULE library = GetModuleHandleA("korvane.dll");
  if (library == nullptr) return -1;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  int running = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot holds the threads of all processes, so the owner is checked first and other
    // processes' threads are not opened.
    if (entry.th32OwnerProcessID == GetCurrentProcessId() && StartsIn(entry.th32ThreadID, library)) ++running;
  }
  CloseHandle(snapshot);
  return running;
}

}  // namespace korvane::windows
