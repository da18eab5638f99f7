#include "reprogram_commands.h"

#include <memory>

namespace korvane::cli {

namespace {

int Reflash(Context& c, const std::string& path) {
  if (!c.Connect()) return 1;
  if (c.api.MxReflashFile(path.c_str(), 0) != KORVANE_SUCCESS) {
    return Failure("reflash", "the image was refused, unreadable, empty or larger than 512 KiB, or the logger "
                              "stopped acknowledging",
                   c.json);
  }
  Report report;
  report.Text("reflashed", path);
  report.Print(c.json);
  return 0;
}

int ConfigPut(Context& c, const std::string& path) {
  if (!c.Connect()) return 1;
  uint16_t result = 0;
  if (c.api.MxReconfigureFile(path.c_str(), &result) != KORVANE_SUCCESS) {
    return Failure("send configuration", "the file is unreadable, empty or larger than 512 KiB, or the logger "
                                         "stopped acknowledging",
                   c.json);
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
