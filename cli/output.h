// SPDX-License-Identifier: MIT
// Printing results for people (plain lines) or for scripts (--json).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane.h"

namespace korvane::cli {

// One result record: printed as "key: value" lines, or as one JSON object
// (nlohmann-json, so every text is escaped as JSON wants it).
class Report {
 public:
  // Text of the host's own (paths, names, times).
  void Text(const std::string& key, const std::string& value);
  // Text the device handed back, up to its first zero byte: in JSON each
  // byte becomes the character of the same number (ISO 8859-1), so nothing
  // is lost and any byte is escaped; as plain text, hex when it is not all
  // printable ASCII.
  void DeviceText(const std::string& key, const void* bytes, std::size_t count);
  void Number(const std::string& key, uint64_t value);
  void Flag(const std::string& key, bool value);
  // A JSON value with its plain-text form.
  void Value(const std::string& key, nlohmann::ordered_json value, const std::string& plain);
  // On standard output, or on standard error when standard output carries
  // the command's data ("-" as the output file).
  void Print(bool json, bool toStderr = false) const;

 private:
  nlohmann::ordered_json json_ = nlohmann::ordered_json::object();
  std::vector<std::pair<std::string, std::string>> plain_;
};

// JSON text of a value, on one line; invalid UTF-8 in host text is replaced.
std::string Dump(const nlohmann::ordered_json& value);
// Device bytes up to the first zero, one character per byte (ISO 8859-1).
std::string Latin1ToUtf8(const void* bytes, std::size_t count);
std::string Hex(const uint8_t* bytes, std::size_t count, const char* separator = " ");
// Bytes as text up to the first zero when they are printable, else hex.
std::string TextOrHex(const uint8_t* bytes, std::size_t count);
std::string UtcTime(uint32_t unixTime);
std::vector<uint8_t> ParseHex(const std::string& text, bool* ok);

// Whether the stream is a terminal.
bool IsTerminal(std::FILE* stream);
// Standard output takes bytes unchanged (no line-end translation on Windows).
void SetBinaryStdout();

// Prints "error: <what>: <reason>" for a command given wrongly and returns
// the usage exit code, 2.
inline constexpr int kUsageExit = 2;
int UsageError(const std::string& what, const std::string& reason, bool json);

// Prints "error: <what>: <meaning> (status N)" and returns the exit code.
int Failure(const std::string& what, StatusCode status, bool json);
int Failure(const std::string& what, const std::string& reason, bool json);
// The same, with further lines (plain) or fields (JSON) that say more.
int Failure(const std::string& what, const std::string& reason, const std::vector<std::string>& details,
            const nlohmann::ordered_json& fields, bool json);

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
