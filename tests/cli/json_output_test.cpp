// SPDX-License-Identifier: MIT
// What the command prints for scripts: every device text escaped as JSON
// wants it, whatever bytes the device handed back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli_run.h"

namespace korvane::testing {
namespace {

class JsonOutput : public ::testing::Test {
 protected:
  void SetSerial(const std::string& serial) {
    const cli::LibraryApi& api = SimulatedLibrary();
    ASSERT_NE(api.DeviceIsReady(), 0);
    ASSERT_EQ(api.MxSetSerialNumber(static_cast<uint8_t>(serial.size()),
                                    reinterpret_cast<const uint8_t*>(serial.data())),
              KORVANE_SUCCESS);
    api.CloseDevice(0);
  }
  void TearDown() override { SetSerial("MX-0042"); }
};

TEST_F(JsonOutput, SerialNumberWithQuoteBackslashControlAndHighBytesIsEscaped) {
  const std::string serial = std::string("A\"B\\C\x01\x1F\x7F") + "\x80\xE9\xFF" + "\nZ";
  SetSerial(serial);

  const CommandResult result = RunKorvane({"--sim", "--json", "info"});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  // One line of JSON with the escapes JSON requires for these bytes; the
  // bytes of 0x80 and above are the characters U+0080 to U+00FF in UTF-8.
  EXPECT_NE(result.out.find(R"("serial_number":"A\"B\\C\u0001\u001f)"
                            "\x7F\xC2\x80\xC3\xA9\xC3\xBF"
                            R"(\nZ")"),
            std::string::npos)
      << result.out;
  const auto parsed = nlohmann::json::parse(result.out);  // throws on anything malformed
  const std::u32string expected = U"A\"B\\C\u0001\u001F\u007F\u0080\u00E9\u00FF\nZ";
  std::u32string decoded;
  const std::string text = parsed.at("serial_number").get<std::string>();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      decoded += byte;
    } else {
      decoded += static_cast<char32_t>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
    }
  }
  EXPECT_EQ(decoded, expected);
  EXPECT_EQ(parsed.at("firmware_version"), "786.4.7.1");
}

TEST_F(JsonOutput, SerialNumberThatIsNotPrintableShowsAsHexInPlainText) {
  SetSerial("A\"\x01\xFF");

  const CommandResult result = RunKorvane({"--sim", "info"});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("serial_number: 41 22 01 FF 00 00"), std::string::npos) << result.out;
}

TEST_F(JsonOutput, FailureIsOneJsonObject) {
  const CommandResult result = RunKorvane({"--sim", "--json", "download", "/nonexistent/x", "--first", "5",
                                           "--last", "4"});

  EXPECT_EQ(result.exitCode, 2) << "a range given wrongly is a usage error";
  EXPECT_EQ(nlohmann::json::parse(result.out),
            nlohmann::json({{"error", "download"}, {"meaning", "give --first and --last sectors, or --log INDEX"}}));
}

}  // namespace
}  // namespace korvane::testing
