// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "support/library_access.h"
#include "device_catalog.h"
#include "korvane.h"
#include "zent_gateway_fixture.h"

namespace korvane {
namespace {

using testing::ZentGatewayFixture;

// Calls the library's information queries against a simulated gateway and checks the copied bytes,
// the request sent and the length read. A test usually opens a device into slot 0, may alter the
// simulator's state, then makes the call and compares. Output buffers are mostly filled with a
// marker first, so that a written byte can be told from one left alone. A short answer still
// counts as success, while a refused descriptor or a silent device leaves the buffers as they
// were.
class ZentInformationTest : public ZentGatewayFixture {};

TEST_F(ZentInformationTest, DescriptorInfoCopiesTheDevicesRecord) {
  auto gateway = OpenGateway();
  std::array<uint8_t, 33> info;
  info.fill(0xEE);
  ASSERT_EQ(::ZentGetDescriptorInfo(0x01020304, info.data()), KORVANE_SUCCESS);
  const auto record = sim::ZentGateway::DescriptorRecord(0x01020304);
  EXPECT_EQ(std::memcmp(info.data(), record.data(), 32), 0);
  EXPECT_EQ(info[32], 0xEE) << "exactly 32 bytes are written";
  // Byte 4 is the total length, 13. Bytes 8 to 11 carry 0x01020304 low byte first, and the last
  // byte sums bytes 6 to 11: 4 + 0 + 4 + 3 + 2 + 1 = 14, or 0x0E.
  EXPECT_EQ(bus.Writes(0x02).back(),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x0D, 0x00, 0x04, 0x00, 0x04, 0x03, 0x02, 0x01, 0x0E}));
  // The read asks for the 32 record bytes plus 6 of framing: five before the record, as the short
  // answer test below shows, and one after it.
  EXPECT_EQ(ResponseReads(), std::vector<uint32_t>{38});
}

TEST_F(ZentInformationTest, FirmwareVersionOfTypeOneIsFiveCharacters) {
  OpenGateway(Variant::Gateway);
  char version[14];
  std::memset(version, 0x7E, sizeof version);
  ASSERT_EQ(::GetFirmwareVersion(version), KORVANE_SUCCESS);
  // The comparison stops at the terminator in byte 5, so the seven characters behind it need their
  // own check. A caller's buffer must have room for them too, not just for the visible string.
  EXPECT_STREQ(version, "1.7.3");
  EXPECT_EQ(std::string(version + 6, 7), "b260115") << "bytes 6 to 12 still receive the answer";
  EXPECT_EQ(version[13], 0x7E) << "nothing is written at byte 13 on type 1";
  EXPECT_EQ(bus.Writes(0x02).back(), (std::vector<uint8_t>{0, 0, 0, 0, 0x09, 0, 0xDC, 0, 0xDC}));
}

class OtherTypeFirmwareVersion : public ZentGatewayFixture, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(OtherTypeFirmwareVersion, IsThirteenCharactersFromTheShortQuery) {
  OpenGateway(Variant::Other, GetParam());
  char version[14];
  std::memset(version, 0x7E, sizeof version);
  ASSERT_EQ(::GetFirmwareVersion(version), KORVANE_SUCCESS);
  // Thirteen characters and the terminator fill all 14 bytes, one more than type 1 writes.
  EXPECT_STREQ(version, "ZG2-04.11.007");
  EXPECT_EQ(bus.Writes(0x02).back(), (std::vector<uint8_t>{0x04, 0xDC, 0x00, 0x00}));
  EXPECT_EQ(ResponseReads(), std::vector<uint32_t>{23});
}

INSTANTIATE_TEST_SUITE_P(Types, OtherTypeFirmwareVersion,
                         ::testing::Values(testing::kType3ProductId, testing::kType5ProductId),
                         [](const ::testing::TestParamInfo<uint16_t>& row) {
                           // GoogleTest rejects duplicate test names, so a third product id in the
                           // list needs its own name here; it would otherwise become a second
                           // "Type5".
                           return row.param == testing::kType3ProductId ? "Type3" : "Type5";
                         });

TEST_F(ZentInformationTest, ConfigurationInfoCopiesTwentySixBytes) {
  auto gateway = OpenGateway();
  std::array<uint8_t, 27> info;
  info.fill(0xEE);
  ASSERT_EQ(::GetConfigurationInfo(info.data()), KORVANE_SUCCESS);
  // The lambda returns by value, so this is a copy of the simulator's bytes and not a reference
  // into its state.
  const auto expected = gateway->WithState([](auto& s) { return s.information.configuration; });
  EXPECT_EQ(std::memcmp(info.data(), expected.data(), 26), 0);
  EXPECT_EQ(info[26], 0xEE);
  EXPECT_EQ(bus.Writes(0x02).back(), (std::vector<uint8_t>{0x04, 0x00, 0x14, 0x00, 0x14}));
}

TEST_F(ZentInformationTest, RefusedDescriptorGivesTheStatusAndCopiesNothing) {
  auto gateway = OpenGateway();
  // The key is the command byte, found at index 6 of the descriptor request. The value comes back
  // to the caller unchanged as the result.
  gateway->WithState([](auto& s) { s.behaviour.refusals[0x04] = 0x21; });
  std::array<uint8_t, 32> info;
  info.fill(0xEE);
  EXPECT_EQ(::ZentGetDescriptorInfo(7, info.data()), 0x21);
  for (uint8_t byte : info) EXPECT_EQ(byte, 0xEE);
}

TEST_F(ZentInformationTest, ShortVersionAnswerCopiesWhatArrived) {
  auto gateway = OpenGateway(Variant::Other, testing::kType3ProductId);
  // Only 12 of the 23 requested bytes arrive. Nine come before the text, which leaves three
  // characters, and the zero after them ends the string at "ZG2".
  gateway->WithState([](auto& s) { s.behaviour.shortAnswers[0xDC] = 12; });
  char version[14];
  std::memset(version, 0x7E, sizeof version);
  ASSERT_EQ(::GetFirmwareVersion(version), KORVANE_SUCCESS);
  EXPECT_STREQ(version, "ZG2") << "the bytes that did not arrive read as zero";
}

TEST_F(ZentInformationTest, ShortDescriptorAnswerLeavesTheMissingBytesZero) {
  auto gateway = OpenGateway();
  // Five framing bytes come first, so 15 arriving bytes hold 15 - 5 = 10 record bytes. The other
  // 22 must be overwritten with zero, not left at 0xEE.
  gateway->WithState([](auto& s) { s.behaviour.shortAnswers[0x04] = 15; });
  std::array<uint8_t, 32> info;
  info.fill(0xEE);
  ASSERT_EQ(::ZentGetDescriptorInfo(0x01020304, info.data()), KORVANE_SUCCESS);
  const auto record = sim::ZentGateway::DescriptorRecord(0x01020304);
  EXPECT_EQ(std::memcmp(info.data(), record.data(), 10), 0);
  for (int i = 10; i < 32; ++i) EXPECT_EQ(info[i], 0) << i;
}

TEST_F(ZentInformationTest, SilentDeviceGives6AndWritesNothing) {
  OpenScripted(testing::kGatewayProductId);
  std::array<uint8_t, 32> info;
  info.fill(0xEE);
  char version[14] = "untouched";
  EXPECT_EQ(::ZentGetDescriptorInfo(1, info.data()), KORVANE_NO_ANSWER);
  EXPECT_EQ(::GetFirmwareVersion(version), KORVANE_NO_ANSWER);
  EXPECT_EQ(::GetConfigurationInfo(info.data()), KORVANE_NO_ANSWER);
  for (uint8_t byte : info) EXPECT_EQ(byte, 0xEE);
  EXPECT_STREQ(version, "untouched");
}

TEST_F(ZentInformationTest, UnsentRequestGives6WithoutARead) {
  OpenGateway();
  // The request fails on its way out, which gives the same code as a silent device. Only the
  // absence of a read on the response endpoint tells the two cases apart.
  bus.InjectFault(0x02, 0, sim::Fault{.kind = sim::FaultKind::StartFailsOther});
  std::array<uint8_t, 26> info{};
  EXPECT_EQ(::GetConfigurationInfo(info.data()), KORVANE_NO_ANSWER);
  EXPECT_TRUE(ResponseReads().empty());
}

TEST_F(ZentInformationTest, CatalogGatewayOpensAsTypeOne) {
  sim::AttachCatalogDevices(bus, "gateway", nullptr);
  OpenSlot0();
  // The product id comes from the catalog here and not from the fixture, so this ties the catalog
  // entry to the type 1 version format checked below.
  EXPECT_EQ(Slot0().deviceType, 1);
  char version[14] = {};
  ASSERT_EQ(::GetFirmwareVersion(version), KORVANE_SUCCESS);
  EXPECT_STREQ(version, "1.7.3");
}

TEST_F(ZentInformationTest, WithoutADeviceEveryQueryGives7) {
  uint8_t bytes[32] = {};
  char version[14] = {};
  uint16_t count1 = 0, count2 = 0;
  uint32_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  EXPECT_EQ(::ZentGetDescriptorInfo(1, bytes), KORVANE_NO_DEVICE);
  EXPECT_EQ(::GetFirmwareVersion(version), KORVANE_NO_DEVICE);
  EXPECT_EQ(::GetConfigurationInfo(bytes), KORVANE_NO_DEVICE);
  EXPECT_EQ(::ZentGetLogCount(&count1, &count2), KORVANE_NO_DEVICE);
  EXPECT_EQ(::ZentGetFirstLogSection(&v1, &v2), KORVANE_NO_DEVICE);
  EXPECT_EQ(::ZentGetActiveLogSection(&v1, &v2, &v3, &v4), KORVANE_NO_DEVICE);
  // An empty record list shows that the missing device is noticed before anything reaches the bus.
  EXPECT_TRUE(bus.Records().empty());
}

}  // namespace
}  // namespace korvane
