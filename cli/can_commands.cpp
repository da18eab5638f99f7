// SPDX-License-Identifier: MIT
#include "can_commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "file_paths.h"

namespace korvane::cli {

namespace {

// One set of options serves both send and receive. A negative thenReceiveMs means that no receive
// follows the send, which leaves 0 usable as a wait, and bus must keep four entries because Send
// indexes all of them.
struct CanArguments {
  unsigned selector = 0;
  unsigned attributes = 0;
  std::string data;
  uint32_t waitMs = 1000;
  bool follow = false;
  int64_t thenReceiveMs = -1;  // after sending, wait this long for one received message
  std::vector<uint32_t> bus = {500000, 0, 0, 0};
};

// The record is packed: its fields are copied out, never bound by reference.
nlohmann::ordered_json MessageJson(const CanMessage& m) {
  const uint32_t identifier = m.identifier, time = m.time;
  const unsigned selector = m.selector, attributes = m.attributes, length = m.length;
  // The length is reported as received, but at most 64 data bytes are read: a length byte of 200
  // prints as 200 with 64 bytes of data.
  return {{"selector", selector},     {"attributes", attributes},
          {"identifier", identifier}, {"time", time},
          {"length", length},         {"data", Hex(m.data, length <= 64 ? length : 64, "")}};
}

// Declared ahead because Send can hand over to it.
int Receive(Context& c, const CanArguments& a);

int Send(Context& c, const CanArguments& a) {
  bool ok = false;
  const std::vector<uint8_t> data = ParseHex(a.data, &ok);
  // Checked before connecting, so a mistyped message is refused without touching the device. The
  // limit also keeps the copy below within the data field.
  if (!ok || data.size() > 64) return UsageError("can send", "give up to 64 data bytes as hex digits", c.json);
  if (!c.Connect(Family::Mx)) return 1;
  CanMessage message;
  std::memset(&message, 0, sizeof message);
  message.selector = static_cast<uint8_t>(a.selector);
  message.attributes = static_cast<uint8_t>(a.attributes);
  message.length = static_cast<uint8_t>(data.size());
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!data.empty()) std::memcpy(message.data, data.data(), data.size());
  // The bus is opened before the message goes out. Check gives 0 on success, so a nonzero value is
  // both the failure test and the exit code.
  if (int failed = c.Check("open CAN bus", c.api.InitBus(a.bus[0], a.bus[1], a.bus[2], a.bus[3]))) return failed;
  if (int failed = c.Check("send CAN message", c.api.CANTx(&message))) return failed;
  Report report;
  char plain[96];
  std::snprintf(plain, sizeof plain, " (identifier 0x%X, device time %u)", static_cast<unsigned>(message.identifier),
                static_cast<unsigned>(message.time));
  // Built after CANTx has returned, so identifier and time show what the call left in the record,
  // which was zeroed beforehand.
  report.Value("sent", MessageJson(message), Hex(message.data, message.length) + plain);
  report.Print(c.json);
  if (a.thenReceiveMs < 0) return 0;
  // Works on a copy with follow switched off, so Receive ends after one message or one unanswered
  // wait and the parsed options stay unchanged.
  CanArguments receive = a;
  receive.waitMs = static_cast<uint32_t>(a.thenReceiveMs);
  receive.follow = false;
  return Receive(c, receive);
}

int Receive(Context& c, const CanArguments& a) {
  if (!c.Connect(Family::Mx)) return 1;
  do {
    CanMessage message;
    // Cleared on each round, so nothing of the previous message survives into the next report;
    // selector and wait time must therefore be set again as well.
    std::memset(&message, 0, sizeof message);
    message.selector = static_cast<uint8_t>(a.selector);
    message.waitTime = a.waitMs;
    uint16_t count = 0;
    const StatusCode status = c.api.CANRx(&count, &message);
    // In a do-while loop, continue jumps to the condition, which is true here, so silence just
    // starts another wait. Without follow, the same status goes to Check and ends the command as a
    // failure.
    if (status == KORVANE_NO_ANSWER && a.follow) continue;
    if (int failed = c.Check("receive CAN message", status)) return failed;
    Report report;
    report.Number("count", count);
    char plain[96];
    std::snprintf(plain, sizeof plain, " (identifier 0x%X, time %u)", static_cast<unsigned>(message.identifier),
                  static_cast<unsigned>(message.time));
    report.Value("received", MessageJson(message), Hex(message.data, message.length <= 64 ? message.length : 64) + plain);
    report.Print(c.json);
  } while (a.follow);
  return 0;
}

// One block as lines of 16 bytes: offset, hex, printable characters.
std::string HexDump(const uint8_t* bytes, std::size_t count, uint64_t offset) {
  std::string text;
  for (std::size_t line = 0; line < count; line += 16) {
    // Room enough: the block number is 32 bits wide, so offsets stay below 2^41, which is at most
    // 11 digits plus two spaces and the terminator.
    char head[16];
    std::snprintf(head, sizeof head, "%08llx  ", static_cast<unsigned long long>(offset + line));
    text += head;
    const std::size_t length = count - line < 16 ? count - line : 16;
    text += Hex(bytes + line, length);
    // Three columns stand in for each missing byte, so the text column lines up on a short last
    // line: 4 bytes get 12 * 3 + 2 = 38 spaces, a full line gets 2.
    text.append((16 - length) * 3 + 2, ' ');
    text += '|';
    for (std::size_t i = 0; i < length; ++i) {
      const uint8_t byte = bytes[line + i];
      text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    text += "|\n";
  }
  return text;
}

int Live(Context& c, unsigned selector, unsigned blocks, const std::string& path) {
  const bool toStdout = path.empty() || path == "-";
  std::FILE* out = nullptr;
  if (!toStdout) {
    // The path is checked before connecting, but the file is opened only afterwards, so a missing
    // device does not truncate an existing file.
    if (std::string problem = OutputFileProblem(path); !problem.empty()) return Failure("live", problem, c.json);
  }
  if (!c.Connect(Family::Mx)) return 1;
  if (!toStdout && (out = std::fopen(path.c_str(), "wb")) == nullptr) {
    return Failure("live", "cannot write " + path + ": " + std::generic_category().message(errno), c.json);
  }
  // Raw bytes only to a file or a pipe; a terminal gets them as a hex dump.
  const bool dump = toStdout && IsTerminal(stdout);
  if (toStdout && !dump) SetBinaryStdout();
  // If the start fails, the loop is skipped, yet control still passes through the stop call and
  // the closing of the file below.
  int result = c.Check("start live data", c.api.MxUSBStartLiveData(static_cast<uint8_t>(selector)));
  unsigned received = 0;
  ProgressBar bar("live");
  // Here i counts requests, not blocks received, so a silent device cannot hold the loop forever:
  // with 10 blocks asked for and 3 waits unanswered, 7 are written.
  for (unsigned i = 0; result == 0 && i < blocks; ++i) {
    uint8_t block[512];
    const StatusCode status = c.api.MxUSBGetLiveData(0, block);
    if (status == KORVANE_NO_ANSWER) continue;  // nothing within the second: ask again
    // Leaves by break rather than return, so that the stream is stopped and the file closed.
    if ((result = c.Check("live data", status)) != 0) break;
    if (out != nullptr) {
      std::fwrite(block, 1, sizeof block, out);
      bar.Update(++received, blocks);
    } else if (dump) {
      // The offset uses the count before it is raised: the third block starts at 2 * 512, shown as
      // 00000400.
      std::cout << HexDump(block, sizeof block, uint64_t{received++} * sizeof block) << std::flush;
    } else {
      std::cout.write(reinterpret_cast<const char*>(block), sizeof block);
      bar.Update(++received, blocks);
    }
  }
  bar.Finish();
  std::cout.flush();
  c.api.MxUSBStopLiveData(static_cast<uint8_t>(selector));
  // Buffered data may reach the disk only at fclose, so a full disk can first show here. The file
  // is closed whatever the result, but an earlier error is not replaced by this one.
  if (out != nullptr && std::fclose(out) != 0 && result == 0) {
    return Failure("live", "cannot write " + path + ": " + std::generic_category().message(errno), c.json);
  }
  // No report when the blocks went to standard output, where it would mix with the data.
  if (result == 0 && out != nullptr) {
    Report report;
    report.Number("blocks", received);
    report.Text("file", path);
    report.Print(c.json);
  }
  return result;
}

}  // namespace

void AddCanCommands(CLI::App& app, Context& context, Action& action) {
  auto* can = app.add_subcommand("can", "Send or receive one CAN message");
  can->require_subcommand(1);
  // Parsing fills this after the function has returned; the copies held by the callbacks keep it
  // alive until the action has run.
  auto arguments = std::make_shared<CanArguments>();
  auto* send = can->add_subcommand("send", "Open the bus and send one message (the device sets identifier 0x7E0)");
  send->add_option("DATA", arguments->data, "data bytes as hex digits (up to 64)")->required();
  send->add_option("--selector", arguments->selector, "selector byte")->check(CLI::Range(0, 255));
  send->add_option("--attributes", arguments->attributes, "attributes byte")->check(CLI::Range(0, 255));
  // Exactly four values, so Send can index the vector without checking its size.
  send->add_option("--bus", arguments->bus, "the four bus parameters of InitBus")->expected(4);
  send->add_option("--then-receive", arguments->thenReceiveMs,
                   "then wait this many milliseconds for one received message");
  // The callback just stores the work in action, so no device is touched while the command line is
  // still being parsed. Context and action are held by reference and must outlive the stored call.
  send->callback([&, arguments] { action = [&, arguments] { return Send(context, *arguments); }; });
  auto* receive = can->add_subcommand("receive", "Wait for one received message");
  receive->add_option("--wait", arguments->waitMs, "milliseconds to keep asking");
  receive->add_option("--selector", arguments->selector, "selector byte")->check(CLI::Range(0, 255));
  receive->add_flag("--follow", arguments->follow, "keep printing messages until interrupted");
  receive->callback([&, arguments] { action = [&, arguments] { return Receive(context, *arguments); }; });
}

void AddLiveCommand(CLI::App& app, Context& context, Action& action) {
  struct LiveArguments {
    unsigned selector = 0;
    unsigned blocks = 10;
    std::string path;
  };
  auto arguments = std::make_shared<LiveArguments>();
  auto* live = app.add_subcommand("live", "Stream live-data blocks (512 bytes each) to a file or stdout");
  live->add_option("--selector", arguments->selector, "byte sent with start and stop")->check(CLI::Range(0, 255));
  live->add_option("--blocks", arguments->blocks, "number of blocks");
  live->add_option("--out", arguments->path, "output file ('-' or none: standard output; a terminal gets a hex dump)");
  live->callback([&, arguments] {
    action = [&, arguments] { return Live(context, arguments->selector, arguments->blocks, arguments->path); };
  });
}

}  // namespace korvane::cli
