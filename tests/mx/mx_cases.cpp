#include <cstring>

#include "korvane.h"
#include "mx/mx_fixture.h"

namespace korvane::testing {

namespace {

CanMessage* Record(Outputs& out) { return reinterpret_cast<CanMessage*>(out.bytes + 1); }  // unaligned

void QueueReceivedMessage(sim::MxLogger& logger) {
  logger.WithState([](sim::MxLogger::State& state) {
    state.can.received.push_back({0x02, 0x01, 0x02, 0x11, 0x22, 0x33, 0x44, 9, 8, 7, 6, 0xAB, 0xCD});
  });
}

void AddEepromPage(sim::MxLogger& logger) {
  logger.WithState([](sim::MxLogger::State& state) { state.settings.eepromPages[2].fill(0x5C); });
}

}  // namespace

const std::vector<MxCase>& MxCases() {
  static const std::vector<MxCase> cases = {
      {"MxGetFirmwareVersion", nullptr,
       [](Outputs& o) {
         return MxGetFirmwareVersion(reinterpret_cast<uint16_t*>(o.bytes), o.bytes + 2, o.bytes + 3,
                                     o.bytes + 4);
       },
       0x02, AnswerCheck::None, {}, 5000, false, 0, true},
      {"MxGetSerialNumber", nullptr, [](Outputs& o) { return MxGetSerialNumber(o.bytes); }, 0x15, AnswerCheck::SequenceEcho, {}, 4000,
       false, 0, true},
      {"MxSetSerialNumber", nullptr,
       [](Outputs&) {
         static const uint8_t serial[] = {'A', 'B', 'C'};
         return MxSetSerialNumber(3, serial);
       },
       0x16, AnswerCheck::SequenceEcho, {0x03, 'A', 'B', 'C'}, 4000, false, 0, true},
      {"MxGetTavricInfo", nullptr,
       [](Outputs& o) { return MxGetTavricInfo(o.bytes, reinterpret_cast<uint32_t*>(o.bytes + 4)); }, 0x27, AnswerCheck::SequenceEcho, {}, 4000, false, 0, true},
      {"GetTavricInfo", nullptr,
       [](Outputs& o) { return GetTavricInfo(o.bytes, reinterpret_cast<uint32_t*>(o.bytes + 4)); }, 0x27, AnswerCheck::SequenceEcho, {},
       4000, false, 0, true},
      {"MxUSBGetConfigInfo", nullptr,
       [](Outputs& o) { return MxUSBGetConfigInfo(o.bytes, reinterpret_cast<uint32_t*>(o.bytes + 16)); },
       0x0A, AnswerCheck::None, {}, 5000, false, 0, true},
      {"MxGetMMCInfo", nullptr, [](Outputs& o) { return MxGetMMCInfo(o.bytes); }, 0x1B, AnswerCheck::None, {}, 5000, false, 0,
       true},
      {"MxGetDateTime", nullptr,
       [](Outputs& o) { return MxGetDateTime(reinterpret_cast<uint32_t*>(o.bytes)); }, 0x11, AnswerCheck::None, {}, 5000, false,
       0, true},
      {"GetDateTime", nullptr,
       [](Outputs& o) -> uint8_t {
         const uint32_t time = GetDateTime();
         if (time == 0) return KORVANE_NO_ANSWER;
         std::memcpy(o.bytes, &time, sizeof time);
         return KORVANE_SUCCESS;
       },
       0x11, AnswerCheck::None, {}, 5000, false, KORVANE_NO_ANSWER, true},
      {"MxSetDateTime", nullptr, [](Outputs&) { return MxSetDateTime(0x01020304); }, 0x12, AnswerCheck::None, {0x04, 0x03, 0x02, 0x01}, 5000, false, 0, true},
      {"SetDateTime", nullptr, [](Outputs&) { return SetDateTime(256); }, 0x12, AnswerCheck::None, {0x00, 0x01, 0x00, 0x00},
       5000, false, 0, true},
      {"MxGetHWSettings", nullptr, [](Outputs& o) { return MxGetHWSettings(o.bytes); }, 0x22, AnswerCheck::SequenceEcho, {}, 1000, false,
       0, true},
      {"MxSetHWSettings", nullptr,
       [](Outputs&) {
         static const uint8_t settings[] = {1, 2, 3, 4};
         return MxSetHWSettings(7, 9, 4, settings);
       },
       0x21, AnswerCheck::CommandEcho, {7, 9, 4, 1, 2, 3, 4}, 1000, false, KORVANE_NO_ANSWER, true},
      {"GetEEPROMPageFormat", AddEepromPage, [](Outputs& o) { return GetEEPROMPageFormat(2, o.bytes); }, 0x23, AnswerCheck::SequenceEcho, {0x02}, 5000, false, 0, true},
      {"StoreEEPROMHWSettings", nullptr, [](Outputs&) { return StoreEEPROMHWSettings(5, 6); }, 0x24, AnswerCheck::CommandEcho, {5, 6},
       1000, false, KORVANE_NO_ANSWER, true},
      {"InitBus", nullptr, [](Outputs&) { return InitBus(1, 0x100, 0x10000, 0x01000000); }, 0x1D, AnswerCheck::None, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1000, true, 0, true},
      {"DeInitBus", nullptr, [](Outputs&) { return DeInitBus(); }, 0x20, AnswerCheck::None, {}, 5000, true, 0, true},
      {"CANTx", nullptr,
       [](Outputs& o) {
         CanMessage* message = Record(o);
         message->selector = 3;
         message->attributes = 4;
         message->length = 8;
         for (uint8_t i = 0; i < 8; ++i) message->data[i] = static_cast<uint8_t>(i + 1);
         return CANTx(message);
       },
       0x1E, AnswerCheck::None, {3, 4, 8, 0xE0, 0x07, 0, 0, 0xD0, 0x07, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 1000, true, 0, false},
      {"CANRx", QueueReceivedMessage,
       [](Outputs& o) {
         CanMessage* message = Record(o);
         message->selector = 2;
         message->waitTime = 0;
         return CANRx(reinterpret_cast<uint16_t*>(o.bytes + 100), message);
       },
       0x1F, AnswerCheck::None, {2, 0, 0, 0, 0}, 200, true, KORVANE_NO_ANSWER, false},
      {"MxUSBStartLiveData", nullptr, [](Outputs&) { return MxUSBStartLiveData(0x11); }, 0x19, AnswerCheck::None, {0x11}, 5000,
       false, 0, true},
      {"InitLiveData", nullptr, [](Outputs&) { return InitLiveData(0x12); }, 0x19, AnswerCheck::None, {0x12}, 5000, false, 0,
       true},
      {"MxUSBStopLiveData", nullptr, [](Outputs&) { return MxUSBStopLiveData(0x13); }, 0x1A, AnswerCheck::None, {0x13}, 5000,
       false, 0, true},
      {"StopLiveData", nullptr, [](Outputs&) { return StopLiveData(0x14); }, 0x1A, AnswerCheck::None, {0x14}, 5000, false, 0,
       true},
  };
  return cases;
}

}  // namespace korvane::testing
