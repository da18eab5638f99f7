// SPDX-License-Identifier: MIT
// The libusb backend's pure pieces: the texts it builds for discovery, and
// how libusb's numbers become the seam's values. Plain integers in, so this
// compiles (and is tested) without libusb; libusb.cpp checks that the
// numbers below are libusb's own.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace korvane::libusb_mapping {

// libusb_error values that the mapping tells apart.
inline constexpr int kErrorSuccess = 0;
inline constexpr int kErrorInvalidParam = -2;
inline constexpr int kErrorNoDevice = -4;
inline constexpr int kErrorPipe = -9;

// libusb_transfer_status values.
inline constexpr int kTransferCompleted = 0;
inline constexpr int kTransferError = 1;
inline constexpr int kTransferTimedOut = 2;
inline constexpr int kTransferCancelled = 3;
inline constexpr int kTransferStall = 4;
inline constexpr int kTransferNoDevice = 5;
inline constexpr int kTransferOverflow = 6;

// libusb_speed values.
inline constexpr int kSpeedUnknown = 0;
inline constexpr int kSpeedLow = 1;
inline constexpr int kSpeedFull = 2;
inline constexpr int kSpeedHigh = 3;
inline constexpr int kSpeedSuper = 4;
inline constexpr int kSpeedSuperPlus = 5;

// The longest single pipe transfer the backend starts: 32 times the
// exchange area, far beyond any transfer the library makes.
inline constexpr uint32_t kMaxTransferLength = 1024 * 1024;

// Where a device sits: "<bus>-<port>.<port>..." ("3-1.4"), or "<bus>" for a
// root hub, which hangs on no port.
std::string PortLocation(uint8_t bus, std::span<const uint8_t> ports);

// The interface path of a device: "usb:" and its port location. It names the
// same device for as long as it stays plugged into that port.
std::string InterfacePath(uint8_t bus, std::span<const uint8_t> ports);

// Whether a serial number read from a device can end an instance id: not
// empty, printable ASCII without spaces, commas or backslashes (a backslash
// would split the id). Windows refuses the same characters in a serial.
bool SerialUsable(std::string_view serial);

// "USB\VID_xxxx&PID_xxxx\<serial>" with upper-case hex digits; the port
// location stands in for a missing or unusable serial number.
std::string InstanceId(uint16_t vendorId, uint16_t productId, std::string_view serial,
                       uint8_t bus, std::span<const uint8_t> ports);

// A failed libusb call: the device has gone, the endpoint has halted, the
// buffer cannot be used, or anything else. kErrorSuccess maps to None.
IoError ErrorFromLibusbCode(int code);

// A finished transfer: completed (None), device gone, stalled, or anything
// else (cancelled, overflowed, timed out, failed).
IoError ErrorFromTransferStatus(int status);

// How many bytes an IN transfer asks the device for when its caller wants
// `length`: whole packets, so that a packet longer than the rest of the
// read never overflows it (the surplus is kept for the next read). A
// length that is already a whole number of packets is asked for as it is.
uint32_t WholePacketLength(uint32_t length, uint16_t maxPacket);

// Whether a buffer can carry a transfer: a buffer is there (or nothing is to
// be moved) and the length is within kMaxTransferLength.
bool TransferBufferUsable(const void* buffer, uint32_t length);

// libusb's speed as the device information query reports it: high speed and
// faster report kHighSpeed, everything else (low, full, unknown) kFullSpeed.
uint8_t SpeedFromLibusb(int speed);

// A local calendar time in the C runtime's ctime layout,
// "Wed Jun 30 21:49:08 1993\n", with English names whatever the locale.
std::string CTimeLayout(const std::tm& calendar);

// UTF-16 text (NUL-terminated) as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const char16_t* text);

}  // namespace korvane::libusb_mapping
