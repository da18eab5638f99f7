/*
 * korvane.h: device access for the Korvane family of USB CAN-bus data
 * loggers and gateways.
 *
 * Plain C (C99 and C++), one header for every build of the library:
 * korvane.dll (Windows, WinUSB), libkorvane.so / .dylib (libusb-1.0) and
 * libkorvane-sim (simulated devices).
 *
 * General rules
 * - Every function works on the first device the library opened ("slot 0").
 *   DeviceIsReady() or GetConnected() finds and opens it.
 * - Most functions return a StatusCode (one byte, see KORVANE_* below).
 *   The few that return a value instead say so.
 * - Outputs go through pointers into memory that you own, sized as each
 *   function says; they are written only on success unless a function says
 *   otherwise. Pointers are not checked for NULL.
 * - The library takes no locks: issue one command at a time, and none while
 *   a firmware update job runs (UpdateFirmware, UpdateLoggerFirmware).
 * - Callbacks use the C calling convention (__cdecl on 32-bit Windows).
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KORVANE_CALL __cdecl
#define KORVANE_API
#elif defined(KORVANE_BUILDING_LIBRARY)
#define KORVANE_CALL
#define KORVANE_API __attribute__((visibility("default")))
#else
#define KORVANE_CALL
#define KORVANE_API
#endif

/* ---------------------------------------------------------------------
 * Status codes
 * ------------------------------------------------------------------- */
typedef uint8_t StatusCode;

enum {
  KORVANE_SUCCESS = 0,              /* success */
  KORVANE_JOB_HELD = 1,             /* refused: a firmware update job is held;
                                       the file transfers also use 1 for a
                                       failed transfer */
  KORVANE_PATH_MISSING = 2,         /* a required path is NULL or empty */
  KORVANE_IMAGE_UNREADABLE = 3,     /* the firmware image cannot be opened */
  KORVANE_LOG_UNWRITABLE = 4,       /* the reprogramming log cannot be opened */
  KORVANE_NO_PROGRESS_CALLBACK = 5, /* no progress callback is registered */
  KORVANE_NO_ANSWER = 6,            /* the device did not answer, answered
                                       short, or with the wrong command or its
                                       error marker */
  KORVANE_NO_DEVICE = 7,            /* no device is open */
  KORVANE_CHECKSUM_MISMATCH = 9,    /* the device's checksum of transferred
                                       data differs from the library's */
  KORVANE_OUTPUT_FILE_FAILED = 10   /* the output file cannot be opened */
  /* any other value: a status byte reported by the device, unchanged */
};

/* A short English text for a status code (not an export: header only). */
static inline const char *korvane_status_text(StatusCode code) {
  switch (code) {
    case KORVANE_SUCCESS: return "success";
    case KORVANE_JOB_HELD: return "refused: a firmware update job is running, or the transfer failed";
    case KORVANE_PATH_MISSING: return "a required path is missing or empty";
    case KORVANE_IMAGE_UNREADABLE: return "the firmware image cannot be opened";
    case KORVANE_LOG_UNWRITABLE: return "the reprogramming log cannot be opened";
    case KORVANE_NO_PROGRESS_CALLBACK: return "no progress callback is registered";
    case KORVANE_NO_ANSWER: return "the device did not answer, or answered wrongly";
    case KORVANE_NO_DEVICE: return "no device is open";
    case KORVANE_CHECKSUM_MISMATCH: return "the device's checksum differs from the data received";
    case KORVANE_OUTPUT_FILE_FAILED: return "the output file cannot be opened";
    default: return "status reported by the device";
  }
}

/* ---------------------------------------------------------------------
 * Caller-visible records (packed, little-endian multi-byte fields)
 * ------------------------------------------------------------------- */
#pragma pack(push, 1)

/* Device types, from the USB product id (vendor id 0x16D0 for all). */
enum {
  KORVANE_DEVICE_NONE = 0,
  KORVANE_DEVICE_GATEWAY = 1, /* product id 0x0D97 */
  KORVANE_DEVICE_TYPE2 = 2,   /* product id 0x0D7C */
  KORVANE_DEVICE_TYPE3 = 3,   /* product id 0x07C2 */
  KORVANE_DEVICE_TYPE5 = 5    /* product id 0x0F14 */
};

/* 15 bytes: one device. In a DeviceList, id is the slot index; in the
 * record GetConnected writes, id is the device's file handle value (an
 * opaque number, its low 32 bits). */
typedef struct DeviceListEntry {
  uint8_t deviceType;
  uint32_t id;
  uint8_t identity[10];
} DeviceListEntry;

/* 151 bytes: what the device-list callback receives. */
typedef struct DeviceList {
  uint8_t count; /* filled entries, 0 to 10 */
  DeviceListEntry entries[10];
} DeviceList;

/* 79 bytes: one CAN message for CANTx and CANRx. */
typedef struct CanMessage {
  uint8_t selector;   /* sent to the device; its meaning is the device's */
  uint8_t attributes; /* passed through */
  uint8_t length;     /* number of data bytes, at most 64 */
  uint32_t identifier;
  uint32_t time;
  uint32_t waitTime;  /* CANRx: milliseconds to keep asking */
  uint8_t data[64];
} CanMessage;

#pragma pack(pop)

typedef void(KORVANE_CALL *KorvaneDeviceListCallback)(DeviceList *list);
typedef void(KORVANE_CALL *KorvaneProgressCallback)(int32_t percent);

/* ---------------------------------------------------------------------
 * Connection
 * ------------------------------------------------------------------- */

/* Finds and opens a supported device when none is open (the first one the
 * system reports lands in slot 0), then asks it for its speed and its
 * interface. Returns the interface's endpoint count (nonzero) when the
 * device is open and answers, else 0 (not a StatusCode). When the open
 * device no longer answers, every slot is closed and freed, so the next
 * call scans again. A device whose interface path is longer than 399
 * characters is not opened. Devices are tried in the order the system lists
 * them (on Linux and macOS: the order libusb lists them). */
KORVANE_API uint8_t KORVANE_CALL DeviceIsReady(void);

/* Runs DeviceIsReady(); on success writes the 15-byte record of the open
 * device (type, file handle value, identity) and returns 0. With no device
 * returns 7 and writes nothing. */
KORVANE_API StatusCode KORVANE_CALL GetConnected(DeviceListEntry *record);

/* Closes the device in slot 0. The argument is ignored. Does nothing while
 * a firmware update job is held. */
KORVANE_API void KORVANE_CALL CloseDevice(uint32_t reserved);

/* ---------------------------------------------------------------------
 * Callback registration
 * ------------------------------------------------------------------- */

/* Stores the device-list callback (NULL removes it). The library calls it
 * with the refreshed DeviceList each time a firmware update re-scans for
 * its device after the update, on the update's worker thread. */
KORVANE_API void KORVANE_CALL DllRcvCallBack(KorvaneDeviceListCallback callback);

/* Stores the progress callback of firmware updates (NULL removes it). It is
 * called on the update's worker thread with the progress in percent. */
KORVANE_API void KORVANE_CALL ReflashStatusCallBack(KorvaneProgressCallback callback);

/* Stores a 32-bit value; kept for compatibility, the library does not use
 * it. */
KORVANE_API void KORVANE_CALL SetCallbackCriticalSection(uint32_t value);

/* ---------------------------------------------------------------------
 * Identity and versions (Mx family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL MxGetFirmwareVersion(uint16_t *version1, uint8_t *version2,
                                                          uint8_t *version3, uint8_t *version4);
KORVANE_API StatusCode KORVANE_CALL MxGetSerialNumber(uint8_t *serial /* 128 bytes */);
KORVANE_API StatusCode KORVANE_CALL MxSetSerialNumber(uint8_t count, const uint8_t *serial);
KORVANE_API StatusCode KORVANE_CALL MxGetTavricInfo(uint8_t *info1, uint32_t *info2);
KORVANE_API StatusCode KORVANE_CALL GetTavricInfo(uint8_t *info1, uint32_t *info2);
KORVANE_API StatusCode KORVANE_CALL MxUSBGetConfigInfo(uint8_t *guid /* 16 bytes */,
                                                        uint32_t *configSize);
KORVANE_API StatusCode KORVANE_CALL MxGetMMCInfo(uint8_t *info /* 17 bytes */);

/* ---------------------------------------------------------------------
 * Clock and hardware settings (Mx family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL MxGetDateTime(uint32_t *unixTime);
KORVANE_API uint32_t KORVANE_CALL GetDateTime(void);
KORVANE_API StatusCode KORVANE_CALL MxSetDateTime(uint32_t unixTime);
KORVANE_API StatusCode KORVANE_CALL SetDateTime(uint32_t unixTime);
KORVANE_API StatusCode KORVANE_CALL MxGetHWSettings(uint8_t *settings /* 128 bytes */);
KORVANE_API StatusCode KORVANE_CALL MxSetHWSettings(uint8_t parameter1, uint8_t parameter2,
                                                     uint8_t count, const uint8_t *settings);
KORVANE_API StatusCode KORVANE_CALL GetEEPROMPageFormat(uint8_t page, uint8_t *format /* 64 bytes */);
KORVANE_API StatusCode KORVANE_CALL StoreEEPROMHWSettings(uint8_t parameter1, uint8_t parameter2);

/* ---------------------------------------------------------------------
 * CAN bus (Mx family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL InitBus(uint32_t parameter1, uint32_t parameter2,
                                             uint32_t parameter3, uint32_t parameter4);
KORVANE_API StatusCode KORVANE_CALL DeInitBus(void);
KORVANE_API StatusCode KORVANE_CALL CANTx(CanMessage *message);
KORVANE_API StatusCode KORVANE_CALL CANRx(uint16_t *count, CanMessage *message);

/* ---------------------------------------------------------------------
 * Live data (Mx family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL MxUSBStartLiveData(uint8_t selector);
KORVANE_API StatusCode KORVANE_CALL InitLiveData(uint8_t selector);
KORVANE_API StatusCode KORVANE_CALL MxUSBStopLiveData(uint8_t selector);
KORVANE_API StatusCode KORVANE_CALL StopLiveData(uint8_t selector);
KORVANE_API StatusCode KORVANE_CALL MxUSBGetLiveData(uint8_t reserved, uint8_t *block /* 512 bytes */);
KORVANE_API StatusCode KORVANE_CALL GetLiveData(uint8_t reserved, uint8_t *block /* 512 bytes */);

/* ---------------------------------------------------------------------
 * Log catalogue (Mx family)
 *
 * Each function is one command exchange with the device (5,000 ms limit for
 * sending, 5,000 ms for the answer). Results of the StatusCode functions:
 *   0  the device answered (any non-empty answer counts: nothing in it is
 *      checked); the outputs are written. An answer shorter than expected
 *      still gives 0, the fields it does not reach read as 0.
 *   6  the request could not be sent or no answer came within 5,000 ms;
 *      no output is written.
 *   7  no device is open; nothing is sent, no output is written.
 * Multi-byte values travel little-endian; the outputs are written byte by
 * byte, so they need no particular alignment. Names on one line of a pair
 * (MxSDFormat / FormatSDCard, ...) are the same function.
 * ------------------------------------------------------------------- */

/* The number of logs on the SD card into *count (16 bits). */
KORVANE_API StatusCode KORVANE_CALL MxSDLogCount(uint16_t *count);
/* The number of logs on the SD card, returned (not a StatusCode); 0 when
 * there is no device or it does not answer. */
KORVANE_API uint16_t KORVANE_CALL GetLogCount(void);
/* The information record of log `index` (0-based, as the device numbers
 * them) on the SD card. Mind the order of the outputs: after logValue4 come
 * logValue6, logValue7 and then logValue5. Each of the seven values is a
 * 32-bit variable; logBlock16 takes 16 bytes, logBlock255 255 bytes: 252
 * bytes of the record, then the check byte of the device's answer, then two
 * bytes that are always 0 (the answer ends before them). The meaning of the
 * fields is the device's; they are passed through unchanged. */
KORVANE_API StatusCode KORVANE_CALL MxSDLogInfo(uint16_t index, uint32_t *logValue1,
                                                 uint32_t *logValue2, uint32_t *logValue3,
                                                 uint32_t *logValue4, uint32_t *logValue6,
                                                 uint32_t *logValue7, uint32_t *logValue5,
                                                 uint8_t *logBlock16, uint8_t *logBlock255);
KORVANE_API StatusCode KORVANE_CALL GetSDLogInfo(uint16_t index, uint32_t *logValue1,
                                                  uint32_t *logValue2, uint32_t *logValue3,
                                                  uint32_t *logValue4, uint32_t *logValue6,
                                                  uint32_t *logValue7, uint32_t *logValue5,
                                                  uint8_t *logBlock16, uint8_t *logBlock255);
/* The number of logs in partition `partition` into *count (16 bits). */
KORVANE_API StatusCode KORVANE_CALL MxPartitionLogCount(uint8_t partition, uint16_t *count);
/* The number of logs in partition `partition`, returned (not a
 * StatusCode); 0 when there is no device or it does not answer. */
KORVANE_API uint16_t KORVANE_CALL GetPartitionLogCount(uint8_t partition);
/* The information record of log `index` in partition `partition`; the nine
 * outputs as for MxSDLogInfo (same odd order, same sizes). */
KORVANE_API StatusCode KORVANE_CALL MxPartitionLogInfo(uint8_t partition, uint16_t index,
                                                        uint32_t *logValue1, uint32_t *logValue2,
                                                        uint32_t *logValue3, uint32_t *logValue4,
                                                        uint32_t *logValue6, uint32_t *logValue7,
                                                        uint32_t *logValue5, uint8_t *logBlock16,
                                                        uint8_t *logBlock255);
KORVANE_API StatusCode KORVANE_CALL GetPartitionLogInfo(uint8_t partition, uint16_t index,
                                                         uint32_t *logValue1, uint32_t *logValue2,
                                                         uint32_t *logValue3, uint32_t *logValue4,
                                                         uint32_t *logValue6, uint32_t *logValue7,
                                                         uint32_t *logValue5, uint8_t *logBlock16,
                                                         uint8_t *logBlock255);
/* The sector the card currently stands at into *sector (32 bits). */
KORVANE_API StatusCode KORVANE_CALL MxSDCurrentSector(uint32_t *sector);
/* Formats the SD card: every log on it is lost. `argument` goes to the
 * device unchanged; the device's 16-bit answer lands in *result (its
 * meaning is the device's: 0 here does not by itself mean the card was
 * formatted). */
KORVANE_API StatusCode KORVANE_CALL MxSDFormat(uint16_t argument, uint16_t *result);
KORVANE_API StatusCode KORVANE_CALL FormatSDCard(uint16_t argument, uint16_t *result);
/* Formats the card into partitions: `argument` and the `count` (0-255)
 * layout bytes at `layout` go to the device unchanged and in order (layout
 * is not read when count is 0); the device's 16-bit answer lands in
 * *result. */
KORVANE_API StatusCode KORVANE_CALL MxPartitionFormat(uint16_t argument, uint8_t count,
                                                       const uint8_t *layout, uint16_t *result);
KORVANE_API StatusCode KORVANE_CALL FormatSDCardPartitions(uint16_t argument, uint8_t count,
                                                            const uint8_t *layout, uint16_t *result);

/* ---------------------------------------------------------------------
 * Log download (Mx family)
 * ------------------------------------------------------------------- */

/* Downloads SD-card sectors firstSector to lastSector (inclusive, 512 bytes
 * each) into the file at `path` (NUL-terminated, the platform's narrow
 * character set, not NULL). The device is asked to send them, then the data
 * are read from its data pipe as they arrive, at most 512 bytes per read,
 * and appended to the file exactly as received. Any earlier file at `path`
 * is deleted and the file created afresh once the device has acknowledged
 * the request, so it is replaced even when no data arrive. After each read
 * the debugger output receives "LOG FILE %d\n" with that read's byte
 * count. Memory use does not grow with the range. The call holds the
 * calling thread until the download ends.
 * Results:
 *   0  every byte of the range arrived and is in the file. lastSector =
 *      firstSector - 1 asks for nothing: the file is left empty.
 *   6  - the range is refused, before anything is sent or any file is
 *        touched: lastSector below firstSector - 1, or 8,388,608 sectors or
 *        more (the byte count would not fit 32 bits);
 *      - the request could not be sent or was not acknowledged within
 *        5,000 ms (the file is not touched);
 *      - the device stopped sending: no data for 5,000 ms (a read waiting
 *        that long, or reads failing for that long; a read that fails is
 *        tried again after 10 ms), or the device was unplugged (the call
 *        returns at once). The file keeps the bytes that arrived.
 *  10  the file could not be created or written. The announced data are
 *      still read to the end, so the device and the pipe stay in step for
 *      the next command; whatever could be written stays in the file. When
 *      the device also stops sending, 6 is returned.
 *   7  no device is open; nothing is sent, the file is not touched.
 * The data pipe is aborted when the download ends, whatever the result. */
KORVANE_API StatusCode KORVANE_CALL MxSDRequestSendData(const char *path, uint32_t firstSector,
                                                         uint32_t lastSector);
KORVANE_API StatusCode KORVANE_CALL GetLogData(const char *path, uint32_t firstSector,
                                                uint32_t lastSector);
/* Tells the device to stop sending sector data (one command exchange; the
 * answer's content is not looked at). 0 when the device answered, 6 when the
 * request could not be sent or no answer came within 5,000 ms, 7 with no
 * device. A download running on another thread is not stopped by it: the
 * library takes no locks, so issue it between commands. */
KORVANE_API StatusCode KORVANE_CALL MxSDStopSendData(void);
KORVANE_API StatusCode KORVANE_CALL StopLogData(void);

/* ---------------------------------------------------------------------
 * Firmware reflash and configuration transfer (Mx family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL MxReflashFile(const char *path, uint32_t reserved);
KORVANE_API StatusCode KORVANE_CALL ReflashLogger(const char *path, uint32_t reserved);
KORVANE_API uint16_t KORVANE_CALL MxReflash(uint32_t reserved);
KORVANE_API StatusCode KORVANE_CALL MxReconfigureFile(const char *path, uint16_t *result);
KORVANE_API StatusCode KORVANE_CALL SendConfiguration(const char *path, uint16_t *result);
KORVANE_API StatusCode KORVANE_CALL MxConfigFileData(const char *path);

/* ---------------------------------------------------------------------
 * Descriptor, version and configuration information (Zent family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL ZentGetDescriptorInfo(uint32_t selector, uint8_t *info /* 32 bytes */);
KORVANE_API StatusCode KORVANE_CALL GetFirmwareVersion(char *version /* 14 bytes */);
KORVANE_API StatusCode KORVANE_CALL GetConfigurationInfo(uint8_t *configInfo /* 26 bytes */);
KORVANE_API uint8_t KORVANE_CALL GetFileNameFirmwareVersion(const char *path,
                                                             char *versionText /* 14 bytes */);

/* ---------------------------------------------------------------------
 * Log sections and first log file (Zent family)
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL ZentGetLogCount(uint16_t *count1, uint16_t *count2);
KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogSection(uint32_t *sectionValue1,
                                                            uint32_t *sectionValue2);
KORVANE_API StatusCode KORVANE_CALL ZentGetActiveLogSection(uint32_t *activeValue1,
                                                             uint32_t *activeValue2,
                                                             uint32_t *activeValue3,
                                                             uint32_t *activeValue4);
KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogFile(uint32_t first, uint32_t size,
                                                         const char *path);

/* ---------------------------------------------------------------------
 * Firmware update jobs and gateway configuration
 * ------------------------------------------------------------------- */
KORVANE_API StatusCode KORVANE_CALL UpdateFirmware(const char *firmwarePath, const char *logPath);
KORVANE_API StatusCode KORVANE_CALL UpdateLoggerFirmware(const char *firmwarePath,
                                                          const char *logPath);
KORVANE_API StatusCode KORVANE_CALL StopFirmwareUpdate(void);
KORVANE_API StatusCode KORVANE_CALL SendPontixConfiguration(uint32_t reserved, uint32_t size,
                                                             const uint8_t *data);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
