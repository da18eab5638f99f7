// Printing results for people (plain lines) or for scripts (--json).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "korvane.h"

namespace korvane::cli {

// One result record: printed as "key: value" lines, or as one JSON object.
class Report {
 public:
  void Text(const std::string& key, const std::string& value);
  void Number(const std::string& key, uint64_t value);
  void Flag(const std::string& key, bool value);
  // A JSON array or object written by the caller; printed as is in both modes.
  void Raw(const std::string& key, const std::string& json, const std::string& plain);
  void Print(bool json) const;

 private:
  struct Field {
    std::string key;
    std::string json;
    std::string plain;
  };
  std::vector<Field> fields_;
};

std::string JsonString(const std::string& text);
std::string Hex(const uint8_t* bytes, std::size_t count, const char* separator = " ");
// Bytes as text up to the first zero when they are printable, else hex.
std::string TextOrHex(const uint8_t* bytes, std::size_t count);
std::string UtcTime(uint32_t unixTime);
std::vector<uint8_t> ParseHex(const std::string& text, bool* ok);

// Prints "error: <what>: <meaning> (status N)" and returns the exit code.
int Failure(const std::string& what, StatusCode status, bool json);
int Failure(const std::string& what, const std::string& reason, bool json);

// A progress bar on a terminal; silent when output is not a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::string label);
  ~ProgressBar();
  void Update(uint64_t done, uint64_t total, const std::string& suffix = "");
  void Finish();

 private:
  std::string label_;
  bool terminal_;
  bool drawn_ = false;
};

}  // namespace korvane::cli
