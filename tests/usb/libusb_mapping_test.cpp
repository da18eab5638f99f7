// SPDX-License-Identifier: MIT
// The libusb backend's texts and number mappings, without libusb.
#include "platform/libusb/mapping.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/case_names.h"
#include "usb/device_discovery.h"

namespace korvane::libusb_mapping {
namespace {

// Holds one device's descriptor values and bus position, with the two strings that must come out
// of them. An empty serial stands for a device that reports none. The ports are written in the
// order given here, so {1, 4} on bus 3 reads as 3-1.4 and not as 3-4.1.
struct IdCase {
  const char* name;
  uint16_t vendorId;
  uint16_t productId;
  const char* serial;
  uint8_t bus;
  std::vector<uint8_t> ports;
  const char* instanceId;
  const char* interfacePath;
};
KORVANE_PRINT_ROW_AS_NAME(IdCase)

class InstanceIdTest : public ::testing::TestWithParam<IdCase> {};

// Both strings are built from the same bus and ports. When the serial cannot be used, the tail of
// the instance id must therefore equal the interface path after its "usb:" prefix, as in the row
// where both carry 2-1.10.3.
TEST_P(InstanceIdTest, BuildsIdAndPath) {
  const IdCase& c = GetParam();
  EXPECT_EQ(InstanceId(c.vendorId, c.productId, c.serial, c.bus, c.ports), c.instanceId);
  EXPECT_EQ(InterfacePath(c.bus, c.ports), c.interfacePath);
}

// Vendor and product are padded to four hex digits, so 0x00ef gives PID_00EF, while bus and port
// numbers are decimal without padding, so port 10 stays "10". A hyphen follows the bus and dots
// part the later ports; with no ports the hyphen goes too, leaving "4". A usable serial keeps its
// case, as "x" shows. The last row gives the bus and seven ports their widest values: 3 + 1 + 21 +
// 6 = 31 characters, 35 with the "usb:" prefix.
INSTANTIATE_TEST_SUITE_P(Devices, InstanceIdTest,
                         ::testing::Values(
                             // Upper-case hex digits, so the library's exact prefix match works.
                             IdCase{.name = "GatewayWithSerial",
                                    .vendorId = 0x16d0,
                                    .productId = 0x0d97,
                                    .serial = "GW000123",
                                    .bus = 1,
                                    .ports = {2},
                                    .instanceId = "USB\\VID_16D0&PID_0D97\\GW000123",
                                    .interfacePath = "usb:1-2"},
                             IdCase{.name = "OtherIdsInUpperCaseHex",
                                    .vendorId = 0xabcd,
                                    .productId = 0x00ef,
                                    .serial = "x",
                                    .bus = 3,
                                    .ports = {1, 4},
                                    .instanceId = "USB\\VID_ABCD&PID_00EF\\x",
                                    .interfacePath = "usb:3-1.4"},
                             // No serial: the port location stands in.
                             IdCase{.name = "NoSerialTakesThePortPath",
                                    .vendorId = 0x16d0,
                                    .productId = 0x07c2,
                                    .serial = "",
                                    .bus = 2,
                                    .ports = {1, 10, 3},
                                    .instanceId = "USB\\VID_16D0&PID_07C2\\2-1.10.3",
                                    .interfacePath = "usb:2-1.10.3"},
                             // Serials that could not end an id are replaced by the location too.
                             IdCase{.name = "BackslashInSerialTakesThePortPath",
                                    .vendorId = 0x16d0,
                                    .productId = 0x0d7c,
                                    .serial = "AB\\CD",
                                    .bus = 1,
                                    .ports = {5},
                                    .instanceId = "USB\\VID_16D0&PID_0D7C\\1-5",
                                    .interfacePath = "usb:1-5"},
                             IdCase{.name = "SpaceInSerialTakesThePortPath",
                                    .vendorId = 0x16d0,
                                    .productId = 0x0d7c,
                                    .serial = "AB CD",
                                    .bus = 1,
                                    .ports = {5},
                                    .instanceId = "USB\\VID_16D0&PID_0D7C\\1-5",
                                    .interfacePath = "usb:1-5"},
                             IdCase{.name = "CommaInSerialTakesThePortPath",
                                    .vendorId = 0x16d0,
                                    .productId = 0x0d7c,
                                    .serial = "A,B",
                                    .bus = 1,
                                    .ports = {5},
                                    .instanceId = "USB\\VID_16D0&PID_0D7C\\1-5",
                                    .interfacePath = "usb:1-5"},
                             IdCase{.name = "DeleteInSerialTakesThePortPath",
                                    .vendorId = 0x16d0,
                                    .productId = 0x0d7c,
                                    .serial = "A\x7F",
                                    .bus = 1,
                                    .ports = {5},
                                    .instanceId = "USB\\VID_16D0&PID_0D7C\\1-5",
                                    .interfacePath = "usb:1-5"},
                             // A root hub hangs on no port.
                             IdCase{.name = "RootHubHasNoPort",
                                    .vendorId = 0x1d6b,
                                    .productId = 0x0002,
                                    .serial = "",
                                    .bus = 4,
                                    .ports = {},
                                    .instanceId = "USB\\VID_1D6B&PID_0002\\4",
                                    .interfacePath = "usb:4"},
                             IdCase{.name = "LongestPortChain",
                                    .vendorId = 0xffff,
                                    .productId = 0xffff,
                                    .serial = "S",
                                    .bus = 255,
                                    .ports = {255, 255, 255, 255, 255, 255, 255},
                                    .instanceId = "USB\\VID_FFFF&PID_FFFF\\S",
                                    .interfacePath = "usb:255-255.255.255.255.255.255.255"}),
                         korvane::testing::RowName());

// Ties two modules together: the text InstanceId writes must be one that DeviceTypeFromInstanceId
// can parse. A change of prefix, digit case or separator on one side alone breaks this test even
// if the other side's own tests pass.
TEST(InstanceId, SupportedDeviceIsRecognisedByDiscovery) {
  const std::vector<uint8_t> ports{3};
  // The empty serial makes this id end in the location 1-3, whereas the next one ends in ABC. Both
  // are recognised, so the device type must rest on the vendor and product part and not on what
  // follows the second backslash.
  EXPECT_EQ(DeviceTypeFromInstanceId(InstanceId(0x16d0, 0x0d97, "", 1, ports)), DeviceType::Gateway);
  EXPECT_EQ(DeviceTypeFromInstanceId(InstanceId(0x16d0, 0x0f14, "ABC", 1, ports)), DeviceType::Type5);
}

// Shared by two suites that number their outcomes differently. In LibusbErrorTest the code is a
// libusb return value, zero or negative; in TransferStatusTest it is one of the kTransfer
// statuses. A row is meaningful only to the suite it is listed under.
struct ErrorCase {
  const char* name;
  int code;
  IoError error;
};
KORVANE_PRINT_ROW_AS_NAME(ErrorCase)

class LibusbErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LibusbErrorTest, Maps) { EXPECT_EQ(ErrorFromLibusbCode(GetParam().code), GetParam().error); }

// Three failures keep a meaning of their own, because callers act differently on them: -2 becomes
// BadBuffer, -4 DeviceGone and -9 Stalled. The other negative codes listed here, time-out and
// overflow among them, fold into Other. The codes are written as plain numbers, so the table also
// pins the values that the mapping expects from libusb.
INSTANTIATE_TEST_SUITE_P(
    Codes, LibusbErrorTest,
    ::testing::Values(ErrorCase{.name = "Success", .code = 0, .error = IoError::None},  // success
                      ErrorCase{.name = "Io", .code = -1, .error = IoError::Other},     // I/O
                      ErrorCase{
                          .name = "InvalidParameter", .code = -2, .error = IoError::BadBuffer},  // invalid parameter
                      ErrorCase{.name = "Access", .code = -3, .error = IoError::Other},          // access
                      ErrorCase{.name = "NoDevice", .code = -4, .error = IoError::DeviceGone},   // no device
                      ErrorCase{.name = "NotFound", .code = -5, .error = IoError::Other},        // not found
                      ErrorCase{.name = "Busy", .code = -6, .error = IoError::Other},            // busy
                      ErrorCase{.name = "Timeout", .code = -7, .error = IoError::Other},         // time-out
                      ErrorCase{.name = "Overflow", .code = -8, .error = IoError::Other},        // overflow
                      ErrorCase{.name = "Pipe", .code = -9, .error = IoError::Stalled},          // halted endpoint
                      ErrorCase{.name = "NoMemory", .code = -11, .error = IoError::Other},       // no memory
                      ErrorCase{.name = "NotSupported", .code = -12, .error = IoError::Other},   // not supported
                      ErrorCase{.name = "OtherError", .code = -99, .error = IoError::Other}),
    korvane::testing::RowName());  // other

// Needs a class of its own although the row type is the same. Googletest runs every row of a suite
// through all of that suite's tests, so status rows added to LibusbErrorTest would also be passed
// to ErrorFromLibusbCode.
class TransferStatusTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TransferStatusTest, Maps) { EXPECT_EQ(ErrorFromTransferStatus(GetParam().code), GetParam().error); }

// A stall and a lost device must give the same errors here as they do in the return-code table, so
// that a caller need not know whether the failure came at submission or at completion. Timed-out
// and cancelled transfers are reported as Other, and no row expects BadBuffer.
INSTANTIATE_TEST_SUITE_P(
    Statuses, TransferStatusTest,
    ::testing::Values(ErrorCase{.name = "Completed", .code = kTransferCompleted, .error = IoError::None},
                      ErrorCase{.name = "Error", .code = kTransferError, .error = IoError::Other},
                      ErrorCase{.name = "TimedOut", .code = kTransferTimedOut, .error = IoError::Other},
                      ErrorCase{.name = "Cancelled", .code = kTransferCancelled, .error = IoError::Other},
                      ErrorCase{.name = "Stall", .code = kTransferStall, .error = IoError::Stalled},
                      ErrorCase{.name = "NoDevice", .code = kTransferNoDevice, .error = IoError::DeviceGone},
                      ErrorCase{.name = "Overflow", .code = kTransferOverflow, .error = IoError::Other}),
    korvane::testing::RowName());

// The check looks at the pointer and the length and does not touch the memory. That is why a
// single byte can stand for a buffer of kMaxTransferLength here. The limit itself is still
// accepted; one more is refused.
TEST(TransferBuffer, RefusesMissingOrOversizedBuffers) {
  uint8_t byte = 0;
  EXPECT_TRUE(TransferBufferUsable(&byte, 1));
  EXPECT_TRUE(TransferBufferUsable(&byte, kMaxTransferLength));
  EXPECT_FALSE(TransferBufferUsable(&byte, kMaxTransferLength + 1));
  // libusb takes a transfer length as a signed int, in which this value would turn into -1. The
  // comparison with the limit therefore has to be made on the unsigned length, before any
  // conversion.
  EXPECT_FALSE(TransferBufferUsable(&byte, 0xFFFFFFFF));
  // A null pointer is refused because the length is not zero. The next line shows that the same
  // pointer passes when there is nothing to move.
  EXPECT_FALSE(TransferBufferUsable(nullptr, 1));
  EXPECT_TRUE(TransferBufferUsable(nullptr, 0));  // a zero-length packet
}

// The length is what the caller wants, maxPacket the endpoint's packet size, with 0 for an unknown
// one, and asked the length to be requested in its place.
struct PacketCase {
  const char* name;
  uint32_t length;
  uint16_t maxPacket;
  uint32_t asked;
};

class WholePacketTest : public ::testing::TestWithParam<PacketCase> {};

// A device may fill its last packet beyond the length the caller wanted, and libusb reports an
// overflow if the request has no room for it. Rounding the request up to whole packets avoids
// that, but the result can exceed the caller's length, so the caller's own buffer may be too small
// for it.
TEST_P(WholePacketTest, AsksForWholePackets) {
  EXPECT_EQ(WholePacketLength(GetParam().length, GetParam().maxPacket), GetParam().asked);
}

// At a packet size of 64, 134 bytes need three packets, so 192 are asked for; 512 is exactly eight
// and stays as it is. One byte over a boundary costs a whole packet: 513 becomes 1024. Length 0
// still asks for one packet, not none. With packet size 0 the length passes through unchanged,
// which also keeps the rounding from dividing by zero.
INSTANTIATE_TEST_SUITE_P(
    Lengths, WholePacketTest,
    ::testing::Values(PacketCase{.name = "AnswerAreaHighSpeed", .length = 134, .maxPacket = 512, .asked = 512},
                      PacketCase{.name = "AnswerAreaFullSpeed", .length = 134, .maxPacket = 64, .asked = 192},
                      PacketCase{.name = "OneSectorIsWhole", .length = 512, .maxPacket = 512, .asked = 512},
                      PacketCase{.name = "SectorAtFullSpeed", .length = 512, .maxPacket = 64, .asked = 512},
                      PacketCase{.name = "OneByteMore", .length = 513, .maxPacket = 512, .asked = 1024},
                      PacketCase{.name = "ZeroLength", .length = 0, .maxPacket = 64, .asked = 64},
                      PacketCase{.name = "LargestArea", .length = 32768, .maxPacket = 512, .asked = 32768},
                      PacketCase{.name = "UnknownPacketSize", .length = 134, .maxPacket = 0, .asked = 134}),
    korvane::testing::RowName());

// The input is an int, as libusb gives it, and the output has just two values in this table,
// kFullSpeed and kHighSpeed.
struct SpeedCase {
  const char* name;
  int libusbSpeed;
  uint8_t reported;
};
KORVANE_PRINT_ROW_AS_NAME(SpeedCase)

class SpeedTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedTest, Maps) { EXPECT_EQ(SpeedFromLibusb(GetParam().libusbSpeed), GetParam().reported); }

// The border lies at kSpeedHigh: what is slower, or unknown, counts as full speed, and what is
// faster counts as high speed. The value 6 has no constant in this table and must still land on
// the high side, so a mapping that lists known speeds and falls back to full speed would fail.
INSTANTIATE_TEST_SUITE_P(
    Speeds, SpeedTest,
    ::testing::Values(SpeedCase{.name = "Unknown", .libusbSpeed = kSpeedUnknown, .reported = kFullSpeed},
                      SpeedCase{.name = "Low", .libusbSpeed = kSpeedLow, .reported = kFullSpeed},
                      SpeedCase{.name = "Full", .libusbSpeed = kSpeedFull, .reported = kFullSpeed},
                      SpeedCase{.name = "High", .libusbSpeed = kSpeedHigh, .reported = kHighSpeed},
                      SpeedCase{.name = "Super", .libusbSpeed = kSpeedSuper, .reported = kHighSpeed},
                      SpeedCase{.name = "SuperPlus", .libusbSpeed = kSpeedSuperPlus, .reported = kHighSpeed},
                      SpeedCase{.name = "FasterKindToCome", .libusbSpeed = 6, .reported = kHighSpeed}),
    korvane::testing::RowName());  // faster kinds to come

// Takes the date as people write it and shifts it to the offsets of std::tm: 1993 is stored as 93
// and June as 5. The weekday counts from Sunday as 0 and is not worked out from the date, so each
// caller has to pass the one that belongs to its date.
std::tm Calendar(int year, int month, int day, int weekday, int hour, int minute, int second) {
  // Zeroes the fields not set below, such as the day of the year and the daylight-saving flag.
  std::tm calendar{};
  calendar.tm_year = year - 1900;
  calendar.tm_mon = month - 1;
  calendar.tm_mday = day;
  calendar.tm_wday = weekday;
  calendar.tm_hour = hour;
  calendar.tm_min = minute;
  calendar.tm_sec = second;
  return calendar;
}

// The layout is that of the C library's ctime and asctime, with English names, a newline at the
// end and fixed columns. It must come from the fields alone, independent of the locale and time
// zone of the machine.
TEST(CTimeLayout, WritesTheRuntimeLayout) {
  EXPECT_EQ(CTimeLayout(Calendar(1993, 6, 30, 3, 21, 49, 8)), "Wed Jun 30 21:49:08 1993\n");
  // One-digit days are padded with a space, times with zeros.
  EXPECT_EQ(CTimeLayout(Calendar(2024, 2, 5, 1, 7, 3, 9)), "Mon Feb  5 07:03:09 2024\n");
  // December is stored as month 11, the last entry of a table of month names, so this row catches
  // an index that is one off.
  EXPECT_EQ(CTimeLayout(Calendar(1999, 12, 31, 5, 23, 59, 59)), "Fri Dec 31 23:59:59 1999\n");
  // The width adds up as 3 + 1 + 3 + 1 + 2 + 1 + 8 + 1 + 4 + 1 = 25, newline included and
  // terminator not. A one-digit day and an all-zero time must not shorten it.
  EXPECT_EQ(CTimeLayout(Calendar(2000, 1, 1, 6, 0, 0, 0)).size(), 25u);
}

// Covers one-, two-, three- and four-byte results, then input that is not valid UTF-16. The input
// has no length argument, so the end is found by its terminating zero.
TEST(Utf8FromUtf16, ConvertsEveryPlane) {
  EXPECT_EQ(Utf8FromUtf16(u"LOG FILE 3\n"), "LOG FILE 3\n");
  // U+00E9 takes two bytes, C3 A9, and U+20AC three, E2 82 AC. The bytes are spelled out so that
  // the expected text does not depend on the encoding of the source.
  EXPECT_EQ(Utf8FromUtf16(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
  // This character is two UTF-16 units, D83D and DE00, which have to be joined before encoding.
  // Converting each by itself would give two invalid three-byte sequences in place of one of four
  // bytes.
  EXPECT_EQ(Utf8FromUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  // Each lone half becomes U+FFFD, and the b after the first one survives, so a failed pairing
  // must not swallow the next unit. The literal is split because \xBD followed directly by b would
  // be read as one longer hex escape.
  EXPECT_EQ(Utf8FromUtf16(unpaired), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // The unit after this high half is the terminator. It must be seen as the end and not consumed
  // as the second half, or the conversion would read past the array.
  const char16_t highAtEnd[] = {0xD83D, 0};
  EXPECT_EQ(Utf8FromUtf16(highAtEnd), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8FromUtf16(nullptr), "");
}

}  // namespace
}  // namespace korvane::libusb_mapping
