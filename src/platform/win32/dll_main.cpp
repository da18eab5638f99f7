// SPDX-License-Identifier: MIT
// Both Windows DLLs (korvane.dll and korvane-sim.dll) reset the library
// state when a process loads them; elsewhere a load-time initialiser does
// it. The storage is still zero then, so the reset makes no platform call.
#include <windows.h>

#include "core/library_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) korvane::Library().ResetToLoadState();
  return TRUE;
}
