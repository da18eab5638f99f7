// SPDX-License-Identifier: MIT
/* Loads a korvane DLL the way an application does (LoadLibraryA and
 * GetProcAddress), resolves every export by name and by ordinal, and checks
 * the answers with no device attached.
 * Usage: korvane_load_library_test <dll name>; exit code 0 when all held. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "korvane.h"
#include "korvane_export_list.h" /* kExports: { name, ordinal } of the .def */

// Calls the DLL purely through pointers from GetProcAddress, so these types repeat each export's
// signature and calling convention by hand and the compiler cannot compare them with the library.
// A failed check adds to one shared counter and the run goes on; a library that does not load, or
// a missing connection function, ends it at once with exit code 1.
typedef uint8_t(KORVANE_CALL *DeviceIsReadyFunction)(void);
typedef StatusCode(KORVANE_CALL *GetConnectedFunction)(DeviceListEntry *record);
typedef StatusCode(KORVANE_CALL *MxGetSerialNumberFunction)(uint8_t *serial);
typedef void(KORVANE_CALL *CloseDeviceFunction)(uint32_t reserved);

static int failures = 0;

static void Check(int holds, const char *what) {
  printf("%s: %s\n", holds ? "ok  " : "FAIL", what);
  if (!holds) ++failures;
}

// Returns 0 at the first byte that differs from the fill. A write that happens to store the fill
// value itself goes unnoticed.
static int Untouched(const void *memory, size_t size, unsigned char fill) {
  const unsigned char *bytes = (const unsigned char *)memory;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != fill) return 0;
  }
  return 1;
}

int main(int argc, char **argv) {
  const char *dllName = argc > 1 ? argv[1] : "korvane.dll";
  HMODULE library = LoadLibraryA(dllName);
  if (library == NULL) {
    printf("FAIL: LoadLibraryA(\"%s\"): error %lu\n", dllName, (unsigned long)GetLastError());
    return 1;
  }

  const size_t exportCount = sizeof kExports / sizeof kExports[0];
  size_t resolved = 0;
  for (size_t i = 0; i < exportCount; ++i) {
    FARPROC byName = GetProcAddress(library, kExports[i].name);
    // MAKEINTRESOURCEA puts the number in the low word of the pointer with the high bits zero,
    // which is how GetProcAddress tells an ordinal from a name.
    FARPROC byOrdinal = GetProcAddress(library, MAKEINTRESOURCEA(kExports[i].ordinal));
    if (byName == NULL) {
      printf("FAIL: %s not exported\n", kExports[i].name);
      ++failures;
    } else if (byOrdinal != byName) {
      printf("FAIL: %s is not ordinal %u\n", kExports[i].name, kExports[i].ordinal);
      ++failures;
    } else {
      ++resolved;
    }
  }
  // A summary line that leaves the counter alone: each export that did not resolve was counted in
  // the loop.
  printf("%s: %u of %u exports resolved by name and ordinal\n", resolved == exportCount ? "ok  " : "FAIL",
         (unsigned)resolved, (unsigned)exportCount);

  // The step through void (*)(void) keeps compilers from warning about a cast between unlike
  // function types.
  DeviceIsReadyFunction deviceIsReady = (DeviceIsReadyFunction)(void (*)(void))GetProcAddress(library, "DeviceIsReady");
  GetConnectedFunction getConnected = (GetConnectedFunction)(void (*)(void))GetProcAddress(library, "GetConnected");
  CloseDeviceFunction closeDevice = (CloseDeviceFunction)(void (*)(void))GetProcAddress(library, "CloseDevice");
  MxGetSerialNumberFunction getSerialNumber =
      (MxGetSerialNumberFunction)(void (*)(void))GetProcAddress(library, "MxGetSerialNumber");

  if (deviceIsReady == NULL || getConnected == NULL || closeDevice == NULL) {
    printf("FAIL: the connection functions are missing\n");
    return 1;
  }
  Check(deviceIsReady() == 0, "DeviceIsReady() with no device returns 0");

  DeviceListEntry record;
  // Fills padding bytes too, so the whole structure can be compared afterwards.
  memset(&record, 0xA5, sizeof record);
  Check(getConnected(&record) == KORVANE_NO_DEVICE, "GetConnected() with no device returns 7");
  Check(Untouched(&record, sizeof record, 0xA5), "GetConnected() with no device leaves the record untouched");

  // A DLL without this export is reported as a skip here and does not add to the failures.
  if (getSerialNumber != NULL) {
    uint8_t serial[128];
    memset(serial, 0xA5, sizeof serial);
    Check(getSerialNumber(serial) == KORVANE_NO_DEVICE, "MxGetSerialNumber() with no device returns 7");
    Check(Untouched(serial, sizeof serial, 0xA5), "MxGetSerialNumber() with no device leaves the buffer untouched");
  } else {
    printf("skip: MxGetSerialNumber is not in this DLL\n");
  }

  closeDevice(0);
  Check(deviceIsReady() == 0, "DeviceIsReady() after CloseDevice(0) returns 0");

  // The function pointers above are dead once this succeeds; what follows uses this program's own
  // data.
  Check(FreeLibrary(library) != 0, "FreeLibrary");
  printf("%s: %s\n", failures == 0 ? "PASS" : "FAIL", dllName);
  return failures == 0 ? 0 : 1;
}
