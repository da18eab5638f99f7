#include "output.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace korvane::cli {

void Report::Text(const std::string& key, const std::string& value) {
  fields_.push_back({key, JsonString(value), value});
}

void Report::Number(const std::string& key, uint64_t value) {
  fields_.push_back({key, std::to_string(value), std::to_string(value)});
}

void Report::Flag(const std::string& key, bool value) {
  fields_.push_back({key, value ? "true" : "false", value ? "yes" : "no"});
}

void Report::Raw(const std::string& key, const std::string& json, const std::string& plain) {
  fields_.push_back({key, json, plain});
}

void Report::Print(bool json) const {
  if (json) {
    std::string out = "{";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      out += (i ? ", " : "") + JsonString(fields_[i].key) + ": " + fields_[i].json;
    }
    std::cout << out << "}\n";
    return;
  }
  for (const Field& field : fields_) {
    if (field.plain.find('\n') != std::string::npos) {
      std::cout << field.key << ":\n" << field.plain;
    } else {
      std::cout << field.key << ": " << field.plain << "\n";
    }
  }
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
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

std::vector<uint8_t> ParseHex(const std::string& text, bool* ok) {
  std::vector<uint8_t> bytes;
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == ',' || c == '-') continue;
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
    std::cout << "{\"error\": " << JsonString(what) << ", \"status\": " << unsigned{status}
              << ", \"meaning\": " << JsonString(meaning) << "}\n";
  } else {
    std::cerr << "error: " << what << ": " << meaning << " (status " << unsigned{status} << ")\n";
  }
  return 1;
}

int Failure(const std::string& what, const std::string& reason, bool json) {
  if (json) {
    std::cout << "{\"error\": " << JsonString(what) << ", \"meaning\": " << JsonString(reason) << "}\n";
  } else {
    std::cerr << "error: " << what << ": " << reason << "\n";
  }
  return 1;
}

ProgressBar::ProgressBar(std::string label) : label_(std::move(label)), terminal_(isatty(fileno(stderr)) != 0) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(uint64_t done, uint64_t total, const std::string& suffix) {
  if (!terminal_) return;
  constexpr int kWidth = 30;
  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.resize(kWidth, '.');
  std::fprintf(stderr, "\r%s [%s] %3d%% %s", label_.c_str(), bar.c_str(), static_cast<int>(fraction * 100 + 0.5),
               suffix.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (drawn_) std::fprintf(stderr, "\n");
  drawn_ = false;
}

}  // namespace korvane::cli
