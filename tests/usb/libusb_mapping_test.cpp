// The libusb backend's texts and number mappings, without libusb.
#include "usb/platform/libusb_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb/device_discovery.h"

namespace korvane::libusb_mapping {
namespace {

struct IdCase {
  uint16_t vendorId;
  uint16_t productId;
  const char* serial;
  uint8_t bus;
  std::vector<uint8_t> ports;
  const char* instanceId;
  const char* interfacePath;
};

class InstanceIdTest : public ::testing::TestWithParam<IdCase> {};

TEST_P(InstanceIdTest, BuildsIdAndPath) {
  const IdCase& c = GetParam();
  EXPECT_EQ(InstanceId(c.vendorId, c.productId, c.serial, c.bus, c.ports), c.instanceId);
  EXPECT_EQ(InterfacePath(c.bus, c.ports), c.interfacePath);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, InstanceIdTest,
    ::testing::Values(
        // Upper-case hex digits, so the library's exact prefix match works.
        IdCase{0x16d0, 0x0d97, "GW000123", 1, {2}, "USB\\VID_16D0&PID_0D97\\GW000123", "usb:1-2"},
        IdCase{0xabcd, 0x00ef, "x", 3, {1, 4}, "USB\\VID_ABCD&PID_00EF\\x", "usb:3-1.4"},
        // No serial: the port location stands in.
        IdCase{0x16d0, 0x07c2, "", 2, {1, 10, 3}, "USB\\VID_16D0&PID_07C2\\2-1.10.3", "usb:2-1.10.3"},
        // Serials that could not end an id are replaced by the location too.
        IdCase{0x16d0, 0x0d7c, "AB\\CD", 1, {5}, "USB\\VID_16D0&PID_0D7C\\1-5", "usb:1-5"},
        IdCase{0x16d0, 0x0d7c, "AB CD", 1, {5}, "USB\\VID_16D0&PID_0D7C\\1-5", "usb:1-5"},
        IdCase{0x16d0, 0x0d7c, "A,B", 1, {5}, "USB\\VID_16D0&PID_0D7C\\1-5", "usb:1-5"},
        IdCase{0x16d0, 0x0d7c, "A\x7F", 1, {5}, "USB\\VID_16D0&PID_0D7C\\1-5", "usb:1-5"},
        // A root hub hangs on no port.
        IdCase{0x1d6b, 0x0002, "", 4, {}, "USB\\VID_1D6B&PID_0002\\4", "usb:4"},
        IdCase{0xffff, 0xffff, "S", 255, {255, 255, 255, 255, 255, 255, 255},
               "USB\\VID_FFFF&PID_FFFF\\S", "usb:255-255.255.255.255.255.255.255"}));

TEST(InstanceId, SupportedDeviceIsRecognisedByDiscovery) {
  const std::vector<uint8_t> ports{3};
  EXPECT_EQ(DeviceTypeFromInstanceId(InstanceId(0x16d0, 0x0d97, "", 1, ports)), DeviceType::Gateway);
  EXPECT_EQ(DeviceTypeFromInstanceId(InstanceId(0x16d0, 0x0f14, "ABC", 1, ports)), DeviceType::Type5);
}

struct ErrorCase {
  int code;
  IoError error;
};

class LibusbErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LibusbErrorTest, Maps) { EXPECT_EQ(ErrorFromLibusbCode(GetParam().code), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(Codes, LibusbErrorTest,
                         ::testing::Values(ErrorCase{0, IoError::None},              // success
                                           ErrorCase{-1, IoError::Other},            // I/O
                                           ErrorCase{-2, IoError::BadBuffer},        // invalid parameter
                                           ErrorCase{-3, IoError::Other},            // access
                                           ErrorCase{-4, IoError::DeviceGone},       // no device
                                           ErrorCase{-5, IoError::Other},            // not found
                                           ErrorCase{-6, IoError::Other},            // busy
                                           ErrorCase{-7, IoError::Other},            // time-out
                                           ErrorCase{-8, IoError::Other},            // overflow
                                           ErrorCase{-9, IoError::Stalled},          // pipe (halted endpoint)
                                           ErrorCase{-11, IoError::Other},           // no memory
                                           ErrorCase{-12, IoError::Other},           // not supported
                                           ErrorCase{-99, IoError::Other}));         // other

class TransferStatusTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TransferStatusTest, Maps) { EXPECT_EQ(ErrorFromTransferStatus(GetParam().code), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(Statuses, TransferStatusTest,
                         ::testing::Values(ErrorCase{kTransferCompleted, IoError::None},
                                           ErrorCase{kTransferError, IoError::Other},
                                           ErrorCase{kTransferTimedOut, IoError::Other},
                                           ErrorCase{kTransferCancelled, IoError::Other},
                                           ErrorCase{kTransferStall, IoError::Stalled},
                                           ErrorCase{kTransferNoDevice, IoError::DeviceGone},
                                           ErrorCase{kTransferOverflow, IoError::Other}));

TEST(TransferBuffer, RefusesMissingOrOversizedBuffers) {
  uint8_t byte = 0;
  EXPECT_TRUE(TransferBufferUsable(&byte, 1));
  EXPECT_TRUE(TransferBufferUsable(&byte, kMaxTransferLength));
  EXPECT_FALSE(TransferBufferUsable(&byte, kMaxTransferLength + 1));
  EXPECT_FALSE(TransferBufferUsable(&byte, 0xFFFFFFFF));
  EXPECT_FALSE(TransferBufferUsable(nullptr, 1));
  EXPECT_TRUE(TransferBufferUsable(nullptr, 0));  // a zero-length packet
}

struct PacketCase {
  const char* name;
  uint32_t length;
  uint16_t maxPacket;
  uint32_t asked;
};

class WholePacketTest : public ::testing::TestWithParam<PacketCase> {};

TEST_P(WholePacketTest, AsksForWholePackets) {
  EXPECT_EQ(WholePacketLength(GetParam().length, GetParam().maxPacket), GetParam().asked);
}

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
    [](const ::testing::TestParamInfo<PacketCase>& param) { return std::string(param.param.name); });

struct SpeedCase {
  int libusbSpeed;
  uint8_t reported;
};

class SpeedTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedTest, Maps) { EXPECT_EQ(SpeedFromLibusb(GetParam().libusbSpeed), GetParam().reported); }

INSTANTIATE_TEST_SUITE_P(Speeds, SpeedTest,
                         ::testing::Values(SpeedCase{kSpeedUnknown, kFullSpeed}, SpeedCase{kSpeedLow, kFullSpeed},
                                           SpeedCase{kSpeedFull, kFullSpeed}, SpeedCase{kSpeedHigh, kHighSpeed},
                                           SpeedCase{kSpeedSuper, kHighSpeed},
                                           SpeedCase{kSpeedSuperPlus, kHighSpeed},
                                           SpeedCase{6, kHighSpeed}));  // faster kinds to come

std::tm Calendar(int year, int month, int day, int weekday, int hour, int minute, int second) {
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

TEST(CTimeLayout, WritesTheRuntimeLayout) {
  EXPECT_EQ(CTimeLayout(Calendar(1993, 6, 30, 3, 21, 49, 8)), "Wed Jun 30 21:49:08 1993\n");
  // One-digit days are padded with a space, times with zeros.
  EXPECT_EQ(CTimeLayout(Calendar(2024, 2, 5, 1, 7, 3, 9)), "Mon Feb  5 07:03:09 2024\n");
  EXPECT_EQ(CTimeLayout(Calendar(1999, 12, 31, 5, 23, 59, 59)), "Fri Dec 31 23:59:59 1999\n");
  EXPECT_EQ(CTimeLayout(Calendar(2000, 1, 1, 6, 0, 0, 0)).size(), 25u);
}

TEST(Utf8FromUtf16, ConvertsEveryPlane) {
  EXPECT_EQ(Utf8FromUtf16(u"LOG FILE 3\n"), "LOG FILE 3\n");
  EXPECT_EQ(Utf8FromUtf16(u"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(Utf8FromUtf16(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t unpaired[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(Utf8FromUtf16(unpaired), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  const char16_t highAtEnd[] = {0xD83D, 0};
  EXPECT_EQ(Utf8FromUtf16(highAtEnd), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8FromUtf16(nullptr), "");
}

}  // namespace
}  // namespace korvane::libusb_mapping
