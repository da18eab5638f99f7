// SPDX-License-Identifier: MIT
// libFuzzer target: one export against a device whose every answer comes
// from the fuzz input, so each decoding path sees arbitrary lengths and
// bytes. The virtual clock makes every time-out instant.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_case.h"
#include "scripted_answers.h"

namespace {

// This process's own folder for the files the exports read and write,
// removed when the run ends. Never destroyed: the exit handler that removes
// it runs after the destructors of static objects.
const std::filesystem::path& Folder() {
  static const auto* const folder = [] {
    auto* path = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("korvane-fuzz-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*path / "logs");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return path;
  }();
  return *folder;
}

// Device state that a row's preparation sets goes to models no bus sees:
// the device's answers all come from the input.
korvane::faults::Models StandIns() {
  using namespace korvane::sim;
  static const auto logger = std::make_shared<MxLogger>();
  static const auto gateway = std::make_shared<ZentGateway>(ZentGateway::Variant::Gateway);
  static const auto bootloader = std::make_shared<LoggerBootloader>();
  return korvane::faults::Models{logger, gateway, bootloader};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size < fuzz::kHeaderSize) return 0;
  const auto& table = faults::ExportTable();
  const faults::ExportRow& row = table[data[0] % table.size()];
  auto model = std::make_shared<fuzz::ScriptedAnswers>(std::span<const uint8_t>(data, size).subspan(fuzz::kHeaderSize));
  sim::SimPlatform bus;
  if (!fuzz::RunExport(row, data[1], model, StandIns(), Folder(), bus)) {
    std::fprintf(stderr, "%s left a transfer, event or handle behind, or hung\n", row.name);
    std::abort();
  }
  // Appended logs would grow without end.
  std::error_code ignored;
  std::filesystem::remove(Folder() / "update.log", ignored);
  std::filesystem::remove(Folder() / "logs" / "Configuration.log", ignored);
  return 0;
}
