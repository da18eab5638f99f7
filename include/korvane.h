// SPDX-License-Identifier: MIT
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
 * - Issue one command at a time, and none while a firmware update job is
 *   held (UpdateFirmware, UpdateLoggerFirmware): the job's worker thread
 *   uses the device. The job itself is guarded internally, so
 *   StopFirmwareUpdate may be called from any thread.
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
 * call scans again; but while a firmware update job is held the slots are
 * left as they are (the job's worker is using the device) and 0 is
 * returned. While a job is held and slot 0 is free (the worker has closed
 * the restarting device and is looking for it), no scan is made and 0 is
 * returned at once (GetConnected returns 7): the worker's own scan reopens
 * the device, so a caller polling to reconnect gets it once the job ends. A device whose interface path is longer than 399
 * characters is not opened. Devices are tried in the order the system lists
 * them (on Linux and macOS: the order libusb lists them).
 * WinUSB answers the speed and interface queries from what it learnt when
 * the device was opened, so on Windows the check also asks the system's
 * configuration manager whether the device's node is still present and is
 * still the same physical device; nothing is sent to the device. A device
 * that was unplugged (and perhaps plugged in again) since gives 0 once, its
 * old handles are released, and the next call opens it afresh. */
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
 * Mx family: common rules
 *
 * Each function below is one exchange of a sequenced command frame with the
 * device in slot 0 (CANRx repeats its exchange), on the caller's thread.
 * - 7: no device is open; nothing is sent, nothing is written, and the
 *   frame sequence number does not advance.
 * - 6: the request could not be written, no answer came in time (the
 *   answer is waited for 5,000 ms, or the shorter time named below), the
 *   device has gone, or the answer failed the function's check (its first
 *   byte must echo the request's sequence number, or its byte 3 the
 *   command code, where the function says so). Nothing is written then.
 * - An answer shorter than expected is accepted; the fields it did not
 *   carry read as 0. A read that ends with no byte at all (a zero-length
 *   packet, as a device may send behind an answer of whole packets) is no
 *   answer: the read is made again within the function's time-out. The
 *   same holds for the Zent and update requests' answers.
 * - Late answers: the library remembers the sequence numbers of requests
 *   it stopped waiting for (a time-out, a failed write or check, a firmware
 *   or configuration acknowledgement that did not come). An answer whose
 *   first byte is one of those is such a late answer: it is dropped, and
 *   the read is made again within the function's time-out. Each remembered
 *   number drops one answer at most, and is forgotten when a new request
 *   carries it. Any other answer is taken as before.
 * - An answer longer than expected gives its first bytes; the rest of it is
 *   read and dropped (up to 32,768 bytes more, each further packet waited
 *   for at most 50 ms), so it never passes for the next function's answer.
 *   The same holds for the firmware and configuration acknowledgements.
 * - Multi-byte outputs are copied byte for byte from the device's
 *   little-endian answer; output pointers need no alignment.
 * - The library interprets none of the values it passes through.
 * - Not thread-safe: one command at a time, none during a firmware update.
 * ------------------------------------------------------------------- */

/* ---------------------------------------------------------------------
 * Identity and versions (Mx family)
 * ------------------------------------------------------------------- */

/* Firmware version: version1 (2 bytes) from answer bytes 5-6, version2..4
 * from bytes 7, 8, 9. Any answer is accepted. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxGetFirmwareVersion(uint16_t *version1, uint8_t *version2,
                                                          uint8_t *version3, uint8_t *version4);
/* Serial number: exactly 128 bytes into `serial`. The answer must echo the
 * sequence number; waits up to 4,000 ms. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxGetSerialNumber(uint8_t *serial /* 128 bytes */);
/* Writes a serial number of `count` bytes (0 to 255) from `serial` (not
 * read when count is 0). The answer must echo the sequence number; waits up
 * to 4,000 ms. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxSetSerialNumber(uint8_t count, const uint8_t *serial);
/* Logger information: info1 = answer byte 5; info2 = answer byte 6 as an
 * unsigned value (0 to 255). The answer must echo the sequence number;
 * waits up to 4,000 ms. 0, 6, 7. GetTavricInfo is the same function. */
KORVANE_API StatusCode KORVANE_CALL MxGetTavricInfo(uint8_t *info1, uint32_t *info2);
KORVANE_API StatusCode KORVANE_CALL GetTavricInfo(uint8_t *info1, uint32_t *info2);
/* Identity of the configuration the device holds: 16 bytes into `guid`,
 * its size in bytes into `configSize`. Any answer is accepted. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxUSBGetConfigInfo(uint8_t *guid /* 16 bytes */,
                                                        uint32_t *configSize);
/* Memory-card information: exactly 17 bytes into `info`. Any answer is
 * accepted. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxGetMMCInfo(uint8_t *info /* 17 bytes */);

/* ---------------------------------------------------------------------
 * Clock and hardware settings (Mx family)
 * ------------------------------------------------------------------- */

/* The device clock as a 32-bit UNIX time (the time zone is the device's).
 * Any answer is accepted. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxGetDateTime(uint32_t *unixTime);
/* The device clock itself, not a status. Returns 0 when there is no device
 * or the exchange fails (so a time of 0 cannot be told from a failure). */
KORVANE_API uint32_t KORVANE_CALL GetDateTime(void);
/* Sets the device clock (32-bit UNIX time). Any answer is accepted.
 * 0, 6, 7. SetDateTime is the same function. */
KORVANE_API StatusCode KORVANE_CALL MxSetDateTime(uint32_t unixTime);
KORVANE_API StatusCode KORVANE_CALL SetDateTime(uint32_t unixTime);
/* The 128 hardware-settings bytes into `settings`. The answer must echo the
 * sequence number; waits up to 1,000 ms. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxGetHWSettings(uint8_t *settings /* 128 bytes */);
/* Sends two parameter bytes and `count` settings bytes (0 to 255, from
 * `settings`; not read when count is 0). The answer must echo the command
 * code; waits up to 1,000 ms. 0, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL MxSetHWSettings(uint8_t parameter1, uint8_t parameter2,
                                                     uint8_t count, const uint8_t *settings);
/* The 64 format bytes of EEPROM page `page` into `format`. The answer must
 * echo the sequence number; waits up to 5,000 ms. Returns 0, or, when the
 * device answers with its 8-byte status frame, that status byte unchanged
 * (a device status of 6 or 7 reads like the library's own codes); `format`
 * is then written too: the status, the two bytes after it, and 61 zeros.
 * 6, 7 as usual. */
KORVANE_API StatusCode KORVANE_CALL GetEEPROMPageFormat(uint8_t page, uint8_t *format /* 64 bytes */);
/* Has the device store its hardware settings in the EEPROM, with two
 * parameter bytes. The answer must echo the command code; waits up to
 * 1,000 ms. Returns the device's status byte unchanged (0 = stored), or 6,
 * 7. */
KORVANE_API StatusCode KORVANE_CALL StoreEEPROMHWSettings(uint8_t parameter1, uint8_t parameter2);

/* ---------------------------------------------------------------------
 * CAN bus (Mx family)
 *
 * These four go on to wait for the answer even when writing the request
 * reported nothing written; the answer's contents are not checked. The
 * library does not track whether the bus is open.
 * ------------------------------------------------------------------- */

/* Opens the device's CAN bus with four parameters passed through as they
 * are. Waits up to 1,000 ms. 0 when any answer arrived, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL InitBus(uint32_t parameter1, uint32_t parameter2,
                                             uint32_t parameter3, uint32_t parameter4);
/* Closes the device's CAN bus. Waits up to 5,000 ms. 0 when any answer
 * arrived, 6, 7. */
KORVANE_API StatusCode KORVANE_CALL DeInitBus(void);
/* Sends one message: selector, attributes, length and the first `length`
 * data bytes of `message`. Before sending, identifier is set to 0x7E0 and
 * time to 2000 (whatever they held); after an answer, time holds the
 * device's 32-bit answer value. Waits up to 1,000 ms.
 * Returns 0; 6 when no answer came (identifier and time keep 0x7E0 and
 * 2000); 7.
 * A length above 64 would read past the record: it is refused at once
 * with 6, nothing is sent and the record is not touched. */
KORVANE_API StatusCode KORVANE_CALL CANTx(CanMessage *message);
/* Waits for one received message. Set `selector` and `waitTime`
 * (milliseconds) in `message`; the record is then cleared, and the request
 * is sent again and again (each attempt waits up to 200 ms for its answer)
 * until the device reports a message count other than 0 or more than
 * waitTime ms have passed. waitTime 0 makes one attempt.
 * - Count 1: *count = 1 and `message` holds the message: selector,
 *   attributes, length, identifier, time as received; data bytes 0-63 are
 *   the message's data bytes 0-63 (zeros behind its length), and waitTime
 *   holds its first four data bytes. Returns 0.
 * - Count 2 or more: returns 0; the record stays all zeros, *count is not
 *   written.
 * - Nothing within waitTime: returns 6; the record is all zeros, *count is
 *   not written.
 * - 7: no device; nothing is touched.
 * An attempt that fails at once (the device has gone, say) is followed by
 * a 1 ms pause before the next, so that the wait does not spin. */
KORVANE_API StatusCode KORVANE_CALL CANRx(uint16_t *count, CanMessage *message);

/* ---------------------------------------------------------------------
 * Live data (Mx family)
 *
 * The stream of 512-byte blocks on the device's data pipe (0x83). The
 * library keeps no stream state.
 * ------------------------------------------------------------------- */

/* Starts the stream; `selector` is passed to the device. Any answer is
 * accepted. 0, 6, 7. InitLiveData is the same function. */
KORVANE_API StatusCode KORVANE_CALL MxUSBStartLiveData(uint8_t selector);
KORVANE_API StatusCode KORVANE_CALL InitLiveData(uint8_t selector);
/* Stops the stream (`selector` is passed to the device), then reads and
 * drops one pending block, waiting for it until the end of the second
 * whole calendar second (between 1 and 2 s). Returns 0 once the stop was
 * answered, whether or not a block was drained; 6 when the stop was not
 * answered (the data pipe is then not touched); 7. StopLiveData is the
 * same function. Writes "ClearLiveData Out <bytes>\n" to the debugger
 * output when a block was drained. */
KORVANE_API StatusCode KORVANE_CALL MxUSBStopLiveData(uint8_t selector);
KORVANE_API StatusCode KORVANE_CALL StopLiveData(uint8_t selector);
/* Fetches one block into `block` (exactly 512 bytes written). `reserved` is
 * ignored. Waits for the block until the end of the current whole calendar
 * second (so from just over 0 up to 1 s), sleeping meanwhile: the wait costs
 * no processor time. The window's length is taken from the calendar clock
 * when the read starts; the wait itself runs on a clock that never steps,
 * so setting the computer's clock meanwhile does not stretch it. A read
 * still pending then is aborted (a block that lands at the abort still
 * counts); if the abort fails, that read is cancelled on its own.
 * Returns 0 when a full block arrived, or when the read reported completion
 * at once (then the 512 bytes at the start of the library's buffer are
 * copied, even if the device sent fewer); 6 otherwise (`block` untouched);
 * 7 with no device. Debugger output: "GetLiveData In\n" (UTF-16) on every
 * call, then "GetLiveData Out 512\n" on success or "GetLiveData Fail\n"
 * (UTF-16) on a 6. GetLiveData is the same function. */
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
/* The information record that the device returns for `index` on the SD
 * card: the library sends `index` unchanged (16 bits, low byte first) and
 * does not interpret it; what a value selects is the device's. Mind the order of the outputs: after logValue4 come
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
 * are read from its data pipe as they arrive and appended to the file
 * exactly as received, in the order they arrived. Any earlier file at `path`
 * is deleted and the file created afresh once the device has acknowledged
 * the request, so it is replaced even when no data arrive.
 * The bytes reach the file exactly in the order they left the device,
 * whatever the sizes of the pieces the device writes them in.
 * Reads: up to 4 reads are kept waiting on the data pipe, so the host
 * always has requests queued while data arrive. Each asks for at most
 * 16,384 bytes (32 sectors, whole packets at either speed), and never for
 * more than the announced bytes not yet received less what the reads
 * already waiting ask for. A read ends when it is full, when a short
 * packet ends it, or when it is aborted; a read that ends with fewer bytes
 * is simply followed by more reads. A read that would end inside a packet
 * (the last bytes of the range, after pieces that were not whole packets)
 * is made alone, once the reads ahead of it have ended. A read that has
 * not ended after 1,000 ms is aborted, with those waiting behind it, and
 * the bytes it took count like any others; then the reads are made again.
 * So a slow device (one that fills no read for seconds) downloads
 * completely, and every byte that reached the host, also those of a read
 * aborted at the end, is in the file. After each read ends,
 * in the order the reads were made, the debugger output receives
 * "LOG FILE %d\n" with that read's byte count (0 for a read that failed or
 * brought nothing). Memory use does not grow with the range: the reads use
 * a static buffer of the library's own (64 KiB). The call holds the calling
 * thread until the download ends; every read still waiting at the end is
 * aborted and finished before it returns.
 * Results:
 *   0  every byte of the range arrived and is in the file. lastSector =
 *      firstSector - 1 asks for nothing: the file is left empty.
 *   6  - the range is refused, before anything is sent or any file is
 *        touched: lastSector below firstSector - 1, or 8,388,608 sectors or
 *        more (the byte count would not fit 32 bits);
 *      - the request could not be sent or was not acknowledged within
 *        5,000 ms (the file is not touched);
 *      - the device stopped sending: no data byte for 5,000 ms (noticed
 *        within the 1,000 ms of a read's check, so the call ends 5 to 6 s
 *        after the last byte), however many reads ended empty or failed
 *        meanwhile (a read that fails is made again after 10 ms; bytes
 *        that arrive as the waiting reads are aborted still count, and the
 *        download goes on), or the device was unplugged (the call returns
 *        at once). The file keeps every byte that arrived.
 *  10  the file could not be created or written, or `path` names a
 *      folder, a device or a pipe (left as it is; a regular file there is
 *      replaced). The announced data are still read to the end, so the
 *      device and the pipe stay in step for
 *      the next command; whatever could be written stays in the file. When
 *      the device also stops sending, 6 is returned.
 *   7  no device is open; nothing is sent, the file is not touched.
 * The data pipe is aborted when the download ends, whatever the result,
 * and whatever a read left kept there (bytes beyond the range that the
 * device sent in the range's last packet) is discarded: nothing of this
 * stream starts the next download or live-data read. */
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
/* How the firmware and configuration transfers run: a start frame, the
 * image in block frames (offset, length, bytes) and an end frame with the
 * 16-bit wrapping sum of the image, each written straight to the device
 * and answered by an 8-byte acknowledgement. Blocks carry 490 bytes on a
 * high-speed link and 42 otherwise; when no more than one block plus one
 * byte is left, the rest goes as one block. Only the success of each
 * acknowledgement read counts, not its length or content (an empty
 * acknowledgement counts too); nothing is retried, and after a
 * failure no further frame (and no end frame) is sent. Every write and
 * every acknowledgement read gives up after 5,000 ms. Before the start
 * frame the response pipe is cleared as before every command (a read
 * still waiting there ends, bytes kept from an earlier answer go), and an
 * answer that arrives late for a command that gave up earlier (its first
 * byte is that command's sequence number) is no acknowledgement: it is
 * discarded whole and the read made again in the time left, so it never
 * shifts the acknowledgements or the answers of the commands that follow. The whole file is read
 * before the first frame leaves, into static buffers of the library (no
 * large stack use). A file that cannot be opened or read, is empty, or is
 * longer than 524,288 bytes is refused before anything is sent, with the
 * operation's failure result. Caller's thread; no other command may run
 * meanwhile. The progress callback is not called. */

/* Sends the firmware file at `path` (NUL-terminated, narrow characters) as
 * a whole image of 524,288 bytes: the file's bytes, then zeros. Frames take
 * their sequence numbers from the counter every command shares. `reserved`
 * is ignored. Returns 0 when every frame was written and acknowledged, 1
 * when a write or acknowledgement read failed or timed out, or the file was
 * refused. Does not check for an open device: with none the first write
 * fails and the result is 1. ReflashLogger is the same operation. */
KORVANE_API StatusCode KORVANE_CALL MxReflashFile(const char *path, uint32_t reserved);
KORVANE_API StatusCode KORVANE_CALL ReflashLogger(const char *path, uint32_t reserved);

/* The same transfer from the library's fixed firmware file, with blocks of
 * 490 bytes on every link and sequence numbers from a counter of its own
 * that no other command uses. The file is a build setting
 * (KORVANE_FIXED_FIRMWARE_PATH); by default "korvane_firmware.bin" in the
 * current directory of the host process. `reserved` is ignored.
 * NOTE the opposite sense: returns 1 when the end frame was acknowledged,
 * 0 when any write or read failed, no device is open, or the file was
 * refused (missing, unreadable, empty, longer than 524,288 bytes). */
KORVANE_API uint16_t KORVANE_CALL MxReflash(uint32_t reserved);

/* Sends the configuration file at `path` to the device: exactly the file's
 * T bytes (1 to 524,288); the start frame carries T and the file's bytes 6
 * to 21 (zeros where the file is shorter). After the end frame, `*result`
 * receives bytes 5-6 of the response area as a 16-bit value: the device's
 * answer to the end frame, or, when that answer did not arrive, what the
 * area held before (normally the last block's answer). `*result` is left
 * untouched when the transfer stopped earlier or the file was refused.
 * Returns 0 when every frame was written and acknowledged, 1 otherwise
 * (also for a refused file, and with no device open: the first write
 * fails). SendConfiguration is the same operation. */
KORVANE_API StatusCode KORVANE_CALL MxReconfigureFile(const char *path, uint16_t *result);
KORVANE_API StatusCode KORVANE_CALL SendConfiguration(const char *path, uint16_t *result);

/* Reads the device's configuration back into the file at `path`: asks the
 * device for the configuration's size, deletes any file at `path`, then
 * appends the configuration to the new file in chunks of up to 200 bytes
 * (5,000 ms per step). The file receives exactly the configuration's
 * bytes, no header. Returns
 *   0  the whole configuration is in the file;
 *   6  the size query failed or reported 0 (the file is not touched), or a
 *      chunk request or its answer failed, or an answer ended before the
 *      last byte of its chunk (the file keeps the whole chunks that arrived
 *      before it);
 *   7  no device is open (nothing sent, the file is not touched);
 *   10 the file cannot be created or written (after the size query; a
 *      file that existed at `path` is gone), or `path` names a folder, a
 *      device or a pipe (refused after the size query, left as it is).
 * The chunk answers' header and sum are not examined. */
KORVANE_API StatusCode KORVANE_CALL MxConfigFileData(const char *path);

/* ---------------------------------------------------------------------
 * Descriptor, version and configuration information (Zent family)
 * ------------------------------------------------------------------- */
/* The device queries below work on the open device in slot 0, on the
 * caller's thread, and use slot 0's single exchange buffer: run one command
 * at a time and none while a firmware update job runs. Output pointers must
 * not be NULL. Each query sends one request (the write waits up to its
 * time-out) and reads one answer (up to 5,000 ms). Results: 0 success,
 * 6 when the request could not be written or no answer was read,
 * 7 when no device is open; outputs are written only on success. */

/* Descriptor information for `selector` (sent low byte first): the 32 bytes
 * the device returns, copied unchanged to `info` (at least 32 bytes).
 * Results: 0, 6, 7, or the device's nonzero status byte unchanged (then
 * nothing is copied). An answer shorter than expected still gives 0; the
 * bytes that did not arrive are copied as zero. */
KORVANE_API StatusCode KORVANE_CALL ZentGetDescriptorInfo(uint32_t selector, uint8_t *info /* 32 bytes */);

/* The device's firmware version text into `version` (at least 14 bytes).
 * 13 bytes of the answer are copied to bytes 0 to 12; on the gateway
 * (device type 1) the text has five characters and is ended by a zero at
 * byte 5 (bytes 6 to 12 still hold the rest of the answer, byte 13 is left
 * alone); on every other type it has thirteen characters and is ended at
 * byte 13. Results: 0, 6, 7; no device status is examined, and a short
 * answer gives 0 with the missing bytes copied as zero. */
KORVANE_API StatusCode KORVANE_CALL GetFirmwareVersion(char *version /* 14 bytes */);

/* The device's 26 bytes of configuration information, copied unchanged to
 * `configInfo` (at least 26 bytes). Results: 0, 6, 7; no device status is
 * examined, and a short answer gives 0 with the missing bytes as zero. */
KORVANE_API StatusCode KORVANE_CALL GetConfigurationInfo(uint8_t *configInfo /* 26 bytes */);

/* The version text stored in the firmware image file `path`; needs no
 * device. `versionText` (at least 14 bytes) receives the five bytes at file
 * offset 16,368, then "_", then the six bytes at offset 524,280, then zeros
 * at bytes 12 and 13: "V1.23_B00042". Returns 1 when a version was found,
 * 0 when not (this result is not a status code):
 * - 1 with the full text for an image of at least 524,286 bytes; bytes a
 *   shorter image does not hold read as zero;
 * - 1 with the text ending after "_" (bytes 6 to 9 zero, 10 to 13 left
 *   alone) when the image ends before offset 524,280;
 * - 0 with bytes 0 to 9 cleared when the file holds nothing at offset
 *   16,368;
 * - 0 with `versionText` untouched when `path` is NULL or the file cannot
 *   be opened.
 * The file is opened for reading only, so a read-only image reports its
 * version like any other. Touches no shared state; callable at any time. */
KORVANE_API uint8_t KORVANE_CALL GetFileNameFirmwareVersion(const char *path,
                                                             char *versionText /* 14 bytes */);

/* ---------------------------------------------------------------------
 * Log sections and first log file (Zent family)
 * ------------------------------------------------------------------- */
/* The log record queries follow the rules of the device queries above.
 * Each value is copied byte for byte from the answer: the library does not
 * reorder its bytes or interpret it. Results: 0, 6, 7, or the device's
 * nonzero status byte unchanged (then no output is written). An answer
 * shorter than expected still gives 0; bytes that did not arrive are copied
 * as zero. */

/* Two 2-byte log counts. */
KORVANE_API StatusCode KORVANE_CALL ZentGetLogCount(uint16_t *count1, uint16_t *count2);
/* The two 4-byte values of the first log section. */
KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogSection(uint32_t *sectionValue1,
                                                            uint32_t *sectionValue2);
/* The four 4-byte values of the active log section, in parameter order. */
KORVANE_API StatusCode KORVANE_CALL ZentGetActiveLogSection(uint32_t *activeValue1,
                                                             uint32_t *activeValue2,
                                                             uint32_t *activeValue3,
                                                             uint32_t *activeValue4);

/* Asks the device for `size` bytes of log data starting at `first` (both
 * sent most significant byte first, passed through uninterpreted), writes
 * them to a new file at `path` (an existing file is replaced) exactly as
 * they arrive, in reads of 16,384 bytes and one shorter read for the rest,
 * and then has the device confirm them: it reports the 16-bit sum of the
 * data it sent (FRM_CRC), which must equal the sum of the bytes received.
 * Each read waits up to 5,000 ms; the call blocks until the transfer ends.
 * Results, in the order they are decided:
 *   2  `path` is NULL (tested first, even without a device);
 *   7  no device is open (no file is created);
 *   6  the request was not written or not answered (no file is created);
 *      the device's nonzero status byte when it refuses (no file created);
 *  10  the file cannot be created, or `path` names a folder, a device or
 *      a pipe (left as it is) (the data asked for is still read, and
 *      dropped, so that none of it is left for the next command; no check
 *      is made), or not every byte could be written to it (no check is
 *      made);
 *   6  a data read returned nothing: the file keeps what arrived before,
 *      and no check is made;
 *   6  every read returned data but fewer than `size` bytes arrived in
 *      all (a read came back short): the file keeps what arrived, and no
 *      check is made, since the data is incomplete;
 *   0  FRM_CRC equals the sum of the data;
 *   9  FRM_CRC differs: the file stays as written;
 *      or the check's own 6 or nonzero device status byte.
 * `size` 0 creates an empty file and checks FRM_CRC against 0. Rules of
 * the device queries above apply (one command at a time, slot 0). */
KORVANE_API StatusCode KORVANE_CALL ZentGetFirstLogFile(uint32_t first, uint32_t size,
                                                         const char *path);

/* ---------------------------------------------------------------------
 * Firmware update jobs and gateway configuration
 *
 * An update job sends a firmware image to the open device's bootloader on
 * a worker thread of the library; the start function returns as soon as
 * the worker runs. At most one job exists. A job is held from its start
 * until its worker has ended (also after StopFirmwareUpdate, while the
 * worker finishes its log and its work with the device). While a job is
 * held, a new start returns 1, SendPontixConfiguration returns 1, and
 * CloseDevice and the library's re-scan do nothing. Issue no other device
 * command while a job is held: the worker uses the device.
 *
 * Progress: the callback registered with ReflashStatusCallBack runs on the
 * worker thread, once after every block the device accepted, with the
 * progress in percent. The last call passes 100 and comes only with the
 * block that completes the image; no call follows a refused block, a
 * failed preparation or a stop. The callback may call StopFirmwareUpdate.
 * A callback removed during a job is simply no longer called.
 *
 * Unload: when the library is unloaded (or the process exits) while a job
 * runs, the job is stopped as by StopFirmwareUpdate. The libusb build also
 * fails the worker's transfers from then on and waits for the worker (3 s
 * at most), so the job ends with its log complete and no thread of the
 * library outlives it. With no job running, the unload waits for nothing.
 *
 * Reprogramming log: each job appends to the log file it was given:
 *   "\r\n", 93 asterisks and "\r\n";
 *   the start text ("Korvane Gateway reprogramming started at " or
 *   "Korvane Ostrel reprogramming started at ") filled with spaces to
 *   column 50, then the local time as ctime writes it (with its "\n");
 *   "<image size> bytes" filled to column 50, the image path, "\r\n";
 *   then either the failed preparation ("Reprogramming  preparation -
 *   Failed\r\n" or "Reprogramming  start - Failed\r\n") and nothing more,
 *   or: for a refused block "Block <index from 0> bytes    <count>  CRC -
 *   Failed\r\n", then "<bytes accepted> bytes" filled to column 50 with
 *   "Transfered data\r\n", and "Firmware update is finished
 *   successfully.\r\n" or "Firmware update is not finished
 *   successfuly.\r\n" (the spellings are kept: existing tools read them).
 *   The file is opened in text mode. Each line is flushed to the file as it
 *   is written, so a host that dies mid-job leaves the lines so far. A log
 *   that stops taking lines after it was opened (a full disk) does not stop
 *   the job; when a line was lost, the log ends with "Log incomplete: some
 *   lines could not be written.\r\n" if the file takes that line (a log
 *   that takes nothing at all stays as it was). The configuration log of
 *   SendPontixConfiguration is written the same way (its note follows a
 *   "\r\n").
 * A job succeeds exactly when every byte of the image was accepted.
 * ------------------------------------------------------------------- */

/* Starts a gateway firmware update of the open device (its bootloader).
 * firmwarePath: the image, any name, read in binary mode; at most 999
 * characters. logPath: the reprogramming log, appended to (created when
 * missing).
 * Results, tested in this order:
 *   5  no progress callback registered;
 *   2  a path is NULL or empty, or firmwarePath has 1,000 characters or
 *      more;
 *   1  a job is held (see above), or the job's thread or its stop events
 *      cannot be created (nothing is left open then);
 *   3  the image cannot be opened or read, is empty, is not a regular file
 *      (a folder, a device, a pipe) or is larger than 4,294,967,295 bytes
 *      (the size travels in 32 bits); the log is not opened then;
 *   4  the log cannot be opened (the image is closed again);
 *   0  the worker runs.
 * No device test is made: without a device the preparation fails in the
 * worker and is logged. No lock is held while the two files are opened, so
 * an open that blocks (a pipe, a stalled network share) blocks only this
 * call: StopFirmwareUpdate still returns at once.
 * The worker: a prepare request with the image size; the image in blocks
 * of 16,374 data bytes on device type 1 (with the four-byte zero preamble)
 * or 16,378 on the other types, each a 16,384-byte request when full and
 * acknowledged by the device. Progress advances by 100 / (image size in
 * 16,384-byte units, rounded up) per block and stays below 100 until the
 * last block: a 100,000-byte image reports 14, 28, 42, 56, 70, 84, 100;
 * where the units count one block fewer than are sent (16,375 bytes on
 * type 1, say) the block before the last reports 99. After a complete
 * transfer the device restarts. A device stays on the bus a little after
 * its last answer: the worker first watches, every 10 ms for up to 2 s,
 * until the system no longer lists it (one that never leaves is taken as
 * it is after the 2 s); then it closes it and looks for it again every
 * 100 ms, for up to 10 s, until a device is open in slot 0 (the
 * device-list callback is called each time one is found, or once when the
 * wait ends without one). That device gets the start request when it is of
 * the gateway family (device type 1 or 5: a bootloader that comes back
 * under the family's other product id gets it too, with the preamble only
 * on type 1); a device of another family gets nothing. A start request
 * that cannot be written means the device found was still the one
 * leaving: it is closed and the wait goes on. After an incomplete transfer
 * the device stays open. */
KORVANE_API StatusCode KORVANE_CALL UpdateFirmware(const char *firmwarePath, const char *logPath);

/* Starts a logger firmware update of the open device (its bootloader).
 * Parameters and results as UpdateFirmware.
 * The worker: a start request; the image in blocks of 59 bytes, each
 * acknowledged; progress rises by 1 every (units / 100 + 1) blocks, where
 * units is the image size in 64-byte units rounded up, stops at 99 and
 * becomes 100 with the last block. After a complete transfer: the end
 * request, 5 s for the device to restart, then, as UpdateFirmware does for
 * its start request, see the device leave (up to 2 s), close and look for
 * it every 100 ms for up to 10 s, and send the final request to it when it
 * is of the logger family (device type 2 or 3). In every case, also after a
 * failure or a stop: 2 s, then the device is closed. Afterwards no device
 * is open; reconnect with DeviceIsReady or GetConnected. */
KORVANE_API StatusCode KORVANE_CALL UpdateLoggerFirmware(const char *firmwarePath,
                                                          const char *logPath);

/* Asks a running job to stop and returns at once, without waiting for the
 * worker. The block being sent completes; the next one is read but not
 * sent; the log gets the bytes accepted and the "not finished" line; no
 * further progress is reported and the gateway's restart steps are
 * skipped (the logger's device is still closed after 2 s). The job stays
 * held until the worker has ended.
 * Results: 5 no progress callback registered; otherwise 0, also when no
 * job runs or one is already stopping (then nothing changes). Safe from
 * any thread, including the progress callback. */
KORVANE_API StatusCode KORVANE_CALL StopFirmwareUpdate(void);

/* Sends the gateway in slot 0 a configuration image, on the calling
 * thread, and returns when the transfer has ended.
 * reserved: ignored. size: number of bytes; data: size readable bytes.
 * A prepare request announces the size; the data follow in blocks of
 * 16,378 bytes (16,384-byte requests) and a shorter last block; each is
 * acknowledged, and the first refusal ends the transfer.
 * Results:
 *   1  an update job is held (nothing sent or logged);
 *   6  size is 16,378 x 65,536 bytes or more (the block count does not fit
 *      16 bits; nothing sent or logged), or the device refused or did not
 *      answer the prepare request or a block (also with no device open);
 *   0  every block was accepted (size 0: the prepare request alone).
 * Log: appended to "Configuration.log" in the folder "logs" beside the
 * host executable (the executable's folder, the platform's separator).
 * The folder is not created: without it, or when the name would not fit
 * 1,000 characters, the transfer runs unlogged. The log gets "\r\n", 93
 * asterisks and "\r\n", "Korvane Gateway re-configuration started at "
 * and the ctime text, "Configuration size <size> " followed by
 * "  preparation - OK\r\n" or "  preparation - Failed\r\n", for a
 * refused block "Block <number from 1> bytes    <16384, or the last
 * block's data count>  CRC - Failed\r\n", and on success "Succesfully
 * sent <size> bytes    " without a line end. */
KORVANE_API StatusCode KORVANE_CALL SendPontixConfiguration(uint32_t reserved, uint32_t size,
                                                             const uint8_t *data);

/* =====================================================================
 * Extension: beyond the 66 functions above
 * =====================================================================
 * Three functions for a program that works with several attached devices
 * and wants to show transfer progress. With none of them called, the
 * library behaves exactly as without them: every supported device may be
 * opened, and the transfers report nothing. */

#pragma pack(push, 1)
/* 663 bytes: one supported device that is present. */
typedef struct KorvanePresentDevice {
  uint8_t deviceType;      /* KORVANE_DEVICE_* */
  uint8_t admitted;        /* 1: the selection (KorvaneSelectDevice) admits it */
  uint8_t open;            /* 1: it is the device in slot 0 */
  char instanceId[260];    /* "USB\VID_16D0&PID_0D97\<serial>", NUL-terminated */
  char interfacePath[400]; /* what the library opens, NUL-terminated */
} KorvanePresentDevice;
#pragma pack(pop)

/* Called after each acknowledged block of a firmware reflash or a
 * configuration transfer (MxReflashFile, ReflashLogger, MxReflash,
 * MxReconfigureFile, SendConfiguration) with the bytes sent so far and the
 * transfer's total, on the caller's thread. */
typedef void(KORVANE_CALL *KorvaneTransferProgressCallback)(uint32_t done, uint32_t total);

/* Lets a scan open only the devices `selector` names; NULL or "" lets it
 * open every supported device again (the default). A device is named by
 * - its serial number: the instance id's last part, compared without
 *   regard to case (on Linux, the serial the device reports, or its
 *   bus-port when it has none);
 * - its interface path, exactly;
 * - its bus and port "1-2.3": the Linux interface path "usb:1-2.3" without
 *   its "usb:".
 * The selection holds for the scans that follow (DeviceIsReady and
 * GetConnected with slot 0 free, the update job's re-scans); a device
 * already open stays open: call CloseDevice first to change devices.
 * Results: 0; 1 while an update job is held (its worker re-scans for the
 * device it updates), and nothing changes. */
KORVANE_API StatusCode KORVANE_CALL KorvaneSelectDevice(const char *selector);

/* The supported devices present now, in the order a scan tries them:
 * writes up to `capacity` records and sets `*count` to the number found
 * (which may be larger than capacity). Opens nothing; slot 0 is untouched.
 * Returns 0. */
KORVANE_API StatusCode KORVANE_CALL KorvaneListPresentDevices(KorvanePresentDevice *devices,
                                                              uint32_t capacity, uint32_t *count);

/* Registers the transfer progress callback; NULL removes it. */
KORVANE_API void KORVANE_CALL KorvaneTransferProgressCallBack(KorvaneTransferProgressCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
