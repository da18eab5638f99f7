// SPDX-License-Identifier: MIT
#include "platform/libusb/mapping.h"

#include <cstdio>

namespace korvane::libusb_mapping {

// Pure conversions that keep no state between calls. Device identity is built in layers:
// PortLocation writes the bus and ports, InterfacePath puts a prefix before it, and InstanceId
// falls back on it when SerialUsable refuses the serial. The two error mappings send each code
// they do not name to IoError::Other. Utf8FromUtf16 pairs up the UTF-16 units and leaves the byte
// packing to AppendUtf8.
std::string PortLocation(uint8_t bus, std::span<const uint8_t> ports) {
  std::string text = std::to_string(bus);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    text += (i == 0) ? '-' : '.';
    text += std::to_string(ports[i]);
  }
  return text;
}

std::string InterfacePath(uint8_t bus, std::span<const uint8_t> ports) {
  return "usb:" + PortLocation(bus, ports);
}

bool SerialUsable(std::string_view serial) {
  if (serial.empty()) return false;
  for (const char c : serial) {
    // Plain char may be signed; as unsigned, bytes from 0x80 up compare as 128 to 255 and fail the
    // upper bound on every platform.
    const auto code = static_cast<unsigned char>(c);
    if (code <= 0x20 || code >= 0x7F || c == ',' || c == '\\') return false;
  }
  return true;
}

std::string InstanceId(uint16_t vendorId, uint16_t productId, std::string_view serial,
                       uint8_t bus, std::span<const uint8_t> ports) {
  // The prefix is always 22 characters and a NUL, since a uint16_t never needs more than four hex
  // digits.
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "USB\\VID_%04X&PID_%04X\\", vendorId, productId);
  std::string id = prefix;
  if (SerialUsable(serial)) {
    id += serial;
  } else {
    id += PortLocation(bus, ports);
  }
  return id;
}

IoError ErrorFromLibusbCode(int code) {
  switch (code) {
    case kErrorSuccess:
      return IoError::None;
    case kErrorNoDevice:
      return IoError::DeviceGone;
    case kErrorPipe:
      return IoError::Stalled;
    case kErrorInvalidParam:
      return IoError::BadBuffer;
    default:
      return IoError::Other;
  }
}

IoError ErrorFromTransferStatus(int status) {
  switch (status) {
    case kTransferCompleted:
      return IoError::None;
    case kTransferNoDevice:
      return IoError::DeviceGone;
    case kTransferStall:
      return IoError::Stalled;
    default:
      return IoError::Other;
  }
}

uint32_t WholePacketLength(uint32_t length, uint16_t maxPacket) {
  if (maxPacket == 0) return length;
  if (length == 0) return maxPacket;  // a zero-length read still takes a packet
  const uint32_t rest = length % maxPacket;
  // With 512-byte packets, 700 leaves a rest of 188, so 324 is added to give 1024. Lengths within
  // kMaxTransferLength cannot overflow the sum.
  return rest == 0 ? length : length + (maxPacket - rest);
}

bool TransferBufferUsable(const void* buffer, uint32_t length) {
  if (length > kMaxTransferLength) return false;
  return buffer != nullptr || length == 0;
}

uint8_t SpeedFromLibusb(int speed) { return speed >= kSpeedHigh ? kHighSpeed : kFullSpeed; }

std::string CTimeLayout(const std::tm& calendar) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = (calendar.tm_wday >= 0 && calendar.tm_wday < 7) ? kDays[calendar.tm_wday] : "???";
  const char* month = (calendar.tm_mon >= 0 && calendar.tm_mon < 12) ? kMonths[calendar.tm_mon] : "???";
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d\n", day, month, calendar.tm_mday,
                calendar.tm_hour, calendar.tm_min, calendar.tm_sec, calendar.tm_year + 1900);
  return text;
}

namespace {

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // U+00E9 gives 0xC3 here and 0xA9 below: the top bits go in the lead byte, then six bits in
    // each following byte.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf8FromUtf16(const char16_t* text) {
  std::string out;
  if (text == nullptr) return out;
  constexpr char32_t kReplacement = 0xFFFD;
  for (const char16_t* unit = text; *unit != 0; ++unit) {
    // Reading unit[1] stays inside the text: unit[0] is not the NUL, so at worst unit[1] is, and
    // that is no low surrogate.
    if (IsHighSurrogate(unit[0]) && IsLowSurrogate(unit[1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit[0]) - 0xD800) << 10) +
                          (static_cast<char32_t>(unit[1]) - 0xDC00));
      // Steps over the low half, which the next round would otherwise take for an unpaired
      // surrogate.
      ++unit;
    } else if (IsHighSurrogate(unit[0]) || IsLowSurrogate(unit[0])) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit[0]);
    }
  }
  return out;
}

}  // namespace korvane::libusb_mapping
