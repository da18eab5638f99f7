#include "reprogram_commands.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace korvane::cli {

namespace {

// The library refuses these files before sending anything, with the same
// result as a logger that stops acknowledging; say which it is.
constexpr std::uintmax_t kMaxTransferFile = 524288;

std::string TransferFileProblem(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "cannot read " + path;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return "cannot read " + path;
  if (size == 0) return path + " is empty";
  if (size > kMaxTransferFile) {
    return path + " is " + std::to_string(size) + " bytes; the logger takes at most 524,288 (512 KiB)";
  }
  return "";
}

int Reflash(Context& c, const std::string& path) {
  if (std::string problem = TransferFileProblem(path); !problem.empty()) return Failure("reflash", problem, c.json);
  if (!c.Connect()) return 1;
  if (c.api.MxReflashFile(path.c_str(), 0) != KORVANE_SUCCESS) {
    return Failure("reflash", "the logger stopped acknowledging the image blocks", c.json);
  }
  Report report;
  report.Text("reflashed", path);
  report.Print(c.json);
  return 0;
}

int ConfigPut(Context& c, const std::string& path) {
  if (std::string problem = TransferFileProblem(path); !problem.empty()) {
    return Failure("send configuration", problem, c.json);
  }
  if (!c.Connect()) return 1;
  uint16_t result = 0;
  if (c.api.MxReconfigureFile(path.c_str(), &result) != KORVANE_SUCCESS) {
    return Failure("send configuration", "the logger stopped acknowledging the configuration blocks", c.json);
  }
  Report report;
  report.Text("configuration_sent", path);
  report.Number("device_result", result);
  report.Print(c.json);
  return 0;
}

int ConfigGet(Context& c, const std::string& path) {
  if (!c.Connect()) return 1;
  if (int failed = c.Check("read configuration", c.api.MxConfigFileData(path.c_str()))) return failed;
  Report report;
  report.Text("configuration_read", path);
  report.Print(c.json);
  return 0;
}

}  // namespace

void AddReprogramCommands(CLI::App& app, Context& context, Action& action) {
  auto path = std::make_shared<std::string>();
  auto* reflash = app.add_subcommand("reflash", "Send a firmware image to the logger (Mx family)");
  reflash->add_option("FILE", *path, "firmware image (at most 512 KiB)")->required()->check(CLI::ExistingFile);
  reflash->callback([&, path] { action = [&, path] { return Reflash(context, *path); }; });

  auto* config = app.add_subcommand("config", "Send the logger a configuration file, or read its configuration");
  config->require_subcommand(1);
  auto* put = config->add_subcommand("put", "Send a configuration file");
  put->add_option("FILE", *path, "configuration file")->required()->check(CLI::ExistingFile);
  put->callback([&, path] { action = [&, path] { return ConfigPut(context, *path); }; });
  auto* get = config->add_subcommand("get", "Read the configuration into a file (replaced)");
  get->add_option("FILE", *path, "output file")->required();
  get->callback([&, path] { action = [&, path] { return ConfigGet(context, *path); }; });
}

}  // namespace korvane::cli
