// SPDX-License-Identifier: MIT
// The command's conventions: exit status 2 for a command given wrongly and
// 1 for a failed operation, what each error names, '-' as standard output,
// and the refusal of a command of the other family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_run.h"
#include "support/case_names.h"

namespace korvane::testing {
namespace {

// Runs whole command lines through RunKorvane and checks the exit status together with a piece of
// the printed text. Two tables drive most of it: one of refused or failing commands, whose reason
// must be on standard error, and one of commands given '-' as their output, whose data must be
// alone on standard output. A row holds its own arguments, so adding a case means adding a row and
// no new test body. All runs share one process and one simulated library, so a row should not rely
// on a device state that another row may have changed.
struct ConventionCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  const char* message;  // a text standard error holds
};
KORVANE_PRINT_ROW_AS_NAME(ConventionCase)

class Conventions : public ::testing::TestWithParam<ConventionCase> {};

// The message is looked for as a part of standard error, not compared whole, so wording around it
// may change without breaking a row. Both checks print the captured text, which shows why a
// command ended with another status.
TEST_P(Conventions, GiveTheExitCodeAndSayWhy) {
  const CommandResult result = RunKorvane(GetParam().arguments);

  EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
  EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
}

// The rows with status 2 fail on the arguments themselves; for example 4294967296 is 2^32, one
// more than 32 unsigned bits can hold, and -5 lies below the range at the other end. The rows with
// status 1 are well formed and fail on a file or on the device. The gateway update names
// /proc/self/exe because it is a file that exists and can be read on Linux, so the family of the
// device is left as the reason for the refusal. Paths under /nonexistent rely on that folder being
// absent.
INSTANTIATE_TEST_SUITE_P(
    Cli, Conventions,
    ::testing::Values(
        ConventionCase{.name = "UnknownSubcommandIsNamed",
                       .arguments = {"--sim", "bogus"},
                       .exitCode = 2,
                       .message = "unknown subcommand 'bogus'"},
        ConventionCase{.name = "UnknownSubcommandAfterDevice",
                       .arguments = {"--device", "SIM1", "--sim", "bogus"},
                       .exitCode = 2,
                       .message = "unknown subcommand 'bogus'"},
        ConventionCase{
            .name = "NoSubcommand", .arguments = {"--sim"}, .exitCode = 2, .message = "no subcommand given"},
        ConventionCase{
            .name = "UnknownOption", .arguments = {"--sim", "info", "--jsn"}, .exitCode = 2, .message = "--jsn"},
        ConventionCase{.name = "LogWithFirst",
                       .arguments = {"--sim", "download", "x.bin", "--log", "0", "--first", "0"},
                       .exitCode = 2,
                       .message = "excludes"},
        ConventionCase{.name = "LogWithLast",
                       .arguments = {"--sim", "download", "x.bin", "--last", "3", "--log", "0"},
                       .exitCode = 2,
                       .message = "excludes"},
        ConventionCase{.name = "TimeBeyondTheDeviceClock",
                       .arguments = {"--sim", "set-time", "--unix", "4294967296", "--yes"},
                       .exitCode = 2,
                       .message = "4294967296 is outside the device's clock"},
        ConventionCase{.name = "TimeBefore1970",
                       .arguments = {"--sim", "set-time", "--unix=-5", "--yes"},
                       .exitCode = 2,
                       .message = "-5 is outside the device's clock"},
        ConventionCase{.name = "BadHexIsAUsageError",
                       .arguments = {"--sim", "settings", "set", "XYZ", "--yes"},
                       .exitCode = 2,
                       .message = "hex digits"},
        ConventionCase{.name = "ZentCommandOnALogger",
                       .arguments = {"--sim", "zent", "logs"},
                       .exitCode = 1,
                       .message = "for gateways (Zent family), but the device is the logger (Mx family) SIM1"},
        ConventionCase{.name = "GatewayUpdateOfALogger",
                       .arguments = {"--sim", "update", "gateway", "/proc/self/exe", "--yes"},
                       .exitCode = 1,
                       .message = "but the device is the logger (Mx family)"},
        ConventionCase{.name = "MissingImageNamesPathAndReason",
                       .arguments = {"--sim", "reflash", "/nonexistent/image.bin", "--yes"},
                       .exitCode = 1,
                       .message = "reflash: cannot read /nonexistent/image.bin: No such file or directory"},
        ConventionCase{.name = "FolderAsImage",
                       .arguments = {"--sim", "update", "logger", "/", "--yes"},
                       .exitCode = 1,
                       .message = "update: / is a directory"},
        ConventionCase{.name = "UnwritableOutputNamesPathAndReason",
                       .arguments = {"--sim", "config", "get", "/nonexistent/config.bin"},
                       .exitCode = 1,
                       .message = "cannot write /nonexistent/config.bin: No such file or directory"},
        ConventionCase{.name = "UnwritableLiveOutput",
                       .arguments = {"--sim", "live", "--out", "/nonexistent/live.bin"},
                       .exitCode = 1,
                       .message = "cannot write /nonexistent/live.bin: No such file or directory"},
        ConventionCase{.name = "DeviceThatIsNotThere",
                       .arguments = {"--sim", "--device", "SIM7", "info"},
                       .exitCode = 1,
                       .message = "no supported device matches --device SIM7"}),
    korvane::testing::RowName());

TEST(Version, IsPrintedWithExitZero) {
  const CommandResult result = RunKorvane({"--version"});

  EXPECT_EQ(result.exitCode, 0);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the output begins with the text, and npos means it does not.
  EXPECT_EQ(result.out.rfind("korvane ", 0), 0u) << result.out;
}

// The option is given as sim1 while the listing must show SIM1, so the match ignores case but the
// output keeps the device's own spelling.
TEST(DeviceOption, SelectsBySerialInAnyCase) {
  const CommandResult result = RunKorvane({"--sim", "--device", "sim1", "--json", "list"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find(R"("serial":"SIM1")"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(R"("opened":true)"), std::string::npos) << result.out;
}

// A row pairs the exact size of the data with a text of the report, so the two streams can be
// checked apart from each other.
struct StdoutCase {
  const char* name;
  std::vector<std::string> arguments;
  std::size_t bytes;    // on standard output, and nothing else there
  const char* report;   // on standard error instead
};
KORVANE_PRINT_ROW_AS_NAME(StdoutCase)

class DashIsStandardOutput : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(DashIsStandardOutput, TheDataGoesThereAndTheReportToStandardError) {
  const CommandResult result = RunKorvane(GetParam().arguments);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  // An exact size is what proves that nothing else was printed there: a single report line mixed
  // into the data would make the output longer.
  EXPECT_EQ(result.out.size(), GetParam().bytes);
  EXPECT_NE(result.err.find(GetParam().report), std::string::npos) << result.err;
}

// Sectors 0 to 3 are counted with both ends, so the download is four sectors of 512 bytes, 2048 in
// all.
INSTANTIATE_TEST_SUITE_P(
    Cli, DashIsStandardOutput,
    ::testing::Values(StdoutCase{.name = "Download",
                                 .arguments = {"--sim", "download", "-", "--first", "0", "--last", "3"},
                                 .bytes = 2048,
                                 .report = "file: standard output"},
                      StdoutCase{.name = "ConfigurationReadBack",
                                 .arguments = {"--sim", "config", "get", "-"},
                                 .bytes = 1200,
                                 .report = "configuration_read: standard output"}),
    korvane::testing::RowName());

}  // namespace
}  // namespace korvane::testing
