// SPDX-License-Identifier: MIT
/* A C program built the way Microsoft's tools build one: an MSVC-target
 * object, linked by an MSVC-compatible linker against korvane-sim.lib, with
 * no C runtime at all (this machine has none for that target). Exit code 0
 * when the simulated logger is found, 10 + the status otherwise. */
#include <korvane.h>

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void __cdecl mainCRTStartup(void) {
  DeviceListEntry record;
  StatusCode status = GetConnected(&record);
  ExitProcess(status == KORVANE_SUCCESS && record.deviceType == KORVANE_DEVICE_TYPE2 ? 0 : 10u + status);
}
