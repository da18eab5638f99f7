// SPDX-License-Identifier: MIT
#include "output.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// Turns results and errors into text, for people or as JSON, and converts bytes, times and hex
// digits on the way. A Report gathers each value in both forms at once and Print picks one at the
// end, so the code filling it need not know which was asked for. Errors go through the Failure
// overloads, as JSON to standard output or as plain text to standard error, and the exit code is
// their return value.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace korvane::cli {

// Setting a key twice replaces the JSON field but adds a second plain line, here and in the other
// setters.
void Report::Text(const std::string& key, const std::string& value) {
  json_[key] = value;
  plain_.emplace_back(key, value);
}

void Report::DeviceText(const std::string& key, const void* bytes, std::size_t count) {
  json_[key] = Latin1ToUtf8(bytes, count);
  plain_.emplace_back(key, TextOrHex(static_cast<const uint8_t*>(bytes), count));
}

void Report::Number(const std::string& key, uint64_t value) {
  json_[key] = value;
  plain_.emplace_back(key, std::to_string(value));
}

void Report::Flag(const std::string& key, bool value) {
  json_[key] = value;
  plain_.emplace_back(key, value ? "yes" : "no");
}

void Report::Value(const std::string& key, nlohmann::ordered_json value, const std::string& plain) {
  json_[key] = std::move(value);
  plain_.emplace_back(key, plain);
}

void Report::Print(bool json, bool toStderr) const {
  std::ostream& out = toStderr ? std::cerr : std::cout;
  if (json) {
    out << Dump(json_) << "\n";
    return;
  }
  for (const auto& [key, plain] : plain_) {
    // A value with line breaks, such as a table, starts below its key and must bring its own final
    // line break.
    if (plain.find('\n') != std::string::npos) {
      out << key << ":\n" << plain;
    } else {
      out << key << ": " << plain << "\n";
    }
  }
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void SetBinaryStdout() {
#ifdef _WIN32
  // What is already buffered must go out under the old mode before the switch.
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

int UsageError(const std::string& what, const std::string& reason, bool json) {
  Failure(what, reason, json);
  return kUsageExit;
}

std::string Dump(const nlohmann::ordered_json& value) {
  // The default error handler would throw on invalid UTF-8; this one puts a replacement character
  // there.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string Latin1ToUtf8(const void* bytes, std::size_t count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  std::string out;
  for (std::size_t i = 0; i < count && in[i] != 0; ++i) {
    if (in[i] < 0x80) {
      out += static_cast<char>(in[i]);
    } else {
      // Bytes from 0x80 up need two bytes in UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 =
      // 0xA9.
      out += static_cast<char>(0xC0 | (in[i] >> 6));
      out += static_cast<char>(0x80 | (in[i] & 0x3F));
    }
  }
  return out;
}

std::string Hex(const uint8_t* bytes, std::size_t count, const char* separator) {
  std::string out;
  char digits[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i) out += separator;
    out += digits;
  }
  return out;
}

std::string TextOrHex(const uint8_t* bytes, std::size_t count) {
  std::size_t length = 0;
  while (length < count && bytes[length] != 0) {
    // One unprintable byte before the first zero turns the whole field into hex, the zero and what
    // follows included: 41 09 00 gives "41 09 00", while 41 42 00 gives "AB".
    if (bytes[length] < 0x20 || bytes[length] > 0x7E) return Hex(bytes, count);
    ++length;
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

std::string UtcTime(uint32_t unixTime) {
  const std::time_t time = unixTime;
  std::tm calendar{};
#ifdef _WIN32
  gmtime_s(&calendar, &time);
#else
  gmtime_r(&time, &calendar);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &calendar);
  return text;
}

// Separators are dropped before digits are paired, so "0A:1b" and "0 A1 B" both give the bytes 0A
// 1B. Empty text gives no bytes and sets *ok to true; a foreign character or an odd number of
// digits sets it to false.
std::vector<uint8_t> ParseHex(const std::string& text, bool* ok) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',' || c == '-') continue;
    // isxdigit is undefined for most negative values, which a plain char may hold.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      *ok = false;
      return {};
    }
    digits += c;
  }
  if (digits.size() % 2 != 0) {
    *ok = false;
    return {};
  }
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  *ok = true;
  return bytes;
}

int Failure(const std::string& what, StatusCode status, bool json) {
  const std::string meaning = korvane_status_text(status);
  if (json) {
    std::cout << Dump({{"error", what}, {"status", status}, {"meaning", meaning}}) << "\n";
  } else {
    std::cerr << "error: " << what << ": " << meaning << " (status " << unsigned{status} << ")\n";
  }
  return 1;
}

int Failure(const std::string& what, const std::string& reason, bool json) {
  return Failure(what, reason, {}, nlohmann::ordered_json::object(), json);
}

int Failure(const std::string& what, const std::string& reason, const std::vector<std::string>& details,
            const nlohmann::ordered_json& fields, bool json) {
  if (json) {
    nlohmann::ordered_json out = {{"error", what}, {"meaning", reason}};
    // `fields` wins where it names a key already set.
    out.update(fields);
    std::cout << Dump(out) << "\n";
  } else {
    std::cerr << "error: " << what << ": " << reason << "\n";
    for (const std::string& line : details) std::cerr << "  " << line << "\n";
  }
  return 1;
}

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), terminal_(isatty(fileno(stderr)) != 0) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(uint64_t done, uint64_t total, const std::string& suffix) {
  if (!terminal_) return;
  constexpr int kWidth = 30;
  // Rounded down, so 100% means all of it.
  const uint64_t percent = total == 0 ? 100 : (done >= total ? 100 : done * 100 / total);
  // Whole cells only: 50% fills 15 of 30 and 99% fills 29, so the last cell appears at 100%.
  std::string bar(static_cast<std::size_t>(percent * kWidth / 100), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r%s [%s] %3u%% %s", label_.c_str(), bar.c_str(), static_cast<unsigned>(percent),
               suffix.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  // Clearing `drawn_` below makes a second call, such as the destructor's, print nothing.
  if (drawn_) std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace korvane::cli
