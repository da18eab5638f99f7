// SPDX-License-Identifier: MIT
// The rows of the fault matrix: one per export, with the results its
// documentation allows when the device misbehaves and the longest wait one
// fault can add (from the documented time-outs).
#include <array>
#include <string>

#include "exports/command_slot.h"
#include "core/device_table.h"
#include "faults/fault_matrix.h"
#include "korvane.h"

namespace korvane::faults {

using ::StatusCode;  // the exports' status byte, not the library's own enum

namespace {

// The longest single wait of a command exchange: the fixed 5,000 ms read,
// or a send or timed read of at most 5,000 ms.
constexpr uint32_t kExchangeWaitMs = 5000;
// An update job waits this long for a device that restarted and has not come
// back (longer than any one exchange).
constexpr uint32_t kDeviceReturnWaitMs = 10000;

// Used both as the wait time that CanRx asks for and as the base of that row's longest wait, so
// the two cannot drift apart.
constexpr uint32_t kCanReceiveWaitMs = 50;

// Does nothing; it gives the update rows a callback that is not null, so the library has something
// to call while a job runs.
void KORVANE_CALL IgnoreProgress(int32_t /*percent*/) {}
void KORVANE_CALL IgnoreDeviceList(DeviceList* /*list*/) {}

// A value export's result as a status: 6 for the value it gives on failure.
int ValueResult(uint32_t value) { return value == 0 ? 6 : 0; }

// An Mx query with one exchange that writes `outputs` only on success.
ExportRow MxQuery(const char* name, std::function<Outcome(CallContext&)> call, bool hasOutputs = true) {
  // These are the defaults for a logger row: 6 for a failed exchange, 7 without a device.
  // BuildTable changes single fields on the returned copy before it adds the row, so a new default
  // here reaches every row that does not set that field itself.
  return ExportRow{.name = name,
                   .device = Device::Logger,
                   .success = 0,
                   .results = {6},
                   .noDevice = 7,
                   .maxWaitMs = kExchangeWaitMs,
                   .hasOutputs = hasOutputs,
                   .everyTransferCounts = true,
                   .call = std::move(call)};
}

// A Zent record query: one exchange, the device's status passed through.
ExportRow ZentQuery(const char* name, bool statusPassThrough, std::function<Outcome(CallContext&)> call) {
  // With statusPassThrough set, a status byte from the gateway may come back as the result in
  // addition to the listed 6. The caller decides this for each export, as some of them do not hand
  // the status on.
  return ExportRow{.name = name,
                   .device = Device::Gateway,
                   .success = 0,
                   .results = {6},
                   .noDevice = 7,
                   .statusPassThrough = statusPassThrough,
                   .maxWaitMs = kExchangeWaitMs,
                   .hasOutputs = true,
                   .everyTransferCounts = true,
                   .call = std::move(call)};
}

// An export without device I/O.
ExportRow Local(const char* name, int success, std::vector<int> results, bool hasOutputs,
                std::function<Outcome(CallContext&)> call, std::function<void(CallContext&)> prepare = {}) {
  // The result without a device equals the success result, because these calls do not need one.
  // The wait limit is left at its default, and prepare stays empty unless a row needs a state set
  // up before its call.
  return ExportRow{.name = name,
                   .device = Device::Unopened,
                   .success = success,
                   .results = std::move(results),
                   .noDevice = success,
                   .hasOutputs = hasOutputs,
                   .discoveryOnly = true,
                   .prepare = std::move(prepare),
                   .call = std::move(call)};
}

// Serves as the prepare step of the CAN rows. The result is not checked here; the row's own call
// is what gets judged.
void OpenCanBus(CallContext&) { InitBus(500000, 0, 0, 0); }

// The payload counts from 0x10 to 0x17, so every byte is nonzero and different from its
// neighbours, and a cleared or shifted byte stands out.
CanMessage Message() {
  CanMessage message{};
  message.selector = 1;
  message.length = 8;
  for (uint8_t i = 0; i < 8; ++i) message.data[i] = static_cast<uint8_t>(0x10 + i);
  return message;
}

// A CAN message sent while the bus is open comes back as a received one.
void QueueReceivedMessage(CallContext& context) {
  OpenCanBus(context);
  CanMessage message = Message();
  CANTx(&message);
}

// The stop and fetch rows need a running stream; this starts it with the same argument 1 that the
// stop rows pass.
void StartLive(CallContext&) { MxUSBStartLiveData(1); }

// Looks at the raw bytes, so it covers every field of a record without naming them, and a size of
// zero counts as all zero.
bool AllZero(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}


// CANTx overwrites identifier and time whatever happens; nothing else.
Outcome CanTx(StatusCode (*send)(CanMessage*)) {
  CanMessage message = Message();
  const CanMessage before = message;
  Outcome outcome{send(&message)};
  // Putting the two fields that may change back to their old values lets a single comparison of
  // the whole record cover everything else.
  message.identifier = before.identifier;
  message.time = before.time;
  outcome.outputsKept = std::memcmp(&message, &before, sizeof message) == 0;
  return outcome;
}

// CANRx on failure: the record all zeros, the count unwritten.
Outcome CanRx() {
  uint16_t count;
  // Registered before the call, so that Kept can tell afterwards whether count was written.
  Outputs out(count);
  CanMessage message{};
  message.selector = 1;
  message.waitTime = kCanReceiveWaitMs;
  Outcome outcome{CANRx(&count, &message)};
  // Result 7 means that no device was there, and the record must then still hold what the caller
  // put in. Every other failure must leave it all zeros, which also wipes the selector and the
  // wait time.
  if (outcome.result == 7) {
    outcome.outputsKept = out.Kept() && message.selector == 1 && message.waitTime == kCanReceiveWaitMs;
  } else {
    outcome.outputsKept = out.Kept() && AllZero(&message, sizeof message);
  }
  // A count above 1 ends the wait with 0, the record zero, count unwritten.
  if (outcome.result == 0 && count != 1 && !(out.Kept() && AllZero(&message, sizeof message))) {
    // No file is involved in this call; the flag is used to mark the outcome as unsound, and
    // detail carries the reason.
    outcome.filesSound = false;
    outcome.detail = "a received message was reported without its count";
  }
  return outcome;
}

// Fetches one 512-byte block through either of the two export names. The whole block is registered
// as an output, so a failed fetch that changed even part of it is noticed.
Outcome LiveFetch(StatusCode (*fetch)(uint8_t, uint8_t*)) {
  std::array<uint8_t, 512> block;
  Outputs out(block);
  return out.Result(fetch(0, block.data()));
}

// The first log file: never touched when the request exchange failed, and
// whole when the call succeeded.
Outcome FirstLogFile(CallContext& context) {
  constexpr uint32_t kSize = 20000;
  const auto path = context.folder / "first.log";
  // The file starts out with known content. Finding exactly that content afterwards means that the
  // call never wrote to it, which a missing or empty file could not show.
  WriteFile(path, kUntouchedFile);
  Outcome outcome{ZentGetFirstLogFile(0x100, kSize, path.string().c_str())};
  const std::vector<uint8_t> content = ReadFile(path);
  // Applies only when the fault hit the first exchange. After a later fault the file may rightly
  // hold a part of the log, so its content is then not judged.
  if (context.firstExchangeBroken && outcome.result != 0 && content != kUntouchedFile) {
    outcome.filesSound = false;
    outcome.detail = "the file was touched although the request failed";
  }
  if (outcome.result == 0 && content.size() != kSize) {
    outcome.filesSound = false;
    outcome.detail = "a successful download left " + std::to_string(content.size()) + " bytes";
  }
  return outcome;
}


// Is `content` the start of `whole`?
bool PrefixOf(const std::vector<uint8_t>& content, const std::vector<uint8_t>& whole) {
  // The size is compared first because std::equal would otherwise read past the end of whole.
  // Empty content counts as a prefix, so a file that was created but not filled passes.
  return content.size() <= whole.size() && std::equal(content.begin(), content.end(), whole.begin());
}

// A file the call writes: untouched when its first exchange failed, whole
// on success, and otherwise holding only the start of what was asked for.
void CheckWrittenFile(CallContext& context, const std::filesystem::path& path, const std::vector<uint8_t>& whole,
                      Outcome& outcome) {
  const std::vector<uint8_t> content = ReadFile(path);
  // This has to come first: the known starting content would otherwise be measured against the
  // expected data and reported as wrong bytes. Leaving it in place is right for a failed call and
  // wrong for a successful one.
  if (content == kUntouchedFile) {
    if (outcome.result == 0) {
      outcome.filesSound = false;
      outcome.detail = "success without writing the file";
    }
    return;
  }
  if (context.firstExchangeBroken && outcome.result != 0) {
    outcome.filesSound = false;
    outcome.detail = "the file was touched although the request failed";
  } else if (outcome.result == 0 && content.size() != whole.size()) {
    outcome.filesSound = false;
    outcome.detail = "a successful call left " + std::to_string(content.size()) + " bytes, not the " +
                     std::to_string(whole.size()) + " asked for";
  } else if (outcome.result == 0 && !context.answerAltered && content != whole) {
    // Reached only with the right size, so the bytes themselves differ. The comparison is skipped
    // when the fault altered an answer, since the call may then succeed with changed data.
    outcome.filesSound = false;
    outcome.detail = "a successful call wrote bytes the device did not send";
  } else if (context.answerAltered || context.answerCut) {
    // Changed bytes cannot be told from data; after a cut answer the file
    // keeps what arrived, with the gap.
    if (content.size() > whole.size()) {
      outcome.filesSound = false;
      outcome.detail = "the file holds more bytes than were asked for";
    }
  } else if (!PrefixOf(content, whole)) {
    // What arrived before the failure may stay in the file. Of 2,048 expected bytes the first 600
    // alone would pass, while 600 bytes taken from the middle would not.
    outcome.filesSound = false;
    outcome.detail = "the file holds bytes that did not arrive in order";
  }
}

// Both ends are included, so a download covers the four sectors 10, 11, 12 and 13. Starting above
// zero makes a call that ignored its first sector write other bytes.
constexpr uint32_t kFirstSector = 10;
constexpr uint32_t kLastSector = 13;

Outcome LogDownload(CallContext& context, StatusCode (*download)(const char*, uint32_t, uint32_t)) {
  const auto path = context.folder / "sectors.bin";
  WriteFile(path, kUntouchedFile);
  Outcome outcome{download(path.string().c_str(), kFirstSector, kLastSector)};
  std::vector<uint8_t> whole;
  // The expected bytes come from the same function that defines the simulated card's content,
  // taken sector by sector in rising order, which is the order the file must have.
  for (uint32_t sector = kFirstSector; sector <= kLastSector; ++sector) {
    for (uint32_t offset = 0; offset < sim::kSdSectorSize; ++offset) whole.push_back(sim::SdSectorByte(sector, offset));
  }
  CheckWrittenFile(context, path, whole, outcome);
  return outcome;
}

Outcome LogInfo(StatusCode (*info)(uint16_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                   uint32_t*, uint8_t*, uint8_t*)) {
  uint32_t v1, v2, v3, v4, v6, v7, v5;
  std::array<uint8_t, 16> block16;
  std::array<uint8_t, 255> block255;
  // All nine outputs are registered, the two arrays included, so a failed call that writes just
  // one of them is caught.
  Outputs out(v1, v2, v3, v4, v6, v7, v5, block16, block255);
  return out.Result(info(1, &v1, &v2, &v3, &v4, &v6, &v7, &v5, block16.data(), block255.data()));
}

Outcome PartitionLogInfo(StatusCode (*info)(uint8_t, uint16_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*,
                                            uint32_t*, uint32_t*, uint32_t*, uint8_t*, uint8_t*)) {
  // Repeats the check of LogInfo for the exports that take one more leading argument; the outputs
  // and their order are the same.
  uint32_t v1, v2, v3, v4, v6, v7, v5;
  std::array<uint8_t, 16> block16;
  std::array<uint8_t, 255> block255;
  Outputs out(v1, v2, v3, v4, v6, v7, v5, block16, block255);
  return out.Result(info(0, 1, &v1, &v2, &v3, &v4, &v6, &v7, &v5, block16.data(), block255.data()));
}

// A firmware image much smaller than the 524,288 bytes it is padded to.
constexpr std::size_t kFirmwareFileSize = 1000;

// The fixed firmware file lives in the current folder: the case's own.
uint16_t ReflashFixedFile(CallContext& context) {
  // The current folder belongs to the whole process, so it is saved and put back before returning;
  // otherwise later cases would run inside this case's folder. The image is written after the
  // change, so the case's folder must be an absolute path.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(context.folder);
  WriteFile(context.folder / "korvane_firmware.bin", PatternBytes(kFirmwareFileSize, 7));
  const uint16_t result = MxReflash(0);
  std::filesystem::current_path(previous);
  return result;
}

Outcome Reconfigure(CallContext& context, StatusCode (*send)(const char*, uint16_t*)) {
  const auto path = context.folder / "configuration.bin";
  WriteFile(path, PatternBytes(1200, 11));
  uint16_t result;
  // Only the result word is an output here. The file is read by the call and not changed, so it
  // needs no check afterwards.
  Outputs out(result);
  Outcome outcome = out.Result(send(path.string().c_str(), &result));
  // A failed end frame still reports what the response area holds.
  if (context.faultOnLastTransfer) outcome.outputsKept = true;
  return outcome;
}

// The row's prepare step loads these bytes into the simulated logger, and ConfigurationReadBack
// compares the file with them. Both must use this one value, or the check would fail without any
// fault.
const std::vector<uint8_t> kDeviceConfiguration = PatternBytes(700, 5);

Outcome ConfigurationReadBack(CallContext& context) {
  const auto path = context.folder / "read-back.bin";
  // CheckWrittenFile recognises an unwritten file by this content, so it must be in place before
  // the call.
  WriteFile(path, kUntouchedFile);
  Outcome outcome{MxConfigFileData(path.string().c_str())};
  CheckWrittenFile(context, path, kDeviceConfiguration, outcome);
  return outcome;
}

bool EndsWith(const std::vector<uint8_t>& text, const std::string& end) {
  // Checking the size first keeps the start of the comparison from falling before the beginning of
  // a short text.
  return text.size() >= end.size() && std::equal(end.begin(), end.end(), text.end() - end.size());
}

// An update job runs to its end; its log then ends with a closing line.
Outcome UpdateJob(CallContext& context, StatusCode (*start)(const char*, const char*), std::size_t imageSize,
                  const char* preparationFailedLine) {
  const auto image = context.folder / "image.bin";
  const auto log = context.folder / "update.log";
  WriteFile(image, PatternBytes(imageSize, 3));
  // Both callbacks are set before the start because the job reports from its own thread, possibly
  // before start has returned.
  ReflashStatusCallBack(IgnoreProgress);
  DllRcvCallBack(IgnoreDeviceList);
  Outcome outcome{start(image.string().c_str(), log.string().c_str())};
  // The result of start says only that the job was taken on. Waiting for the thread here comes
  // before the callbacks are removed and before the log is read; otherwise the job could lose a
  // callback halfway, or its last line could still be missing.
  context.bus.JoinThreads();
  ReflashStatusCallBack(nullptr);
  DllRcvCallBack(nullptr);
  const std::vector<uint8_t> text = ReadLog(log);
  // Any of the three closing lines will do, as a fault may end the job in its preparation, later
  // on, or not at all. The texts are compared byte for byte, including their spelling, double
  // spaces and line ends.
  if (!EndsWith(text, "Firmware update is finished successfully.\r\n") &&
      !EndsWith(text, "Firmware update is not finished successfuly.\r\n") && !EndsWith(text, preparationFailedLine)) {
    outcome.filesSound = false;
    outcome.detail = "the reprogramming log does not end with a closing line";
  }
  return outcome;
}

Outcome PontixConfiguration(CallContext& context) {
  // Made beforehand so that the folder for the log exists when the call writes it.
  std::filesystem::create_directories(context.folder / "logs");
  const std::vector<uint8_t> data = PatternBytes(20000, 9);
  // The length of 20,000 appears again in the success line searched for below, so the two must be
  // changed together.
  Outcome outcome{SendPontixConfiguration(0, static_cast<uint32_t>(data.size()), data.data())};
  const std::vector<uint8_t> text = ReadLog(context.folder / "logs" / "Configuration.log");
  // The success line has no line end; a failure ends with its Failed line.
  const bool closed = outcome.result == 0 ? EndsWith(text, "Succesfully sent 20000 bytes    ")
                                          : EndsWith(text, "Failed\r\n");
  if (!closed) {
    outcome.filesSound = false;
    outcome.detail = "the configuration log does not end with the line of the result";
  }
  return outcome;
}

// Builds the rows group by group. A call creates its outputs, registers them with Outputs and
// passes the result through it, so that one outcome tells both the result and whether the outputs
// were kept. Exports with two names share a loop and are held to the same limits. A row that
// differs from its group's defaults is changed as a local copy first, because rows already added
// are not touched again.
std::vector<ExportRow> BuildTable() {
  std::vector<ExportRow> rows;

  // ---- connection and callbacks: no device I/O beyond the open
  rows.push_back(Local("DeviceIsReady", 4, {0}, false, [](CallContext&) { return Outcome{DeviceIsReady()}; }));
  rows.push_back(Local("GetConnected", 0, {7}, true, [](CallContext&) {
    DeviceListEntry record;
    Outputs out(record);
    return out.Result(GetConnected(&record));
  }));
  rows.push_back(Local(
      "CloseDevice", 0, {}, false,
      [](CallContext& context) {
        CloseDevice(0);
        // The export returns nothing, so the outcome is made from what is left behind: 1 if the
        // slot is still open or any file or USB handle remains, and 0, the row's success, if all
        // are gone. The prepare step opens the device first, so there is something to close.
        return Outcome{SlotIsOpen(Slot0()) || context.bus.OpenFiles() != 0 || context.bus.OpenUsbHandles() != 0};
      },
      [](CallContext&) { DeviceIsReady(); }));
  rows.push_back(Local("DllRcvCallBack", 0, {}, false, [](CallContext&) {
    DllRcvCallBack(IgnoreDeviceList);
    // Null follows at once, so that no callback from this row stays in the library for the next
    // one. The other callback rows do the same.
    DllRcvCallBack(nullptr);
    return Outcome{0};
  }));
  rows.push_back(Local("ReflashStatusCallBack", 0, {}, false, [](CallContext&) {
    ReflashStatusCallBack(IgnoreProgress);
    ReflashStatusCallBack(nullptr);
    return Outcome{0};
  }));
  rows.push_back(Local("SetCallbackCriticalSection", 0, {}, false, [](CallContext&) {
    SetCallbackCriticalSection(0x12345678);
    return Outcome{0};
  }));
  // Reads a file only, so no device fault should reach it. Success is 1 here, not 0, and no
  // failure result is listed.
  rows.push_back(Local("GetFileNameFirmwareVersion", 1, {}, true, [](CallContext& context) {
    const auto image = context.folder / "image.bin";
    WriteFile(image, PatternBytes(16400, 0x31));
    char text[14];
    Outputs out(text);
    return out.Result(GetFileNameFirmwareVersion(image.string().c_str(), text));
  }));
  rows.push_back(Local("StopFirmwareUpdate", 0, {}, false, [](CallContext&) {
    ReflashStatusCallBack(IgnoreProgress);
    // No job is started in this row, so the call must give 0 with nothing to stop.
    Outcome outcome{StopFirmwareUpdate()};
    ReflashStatusCallBack(nullptr);
    return outcome;
  }));

  // ---- Mx identity and versions
  rows.push_back(MxQuery("MxGetFirmwareVersion", [](CallContext&) {
    uint16_t v1;
    uint8_t v2, v3, v4;
    Outputs out(v1, v2, v3, v4);
    return out.Result(MxGetFirmwareVersion(&v1, &v2, &v3, &v4));
  }));
  rows.push_back(MxQuery("MxGetSerialNumber", [](CallContext&) {
    std::array<uint8_t, 128> serial;
    Outputs out(serial);
    return out.Result(MxGetSerialNumber(serial.data()));
  }));
  rows.push_back(MxQuery(
      "MxSetSerialNumber",
      [](CallContext&) {
        // Eight characters without a closing zero; sizeof therefore gives exactly the length that
        // is sent.
        const uint8_t serial[8] = {'S', 'N', '-', '0', '0', '0', '0', '7'};
        return Outcome{MxSetSerialNumber(sizeof serial, serial)};
      },
      false));
  // The loops capture their bindings by name = name: clang 14 cannot capture
  // a structured binding itself.
  for (auto [name, query] : {std::pair{"MxGetTavricInfo", &MxGetTavricInfo}, std::pair{"GetTavricInfo", &GetTavricInfo}}) {
    rows.push_back(MxQuery(name, [query = query](CallContext&) {
      uint8_t info1;
      uint32_t info2;
      Outputs out(info1, info2);
      return out.Result(query(&info1, &info2));
    }));
  }
  rows.push_back(MxQuery("MxUSBGetConfigInfo", [](CallContext&) {
    std::array<uint8_t, 16> guid;
    uint32_t size;
    Outputs out(guid, size);
    return out.Result(MxUSBGetConfigInfo(guid.data(), &size));
  }));
  rows.push_back(MxQuery("MxGetMMCInfo", [](CallContext&) {
    std::array<uint8_t, 17> info;
    Outputs out(info);
    return out.Result(MxGetMMCInfo(info.data()));
  }));

  // ---- Mx clock and hardware settings
  rows.push_back(MxQuery("MxGetDateTime", [](CallContext&) {
    uint32_t time;
    Outputs out(time);
    return out.Result(MxGetDateTime(&time));
  }));
  {
    ExportRow row = MxQuery(
        "GetDateTime", [](CallContext&) { return Outcome{ValueResult(GetDateTime())}; }, false);
    // The export returns the time itself and has no separate code for a missing device. It gives 0
    // for any failure, which ValueResult turns into 6, so the usual 7 cannot occur.
    row.noDevice = 6;
    rows.push_back(row);
  }
  for (auto [name, set] : {std::pair{"MxSetDateTime", &MxSetDateTime}, std::pair{"SetDateTime", &SetDateTime}}) {
    rows.push_back(MxQuery(
        name, [set = set](CallContext&) { return Outcome{set(1767312000)}; }, false));
  }
  rows.push_back(MxQuery("MxGetHWSettings", [](CallContext&) {
    std::array<uint8_t, 128> settings;
    Outputs out(settings);
    return out.Result(MxGetHWSettings(settings.data()));
  }));
  rows.push_back(MxQuery(
      "MxSetHWSettings",
      [](CallContext&) {
        const std::vector<uint8_t> settings = PatternBytes(32, 1);
        // The length travels in a single byte, so the settings can hold at most 255 bytes; the 32
        // used here fit.
        return Outcome{MxSetHWSettings(1, 2, static_cast<uint8_t>(settings.size()), settings.data())};
      },
      false));
  {
    ExportRow row = MxQuery("GetEEPROMPageFormat", [](CallContext&) {
      std::array<uint8_t, 64> format;
      Outputs out(format);
      Outcome outcome = out.Result(GetEEPROMPageFormat(2, format.data()));
      // With the device's status the 64 bytes are still filled.
      if (outcome.result != 0 && outcome.result != 6 && outcome.result != 7) outcome.outputsKept = true;
      return outcome;
    });
    // Allows the device's own status as a result, next to 6 and 7. The lambda above treats the
    // outputs as kept in just that case.
    row.statusPassThrough = true;
    row.prepare = [](CallContext& context) {
      context.models.logger->WithState([](sim::MxLogger::State& state) {
        std::array<uint8_t, 64> page{};
        for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(0x40 + i);
        // Page 2 is the one the call asks for. Its bytes run from 0x40 to 0x7F, so none is zero
        // and no two are the same.
        state.settings.eepromPages[2] = page;
      });
    };
    rows.push_back(row);
  }
  {
    ExportRow row = MxQuery(
        "StoreEEPROMHWSettings", [](CallContext&) { return Outcome{StoreEEPROMHWSettings(1, 2)}; }, false);
    row.statusPassThrough = true;
    rows.push_back(row);
  }

  // ---- Mx CAN bus
  // These go on to the read after a failed send: both waits can pass.
  {
    ExportRow row = MxQuery(
        "InitBus", [](CallContext&) { return Outcome{InitBus(500000, 1, 2, 3)}; }, false);
    // Replaces the default of 5,000 ms: the send and the read may each run out after 1,000 ms,
    // which makes 2,000 ms.
    row.maxWaitMs = 1000 + 1000;
    rows.push_back(row);
  }
  {
    ExportRow row = MxQuery(
        "DeInitBus", [](CallContext&) { return Outcome{DeInitBus()}; }, false);
    // Closing makes sense only on an open bus, so it is opened before the call that is measured.
    row.prepare = OpenCanBus;
    row.maxWaitMs = 1000 + 5000;
    rows.push_back(row);
  }
  {
    ExportRow row = MxQuery(
        "CANTx", [](CallContext&) { return CanTx(CANTx); }, false);
    row.prepare = OpenCanBus;
    row.maxWaitMs = 1000 + 1000;
    rows.push_back(row);
  }
  {
    ExportRow row = MxQuery("CANRx", [](CallContext&) { return CanRx(); });
    // Puts one message into the simulated bus, so that a call without a fault finds it and reports
    // a count of 1.
    row.prepare = QueueReceivedMessage;
    row.hasOutputs = false;  // the record is written whatever happens
    row.everyTransferCounts = false;  // an unanswered poll is asked again
    // The polling itself lasts 50 ms, and a last poll begun just before the end may still wait 200
    // ms twice, so 450 ms is the limit.
    row.maxWaitMs = kCanReceiveWaitMs + 200 + 200;  // the last poll's send and read
    rows.push_back(row);
  }

  // ---- Mx live data
  for (auto [name, start] :
       {std::pair{"MxUSBStartLiveData", &MxUSBStartLiveData}, std::pair{"InitLiveData", &InitLiveData}}) {
    rows.push_back(MxQuery(
        name, [start = start](CallContext&) { return Outcome{start(1)}; }, false));
  }
  for (auto [name, stop] : {std::pair{"MxUSBStopLiveData", &MxUSBStopLiveData}, std::pair{"StopLiveData", &StopLiveData}}) {
    ExportRow row = MxQuery(
        name, [stop = stop](CallContext&) { return Outcome{stop(1)}; }, false);
    row.prepare = StartLive;
    row.everyTransferCounts = false;  // the drain after the stop may fail
    // A stop may use up its exchange and then spend up to 2,000 ms on draining, 7,000 ms together.
    row.maxWaitMs = kExchangeWaitMs + 2000;
    rows.push_back(row);
  }
  for (auto [name, fetch] : {std::pair{"MxUSBGetLiveData", &MxUSBGetLiveData}, std::pair{"GetLiveData", &GetLiveData}}) {
    ExportRow row = MxQuery(name, [fetch = fetch](CallContext&) { return LiveFetch(fetch); });
    // Without a started stream the fetch would have nothing to return even when no fault is set.
    row.prepare = StartLive;
    row.maxWaitMs = 1000;  // the fetch window
    rows.push_back(row);
  }

  // ---- Mx log catalogue
  rows.push_back(MxQuery("MxSDLogCount", [](CallContext&) {
    uint16_t count;
    Outputs out(count);
    return out.Result(MxSDLogCount(&count));
  }));
  {
    // The count is the return value, so ValueResult reads 0 as a failure. A simulated card without
    // logs would make this row report 6 even without a fault.
    ExportRow row = MxQuery(
        "GetLogCount", [](CallContext&) { return Outcome{ValueResult(GetLogCount())}; }, false);
    row.noDevice = 6;
    rows.push_back(row);
  }
  rows.push_back(MxQuery("MxSDLogInfo", [](CallContext&) { return LogInfo(MxSDLogInfo); }));
  rows.push_back(MxQuery("GetSDLogInfo", [](CallContext&) { return LogInfo(GetSDLogInfo); }));
  rows.push_back(MxQuery("MxPartitionLogCount", [](CallContext&) {
    uint16_t count;
    Outputs out(count);
    return out.Result(MxPartitionLogCount(0, &count));
  }));
  {
    ExportRow row = MxQuery(
        "GetPartitionLogCount", [](CallContext&) { return Outcome{ValueResult(GetPartitionLogCount(0))}; },
        false);
    // As with the other exports that return a value, a missing device shows as 0 and so as 6.
    row.noDevice = 6;
    rows.push_back(row);
  }
  rows.push_back(MxQuery("MxPartitionLogInfo", [](CallContext&) { return PartitionLogInfo(MxPartitionLogInfo); }));
  rows.push_back(MxQuery("GetPartitionLogInfo", [](CallContext&) { return PartitionLogInfo(GetPartitionLogInfo); }));
  rows.push_back(MxQuery("MxSDCurrentSector", [](CallContext&) {
    uint32_t sector;
    Outputs out(sector);
    return out.Result(MxSDCurrentSector(&sector));
  }));
  for (auto [name, format] : {std::pair{"MxSDFormat", &MxSDFormat}, std::pair{"FormatSDCard", &FormatSDCard}}) {
    // Both names have the same signature and get the same arguments. The result word is registered
    // as an output, so a failed format must leave it alone.
    rows.push_back(MxQuery(name, [format = format](CallContext&) {
      uint16_t result;
      Outputs out(result);
      return out.Result(format(7, &result));
    }));
  }
  for (auto [name, format] : {std::pair{"MxPartitionFormat", &MxPartitionFormat},
                              std::pair{"FormatSDCardPartitions", &FormatSDCardPartitions}}) {
    rows.push_back(MxQuery(name, [format = format](CallContext&) {
      const uint8_t layout[4] = {2, 50, 30, 20};
      uint16_t result;
      Outputs out(result);
      // The layout is passed with its size in bytes, four here, so changing the array adjusts the
      // argument by itself.
      return out.Result(format(7, sizeof layout, layout, &result));
    }));
  }

  // ---- Mx log download
  for (auto [name, download] :
       {std::pair{"MxSDRequestSendData", &MxSDRequestSendData}, std::pair{"GetLogData", &GetLogData}}) {
    // The check is made on the file, not on variables, so the row declares no outputs; LogDownload
    // reports what it finds through the outcome.
    ExportRow row = MxQuery(
        name, [download = download](CallContext& context) { return LogDownload(context, download); }, false);
    row.everyTransferCounts = false;  // a failed data read is tried again
    // No data for 5,000 ms, noticed within the 1,000 ms check of a read that
    // a slow device leaves unfilled; a failed read is tried every 10 ms.
    row.maxWaitMs = kExchangeWaitMs + 1000 + 10;
    rows.push_back(row);
  }
  for (auto [name, stop] : {std::pair{"MxSDStopSendData", &MxSDStopSendData}, std::pair{"StopLogData", &StopLogData}}) {
    rows.push_back(MxQuery(
        name, [stop = stop](CallContext&) { return Outcome{stop()}; }, false));
  }

  // ---- Mx firmware reflash and configuration transfer
  for (auto [name, reflash] : {std::pair{"MxReflashFile", &MxReflashFile}, std::pair{"ReflashLogger", &ReflashLogger}}) {
    ExportRow row = MxQuery(
        name,
        [reflash = reflash](CallContext& context) {
          const auto path = context.folder / "firmware.bin";
          WriteFile(path, PatternBytes(kFirmwareFileSize, 7));
          // The image is written anew for each call into the case's own folder, so a case does not
          // depend on what an earlier one left there.
          return Outcome{reflash(path.string().c_str(), 0)};
        },
        false);
    // These exports have a single failure result: 1 stands for a failed exchange and for a missing
    // device alike.
    row.results = {1};
    row.noDevice = 1;
    row.emptyReadCounts = true;
    rows.push_back(row);
  }
  {
    ExportRow row = MxQuery(
        "MxReflash", [](CallContext& context) { return Outcome{ReflashFixedFile(context)}; }, false);
    // The meaning is the reverse of the reflash calls above: 1 is success and 0 is failure, with
    // or without a device. Copying the fields of the other row would turn every result around.
    row.success = 1;
    row.results = {0};
    row.noDevice = 0;
    row.emptyReadCounts = true;
    rows.push_back(row);
  }
  for (auto [name, send] :
       {std::pair{"MxReconfigureFile", &MxReconfigureFile}, std::pair{"SendConfiguration", &SendConfiguration}}) {
    ExportRow row = MxQuery(name, [send = send](CallContext& context) { return Reconfigure(context, send); });
    // The call keeps its declared output, the result word, but fails with 1 like the reflash calls
    // and not with the 6 and 7 of the queries.
    row.results = {1};
    row.noDevice = 1;
    row.emptyReadCounts = true;
    rows.push_back(row);
  }
  {
    ExportRow row = MxQuery("MxConfigFileData", ConfigurationReadBack, false);
    row.prepare = [](CallContext& context) {
      // The logger must hold a configuration before it is read back. It is set straight in the
      // model's state, so no transfer takes place that a fault could hit ahead of the call under
      // test.
      context.models.logger->WithState(
          [](sim::MxLogger::State& state) { state.reprogram.configuration = kDeviceConfiguration; });
    };
    rows.push_back(row);
  }

  // ---- Zent information and logs
  rows.push_back(ZentQuery("ZentGetDescriptorInfo", true, [](CallContext&) {
    std::array<uint8_t, 32> info;
    Outputs out(info);
    return out.Result(ZentGetDescriptorInfo(0x01020304, info.data()));
  }));
  // No status is passed through for this export, so 6 is the only failure allowed once a device is
  // there.
  rows.push_back(ZentQuery("GetFirmwareVersion", false, [](CallContext&) {
    char version[14];
    Outputs out(version);
    return out.Result(GetFirmwareVersion(version));
  }));
  rows.push_back(ZentQuery("GetConfigurationInfo", false, [](CallContext&) {
    std::array<uint8_t, 26> info;
    Outputs out(info);
    return out.Result(GetConfigurationInfo(info.data()));
  }));
  rows.push_back(ZentQuery("ZentGetLogCount", true, [](CallContext&) {
    // Both counts are registered together, so writing one and then failing breaks the rule as much
    // as writing both.
    uint16_t count1, count2;
    Outputs out(count1, count2);
    return out.Result(ZentGetLogCount(&count1, &count2));
  }));
  rows.push_back(ZentQuery("ZentGetFirstLogSection", true, [](CallContext&) {
    uint32_t value1, value2;
    Outputs out(value1, value2);
    return out.Result(ZentGetFirstLogSection(&value1, &value2));
  }));
  rows.push_back(ZentQuery("ZentGetActiveLogSection", true, [](CallContext&) {
    uint32_t value1, value2, value3, value4;
    Outputs out(value1, value2, value3, value4);
    return out.Result(ZentGetActiveLogSection(&value1, &value2, &value3, &value4));
  }));
  {
    ExportRow row = ZentQuery("ZentGetFirstLogFile", true, FirstLogFile);
    // Adds 9 to the allowed failures. The data goes to a file whose state FirstLogFile checks by
    // itself, so no variables are declared as outputs.
    row.results = {6, 9};
    row.hasOutputs = false;
    rows.push_back(row);
  }

  // ---- update jobs and gateway configuration
  rows.push_back(ExportRow{.name = "UpdateFirmware",
                           .device = Device::Gateway,
                           .success = 0,
                           .results = {},
                           .noDevice = 0,
                           .maxWaitMs = kDeviceReturnWaitMs,
                           .call = [](CallContext& context) {
                             // Only 0 is allowed as a result, even without a device, because the
                             // call reports the start and the job's fate is read from the log. The
                             // last argument is the closing line that this kind of job writes when
                             // its preparation fails.
                             return UpdateJob(context, UpdateFirmware, 20000,
                                              "Reprogramming  preparation - Failed\r\n");
                           }});
  // Runs through the same UpdateJob as the gateway update, with a smaller image and its own
  // failure line. The 7,000 ms of fixed waits pass in a run without faults too, so they are kept
  // apart from maxWaitMs, the time one fault may add.
  rows.push_back(ExportRow{.name = "UpdateLoggerFirmware",
                           .device = Device::LoggerBootloader,
                           .success = 0,
                           .results = {},
                           .noDevice = 0,
                           .maxWaitMs = kDeviceReturnWaitMs,
                           .fixedWaitMs = 5000 + 2000,  // the restart and the settle waits
                           .call = [](CallContext& context) {
                             return UpdateJob(context, UpdateLoggerFirmware, 150,
                                              "Reprogramming  start - Failed\r\n");
                           }});
  // A missing device gives the same 6 as a failed exchange, so the result cannot tell them apart.
  rows.push_back(ExportRow{.name = "SendPontixConfiguration",
                           .device = Device::Gateway,
                           .success = 0,
                           .results = {6},
                           .noDevice = 6,
                           .maxWaitMs = kExchangeWaitMs,
                           .everyTransferCounts = true,
                           .call = PontixConfiguration});
  return rows;
}

}  // namespace

const std::vector<ExportRow>& ExportTable() {
  // Built on the first call and then shared, so the reference stays valid for the rest of the
  // program. Building only stores the functions and does not run them, so kDeviceConfiguration is
  // not read until a case is executed.
  static const std::vector<ExportRow> rows = BuildTable();
  return rows;
}

}  // namespace korvane::faults
