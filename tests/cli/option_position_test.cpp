// SPDX-License-Identifier: MIT
// The command's own options (--sim, --json) stand before or after the
// subcommand, also after a nested one and among its own options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/case_names.h"
#include "cli_run.h"

namespace korvane::testing {
namespace {

// Checks that the command accepts its own options wherever they stand, by running one argument
// list per row and looking for a text in standard output. With --json in a row, the expected text
// is a JSON key or pair, so finding it also shows that the option took effect. A separate test
// makes sure that this freedom does not let an unknown option through.
struct OptionPosition {
  const char* name;
  std::vector<std::string> arguments;
  const char* expected;  // a text the output holds
};

// GoogleTest finds this function through the argument's namespace and prints the row's name in
// place of its raw bytes.
void PrintTo(const OptionPosition& position, std::ostream* out) { *out << position.name; }

class OptionPositions : public ::testing::TestWithParam<OptionPosition> {};

TEST_P(OptionPositions, AreAccepted) {
  const CommandResult result = RunKorvane(GetParam().arguments);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(GetParam().expected), std::string::npos) << result.out;
}

// The row for list needs the raw string delimiter x, because its text contains a parenthesis
// followed by a quote, which would end a plain raw string early.
const OptionPosition kOptionPositions[] = {
    {.name = "BothBefore", .arguments = {"--sim", "--json", "info"}, .expected = R"("serial_number":)"},
    {.name = "JsonAfter", .arguments = {"--sim", "info", "--json"}, .expected = R"("serial_number":)"},
    {.name = "BothAfter", .arguments = {"info", "--sim", "--json"}, .expected = R"("serial_number":)"},
    {.name = "SimWithDevicesAfter",
     .arguments = {"list", "--sim=logger", "--json"},
     .expected = R"x("kind":"logger (Mx family)")x"},
    {.name = "AfterNestedSubcommand",
     .arguments = {"settings", "get", "--sim", "--json"},
     .expected = R"("hardware_settings":)"},
    {.name = "AmongSubcommandOptions",
     .arguments = {"set-time", "--json", "--unix", "1000000000", "--sim", "--yes"},
     .expected = R"("clock_unix":1000000000)"},
};

INSTANTIATE_TEST_SUITE_P(Cli, OptionPositions, ::testing::ValuesIn(kOptionPositions),
                         korvane::testing::RowName());

TEST(OptionPositionsRefused, UnknownOptionAfterSubcommandStillFails) {
  const CommandResult result = RunKorvane({"--sim", "info", "--jsn"});

  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find("--jsn"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace korvane::testing
