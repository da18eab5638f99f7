// SPDX-License-Identifier: MIT
// Windows 7 and Vista without KB2533623, for korvane.dll: LoadLibraryExW
// refuses LOAD_LIBRARY_SEARCH_SYSTEM32 with ERROR_INVALID_PARAMETER. The
// double patches korvane.dll's import of the function (its entry in the
// import address table), so that only the library sees the older system.
#define KORVANE_DOUBLE_BUILDING
#include <windows.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "double_control.h"

namespace {

constexpr DWORD kSearchSystem32 = 0x00000800;

// Both counters are atomic because the library may load DLLs from several threads at once.
std::atomic<int> refused{0};
std::atomic<int> byFullPath{0};
wchar_t missing[MAX_PATH] = {};  // set before the library loads anything

// Compares without regard to case and then wants a backslash right after the folder. With
// "C:\Windows\System32" (19 characters), name[19] must be the backslash, so a sibling such as
// "C:\Windows\System32x\a.dll" does not match. A null name gives false.
bool InSystemFolder(LPCWSTR name) {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return name != nullptr && length > 0 && length < MAX_PATH && _wcsnicmp(name, folder, length) == 0 &&
         name[length] == L'\\';
}

// Stands in for LoadLibraryExW in the library's import table, so its signature and calling
// convention must stay those of the real function.
HMODULE WINAPI RefusingLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  if ((flags & kSearchSystem32) != 0) {
    ++refused;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (InSystemFolder(name)) {
    // InSystemFolder has just found a backslash in the name, so wcsrchr cannot return null here.
    const wchar_t* fileName = std::wcsrchr(name, L'\\') + 1;
    if (missing[0] != L'\0' && _wcsicmp(fileName, missing) == 0) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // Counted before the real load, so an attempt that then fails counts too; one refused as
    // missing does not.
    ++byFullPath;
  }
  // Goes through this module's own import, which PatchImport leaves alone; patched as well, it
  // would call itself without end.
  return LoadLibraryExW(name, file, flags);
}

// Points `module`'s import of `function` from `dll` at `replacement`.
bool PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
       ++entry) {
    // Without the original thunks there are no names to search: the loader has overwritten the
    // other table with addresses.
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0 || entry->OriginalFirstThunk == 0) {
      continue;
    }
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    // The two tables run in parallel: the name at one index belongs to the address slot at the
    // same index, so both pointers must advance together.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD protection = 0;
      // The loaded import table may be read-only, so the page is made writable for the one store
      // and then given back its former protection.
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return false;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

// Call it once korvane.dll is loaded but before it loads its own DLLs; returns 0 when the module
// or the import is not found. `missingDll` is a bare file name, and null keeps whatever name was
// set before.
int KorvaneDoubleRefuseSearchFlag(const char* missingDll) {
  if (missingDll != nullptr) {
    MultiByteToWideChar(CP_ACP, 0, missingDll, -1, missing, MAX_PATH);
  }
  HMODULE library = GetModuleHandleA("korvane.dll");
  if (library == nullptr) return 0;
  return PatchImport(library, "kernel32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&RefusingLoadLibraryExW))
             ? 1
             : 0;
}

void KorvaneDoubleCountLoads(KorvaneDoubleLoads* loads) {
  loads->refused = refused.load();
  loads->byFullPath = byFullPath.load();
}

}  // extern "C"
