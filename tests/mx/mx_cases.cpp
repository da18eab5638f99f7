// SPDX-License-Identifier: MIT
#include <cstring>

#include "korvane.h"
#include "mx/mx_fixture.h"

namespace korvane::testing {

namespace {

// Builds the table of commands that parameterised tests can run through one common shape. In each
// row, prepare puts the simulated logger into the state the command needs, call issues the command
// with its outputs placed in the Outputs bytes, and the other fields give the expected request and
// the expected behaviour on silence, failed sends and one-byte answers. The arguments in a call
// and the bytes in its payload describe the same request, so they have to be changed together. The
// CAN rows build their message one byte into the buffer, which makes the library work on an
// unaligned record.
CanMessage* Record(Outputs& out) { return reinterpret_cast<CanMessage*>(out.bytes + 1); }  // unaligned

// Queues one 13-byte message for the CANRx row. Its first byte, 2, is the selector that row asks
// for, and its third byte, 2, agrees with the two bytes 0xAB and 0xCD at the end. Without a queued
// message the row would have nothing to receive.
void QueueReceivedMessage(sim::MxLogger& logger) {
  logger.WithState([](sim::MxLogger::State& state) {
    state.can.received.push_back({0x02, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 9, 8, 7, 6, 0xAB, 0xCD});
  });
}

// Creates page 2, the page the GetEEPROMPageFormat row requests. The page number here, the call's
// argument and the payload byte 0x02 must stay equal.
void AddEepromPage(sim::MxLogger& logger) {
  logger.WithState([](sim::MxLogger::State& state) { state.settings.eepromPages[2].fill(0x5C); });
}

}  // namespace

// The check field decides what a one-byte answer leads to. A sequence echo needs only the first
// answer byte, so those rows still expect 0; a command echo sits at byte 3, which a one-byte
// answer does not reach, so those rows expect KORVANE_NO_ANSWER. Multi-byte numbers in a payload
// go low byte first: InitBus sends 0x100 as 0, 1, 0, 0 and 0x10000 as 0, 0, 1, 0. The wait in
// silentWaitMs belongs to the command, not to its check, as the 1000 ms and 5000 ms rows with a
// sequence echo show.
const std::vector<MxCase>& MxCases() {
  // A function-local static is built on the first call, so the table is ready even when another
  // source file asks for it during its own static initialisation, as test registration does.
  static const std::vector<MxCase> cases = {
      {.name = "MxGetFirmwareVersion",
       .prepare = nullptr,
       .call =
           [](Outputs& o) {
             // The outputs are packed without overlap: the 16-bit value takes bytes 0 and 1, and
             // the three single bytes follow at 2, 3 and 4.
             return MxGetFirmwareVersion(reinterpret_cast<uint16_t*>(o.bytes), o.bytes + 2, o.bytes + 3, o.bytes + 4);
           },
       .code = 0x02,
       .check = AnswerCheck::None,
       .payload = {},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxGetSerialNumber",
       .prepare = nullptr,
       .call = [](Outputs& o) { return MxGetSerialNumber(o.bytes); },
       .code = 0x15,
       .check = AnswerCheck::SequenceEcho,
       .payload = {},
       .silentWaitMs = 4000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxSetSerialNumber",
       .prepare = nullptr,
       .call =
           [](Outputs&) {
             // Three characters with no terminator. The length argument becomes the first payload
             // byte, giving 0x03, 'A', 'B', 'C'.
             static const uint8_t serial[] = {'A', 'B', 'C'};
             return MxSetSerialNumber(3, serial);
           },
       .code = 0x16,
       .check = AnswerCheck::SequenceEcho,
       .payload = {0x03, 'A', 'B', 'C'},
       .silentWaitMs = 4000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxGetTavricInfo",
       .prepare = nullptr,
       .call = [](Outputs& o) { return MxGetTavricInfo(o.bytes, reinterpret_cast<uint32_t*>(o.bytes + 4)); },
       .code = 0x27,
       .check = AnswerCheck::SequenceEcho,
       .payload = {},
       .silentWaitMs = 4000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "GetTavricInfo",
       .prepare = nullptr,
       .call = [](Outputs& o) { return GetTavricInfo(o.bytes, reinterpret_cast<uint32_t*>(o.bytes + 4)); },
       .code = 0x27,
       .check = AnswerCheck::SequenceEcho,
       .payload = {},
       .silentWaitMs = 4000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxUSBGetConfigInfo",
       .prepare = nullptr,
       .call = [](Outputs& o) { return MxUSBGetConfigInfo(o.bytes, reinterpret_cast<uint32_t*>(o.bytes + 16)); },
       .code = 0x0A,
       .check = AnswerCheck::None,
       .payload = {},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxGetMMCInfo",
       .prepare = nullptr,
       .call = [](Outputs& o) { return MxGetMMCInfo(o.bytes); },
       .code = 0x1B,
       .check = AnswerCheck::None,
       .payload = {},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxGetDateTime",
       .prepare = nullptr,
       .call = [](Outputs& o) { return MxGetDateTime(reinterpret_cast<uint32_t*>(o.bytes)); },
       .code = 0x11,
       .check = AnswerCheck::None,
       .payload = {},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "GetDateTime",
       .prepare = nullptr,
       .call = [](Outputs& o) -> uint8_t {
         // This function returns the time itself and no status, so the wrapper turns 0 into
         // KORVANE_NO_ANSWER to fit the table. Returning before the copy keeps the outputs
         // untouched on failure. It is also why a one-byte answer counts as no answer here, while
         // the MxGetDateTime row, with the same command code, expects 0.
         const uint32_t time = GetDateTime();
         if (time == 0) return KORVANE_NO_ANSWER;
         std::memcpy(o.bytes, &time, sizeof time);
         return KORVANE_SUCCESS;
       },
       .code = 0x11,
       .check = AnswerCheck::None,
       .payload = {},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = KORVANE_NO_ANSWER,
       .outputsUntouchedOnFailure = true},
      {.name = "MxSetDateTime",
       .prepare = nullptr,
       .call = [](Outputs&) { return MxSetDateTime(0x01020304); },
       .code = 0x12,
       .check = AnswerCheck::None,
       .payload = {0x04, 0x03, 0x02, 0x01},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "SetDateTime",
       .prepare = nullptr,
       .call = [](Outputs&) { return SetDateTime(256); },
       .code = 0x12,
       .check = AnswerCheck::None,
       .payload = {0x00, 0x01, 0x00, 0x00},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxGetHWSettings",
       .prepare = nullptr,
       .call = [](Outputs& o) { return MxGetHWSettings(o.bytes); },
       .code = 0x22,
       .check = AnswerCheck::SequenceEcho,
       .payload = {},
       .silentWaitMs = 1000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxSetHWSettings",
       .prepare = nullptr,
       .call =
           [](Outputs&) {
             // The payload holds the two parameters and the length before the data: 7, 9, 4, then
             // 1, 2, 3, 4. All the values differ, so a swapped argument would show.
             static const uint8_t settings[] = {1, 2, 3, 4};
             return MxSetHWSettings(7, 9, 4, settings);
           },
       .code = 0x21,
       .check = AnswerCheck::CommandEcho,
       .payload = {7, 9, 4, 1, 2, 3, 4},
       .silentWaitMs = 1000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = KORVANE_NO_ANSWER,
       .outputsUntouchedOnFailure = true},
      {.name = "GetEEPROMPageFormat",
       .prepare = AddEepromPage,
       .call = [](Outputs& o) { return GetEEPROMPageFormat(2, o.bytes); },
       .code = 0x23,
       .check = AnswerCheck::SequenceEcho,
       .payload = {0x02},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "StoreEEPROMHWSettings",
       .prepare = nullptr,
       .call = [](Outputs&) { return StoreEEPROMHWSettings(5, 6); },
       .code = 0x24,
       .check = AnswerCheck::CommandEcho,
       .payload = {5, 6},
       .silentWaitMs = 1000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = KORVANE_NO_ANSWER,
       .outputsUntouchedOnFailure = true},
      {.name = "InitBus",
       .prepare = nullptr,
       .call = [](Outputs&) { return InitBus(1, 0x100, 0x10000, 0x01000000); },
       .code = 0x1D,
       .check = AnswerCheck::None,
       .payload = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
       .silentWaitMs = 1000,
       .readsWhenSendFails = true,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "DeInitBus",
       .prepare = nullptr,
       .call = [](Outputs&) { return DeInitBus(); },
       .code = 0x20,
       .check = AnswerCheck::None,
       .payload = {},
       .silentWaitMs = 5000,
       .readsWhenSendFails = true,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "CANTx",
       .prepare = nullptr,
       .call =
           [](Outputs& o) {
             // The call fills only part of the record. The payload also expects two 4-byte values,
             // 0x7E0 and 0x7D0, which are not assigned here, so a change to where they come from
             // must be matched in the payload.
             CanMessage* message = Record(o);
             message->selector = 3;
             message->attributes = 4;
             message->length = 8;
             // Writes 1 to 8, so every data byte shows its own position in the payload.
             for (uint8_t i = 0; i < 8; ++i) message->data[i] = static_cast<uint8_t>(i + 1);
             // The request record lies in the output buffer itself, so these bytes change even
             // when the command fails, and the row sets outputsUntouchedOnFailure to false. The
             // same holds for CANRx.
             return CANTx(message);
           },
       .code = 0x1E,
       .check = AnswerCheck::None,
       .payload = {3, 4, 8, 0xE0, 0x07, 0, 0, 0xD0, 0x07, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8},
       .silentWaitMs = 1000,
       .readsWhenSendFails = true,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = false},
      {.name = "CANRx",
       .prepare = QueueReceivedMessage,
       .call =
           [](Outputs& o) {
             // Both fields set here go out in the request: the selector 2, then the wait time 0 as
             // four bytes. Even with a wait time of 0, the row expects the command to wait 200 ms
             // for a silent device.
             CanMessage* message = Record(o);
             message->selector = 2;
             message->waitTime = 0;
             // The 16-bit output goes to byte 100, an even offset well away from the record's
             // start at byte 1.
             return CANRx(reinterpret_cast<uint16_t*>(o.bytes + 100), message);
           },
       .code = 0x1F,
       .check = AnswerCheck::None,
       .payload = {2, 0, 0, 0, 0},
       .silentWaitMs = 200,
       .readsWhenSendFails = true,
       .oneByteAnswerResult = KORVANE_NO_ANSWER,
       .outputsUntouchedOnFailure = false},
      {.name = "MxUSBStartLiveData",
       .prepare = nullptr,
       .call = [](Outputs&) { return MxUSBStartLiveData(0x11); },
       .code = 0x19,
       .check = AnswerCheck::None,
       .payload = {0x11},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "InitLiveData",
       .prepare = nullptr,
       .call = [](Outputs&) { return InitLiveData(0x12); },
       .code = 0x19,
       .check = AnswerCheck::None,
       .payload = {0x12},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "MxUSBStopLiveData",
       .prepare = nullptr,
       .call = [](Outputs&) { return MxUSBStopLiveData(0x13); },
       .code = 0x1A,
       .check = AnswerCheck::None,
       .payload = {0x13},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
      {.name = "StopLiveData",
       .prepare = nullptr,
       .call = [](Outputs&) { return StopLiveData(0x14); },
       .code = 0x1A,
       .check = AnswerCheck::None,
       .payload = {0x14},
       .silentWaitMs = 5000,
       .readsWhenSendFails = false,
       .oneByteAnswerResult = 0,
       .outputsUntouchedOnFailure = true},
  };
  // The reference stays valid until the program ends, so callers may keep pointers to single rows.
  return cases;
}

}  // namespace korvane::testing
