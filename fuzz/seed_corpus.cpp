// SPDX-License-Identifier: MIT
// Writes the fuzzer's seed corpus: for each export of the table, the answers
// the simulated device gives to its fault-free call, as one input file
// (export index, device byte 0, answer script) per export.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_case.h"
#include "recording_model.h"
#include "scripted_answers.h"

namespace {

using namespace korvane;

// The real model of the row's device, also as the row's models.
std::shared_ptr<sim::DeviceModel> RealModel(faults::Device device, faults::Models& models) {
  switch (device) {
    case faults::Device::Gateway:
      return models.gateway = std::make_shared<sim::ZentGateway>(sim::ZentGateway::Variant::Gateway);
    case faults::Device::LoggerBootloader:
      return models.loggerBootloader = std::make_shared<sim::LoggerBootloader>();
    case faults::Device::Logger:
    case faults::Device::Unopened:
      break;
  }
  return models.logger = std::make_shared<sim::MxLogger>();
}

// The script replayed as the fuzzer does: the result of the fault-free call
// when the recording caught every answer that mattered.
int ReplayedResult(const faults::ExportRow& row, std::span<const uint8_t> script, const std::filesystem::path& folder) {
  faults::Models standIns{std::make_shared<sim::MxLogger>(),
                          std::make_shared<sim::ZentGateway>(sim::ZentGateway::Variant::Gateway),
                          std::make_shared<sim::LoggerBootloader>()};
  sim::SimPlatform bus;
  faults::Outcome outcome;
  fuzz::RunExport(row, 0, std::make_shared<fuzz::ScriptedAnswers>(script), standIns, folder, bus, &outcome);
  return outcome.result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  // Absolute: a row may change the current folder to it.
  const std::filesystem::path scratch = std::filesystem::absolute(corpus / ".scratch");
  std::filesystem::create_directories(corpus);
  const auto& table = faults::ExportTable();
  std::size_t replayed = 0;
  for (std::size_t index = 0; index < table.size(); ++index) {
    const faults::ExportRow& row = table[index];
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch / "logs");
    faults::Models models;
    auto recorder = std::make_shared<fuzz::RecordingModel>(RealModel(row.device, models));
    sim::SimPlatform bus;
    if (!fuzz::RunExport(row, 0, recorder, models, scratch, bus)) {
      std::fprintf(stderr, "%s left something behind on the real device model\n", row.name);
      return 1;
    }
    std::vector<uint8_t> input{static_cast<uint8_t>(index), 0};
    const std::vector<uint8_t> script = recorder->Script();
    const int result = ReplayedResult(row, script, scratch);
    if (result == row.success) {
      ++replayed;
    } else {
      std::printf("%s: the replayed seed gives %d, not %d\n", row.name, result, row.success);
    }
    input.insert(input.end(), script.begin(), script.end());
    std::ofstream file(corpus / (std::to_string(index) + "-" + row.name), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  std::filesystem::remove_all(scratch);
  std::printf("%zu seeds in %s, %zu of them replay to the fault-free result\n", table.size(),
              corpus.string().c_str(), replayed);
  return 0;
}
