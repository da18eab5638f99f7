// SPDX-License-Identifier: MIT
// What a test tells the doubles of the system's USB DLLs, and what it asks
// them: the devices on the bus, unplugging and replugging them, faults on
// their pipes, and the counts of what is still open or pending. Exported
// by the winusb.dll double (plain C, caller-cleans-stack).
#pragma once

#include <stdint.h>

#ifdef KORVANE_DOUBLE_BUILDING
#define KORVANE_DOUBLE_API __declspec(dllexport)
#else
#define KORVANE_DOUBLE_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Faults of one device; KorvaneDoubleFault applies one.
enum KorvaneDoubleFaultKind {
  kDoubleSilent = 1,          // takes every request, never answers (value 1 on, 0 off)
  kDoubleAnswerLatencyMs = 2, // every answer comes `value` ms after the device queued it
  kDoubleWriteNeverEnds = 3,  // the next write on `pipe` stays pending until aborted
  kDoubleAnswerAtAbort = 4,   // the next read on `pipe` completes only when the pipe is
                              // aborted, with the answer: one that landed just before the abort
  kDoubleShortAnswer = 5,     // the next answer on `pipe` is cut to `value` bytes
  kDoubleSurplus = 6,         // the next answer on `pipe` carries `value` bytes more
  kDoubleStall = 7,           // the next transfer on `pipe` stalls the endpoint
  kDoubleStallAtRead = 8,     // `pipe` halts as its read number `value` (0 = the first
                              // since the fault was set) starts, with earlier reads queued
  // The device models' own behaviour (the logger's SD card, the gateway):
  kDoubleSdPieceSize = 9,       // the card's next piece size in turn; 0 clears the list
                                // (the card then sends whole sectors)
  kDoubleSdPieceIntervalMs = 10, // each piece comes `value` ms after the host asked
  kDoubleSdStopsAfterBytes = 11, // the card falls silent after `value` bytes of its stream
  kDoubleZeroLengthPacketAfterPieces = 12,  // the gateway ends each whole-packet piece
                                            // with a zero-length packet (1 on, 0 off)
};

// Removes every device from the bus and attaches the devices of `list`
// (names of the simulated catalog: "logger", "gateway", "logger-bootloader",
// comma-separated; "" for none). Returns the number attached, or -1 when a
// device file of the devices removed was still open (a leaked handle).
KORVANE_DOUBLE_API int KorvaneDoubleReset(const char* list);

// Device `device` (0 = the first attached) leaves the bus: later calls on its
// handles fail with `callError` (a Win32 error), its pending transfers end with
// `completionStatus` (an NTSTATUS, which GetOverlappedResult turns into its
// Win32 error). 0 for either picks the default (ERROR_NO_SUCH_DEVICE,
// STATUS_NO_SUCH_DEVICE).
KORVANE_DOUBLE_API int KorvaneDoubleUnplug(int device, uint32_t callError, int32_t completionStatus);
// It comes back at the same interface path, with the same instance id, as a
// new physical device object (the old handles stay dead).
KORVANE_DOUBLE_API int KorvaneDoubleReplug(int device);

KORVANE_DOUBLE_API int KorvaneDoubleFault(int device, int kind, uint8_t pipe, uint32_t value);

struct KorvaneDoubleCounters {
  int32_t usbHandles;        // WinUsb_Initialize not yet matched by WinUsb_Free
  int32_t pendingTransfers;  // transfers started and not ended
  int32_t deviceInfoSets;    // SetupDiGetClassDevsA not yet destroyed
  int32_t transfersStarted;
  int32_t aborts;
  int32_t flushes;
  int32_t pipeResets;
  int32_t requestsOnBus;  // transfers and control requests that reached a device
  int32_t callsOnGoneDevices;  // calls refused because the device had left
  int32_t reenumerations;      // times a device left and came back by itself
  // WinUsb_Free called with transfers of the handle still pending: an error of
  // the caller (the real driver cancels them; the doubles cancel and count).
  int32_t freesWithIoPending;
  // Overlapped transfers that ended before their call returned (the call
  // returned TRUE): reads whose bytes were there as they started, and writes
  // of one packet with none before them on their pipe.
  int32_t readsDoneAtOnce;
  int32_t writesDoneAtOnce;
};
KORVANE_DOUBLE_API void KorvaneDoubleCount(struct KorvaneDoubleCounters* counters);

// What pipe `pipe` of device `device` saw since it was attached; 0 when
// there is no such device.
struct KorvaneDoublePipeCounters {
  int32_t failedReads;  // reads that ended stalled or with the device gone
  int32_t resets;       // WinUsb_ResetPipe calls
};
KORVANE_DOUBLE_API int KorvaneDoublePipeCount(int device, uint8_t pipe, struct KorvaneDoublePipeCounters* counters);

// The interface path of device `device` as it is now ("" when unknown).
KORVANE_DOUBLE_API int KorvaneDoubleInterfacePath(int device, char* path, uint32_t size);

// For the setupapi.dll and cfgmgr32.dll doubles: member `index` of the
// present devices, in bus order; 0 past the last.
KORVANE_DOUBLE_API int KorvaneDoublePresentDevice(uint32_t index, uint32_t* devInst, char* instanceId,
                                                  uint32_t idSize, char* path, uint32_t pathSize);
// The instance id of the device node `devInst`; 0 when no such node is present.
KORVANE_DOUBLE_API int KorvaneDoubleInstanceId(uint32_t devInst, char* instanceId, uint32_t idSize);
KORVANE_DOUBLE_API void KorvaneDoubleCountDeviceInfoSet(int change);
// For the cfgmgr32.dll double: the device node of the present device with
// instance id `instanceId`, and the name of the physical device object of
// node `devInst`; 0 when no such device is present.
KORVANE_DOUBLE_API int KorvaneDoubleLocateDevNode(const char* instanceId, uint32_t* devInst);
KORVANE_DOUBLE_API int KorvaneDoubleObjectName(uint32_t devInst, char* name, uint32_t size);

// Makes korvane.dll's LoadLibraryExW refuse LOAD_LIBRARY_SEARCH_SYSTEM32
// with ERROR_INVALID_PARAMETER, as Windows 7 and Vista without KB2533623 do
// (it patches the DLL's import of the function; call it before the library
// loads its device DLLs). With `missingDll` ("winusb.dll"; null for none),
// that DLL is not found by its full path either (ERROR_MOD_NOT_FOUND).
// Returns 1 when the import was found and patched.
KORVANE_DOUBLE_API int KorvaneDoubleRefuseSearchFlag(const char* missingDll);
struct KorvaneDoubleLoads {
  int32_t refused;     // loads refused for the flag
  int32_t byFullPath;  // loads of a full path in the system folder
};
KORVANE_DOUBLE_API void KorvaneDoubleCountLoads(struct KorvaneDoubleLoads* loads);

#ifdef __cplusplus
}
#endif
