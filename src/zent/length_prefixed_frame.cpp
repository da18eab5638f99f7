// SPDX-License-Identifier: MIT
#include "zent/length_prefixed_frame.h"

#include <cstring>

#include "core/additive_sum.h"
#include "core/byte_order.h"
#include "core/device_table.h"

namespace korvane {

namespace {

// Builds both request forms in place in the slot's request area and sets the exchange lengths and
// time-out to match. The long form runs in two steps: BeginLongRequest gives the address for the
// arguments and FinishLongRequest writes the header and checksum around them. BuildLongRequest
// joins the two for data held elsewhere. A request that does not fit gets writeLength 0 and a
// return of 0.
constexpr uint16_t kPreambleSize = 4;
constexpr uint16_t kLongHeaderSize = 4;  // length, command, sub-command
constexpr uint16_t kShortHeaderSize = 4;
constexpr uint32_t kShortMaxLength = 255;

uint16_t ChecksumSize(const ZentRequest& request) {
  return request.checksum == ZentChecksum::Sum16 ? 2 : 1;
}

void SetExchange(DeviceSlot& slot, const ZentRequest& request, int32_t writeLength) {
  ExchangeBuffer& buffer = *slot.buffer;
  buffer.writeLength = writeLength;
  buffer.readLength = request.readLength;
  buffer.timeoutMs = request.timeoutMs;
}

}  // namespace

uint16_t PreambleLength(DeviceSlot& slot, const ZentRequest& request) {
  switch (request.preamble) {
    case ZentPreamble::Always:
      return kPreambleSize;
    case ZentPreamble::GatewayOnly:
      // The type is read from the slot on each call, so it must not change between Begin and
      // Finish, or the header would land four bytes away from where the arguments expect it.
      return slot.deviceType == static_cast<uint8_t>(DeviceType::Gateway) ? kPreambleSize : 0;
    case ZentPreamble::Never:
      break;
  }
  return 0;
}

uint16_t LongFormOverhead(DeviceSlot& slot, const ZentRequest& request) {
  return static_cast<uint16_t>(PreambleLength(slot, request) + kLongHeaderSize + ChecksumSize(request));
}

uint32_t MaxArgumentCount(DeviceSlot& slot, const ZentRequest& request) {
  if (request.form == ZentForm::Short) {
    // With a count byte 255 - 4 - 1 = 250 data bytes fit, without it 251.
    return kShortMaxLength - kShortHeaderSize - (request.countedData ? 1 : 0);
  }
  return kExchangeAreaSize - LongFormOverhead(slot, request);
}

uint8_t* BeginLongRequest(DeviceSlot& slot, const ZentRequest& request) {
  // The clearing has to come before the arguments are placed, as it would wipe them.
  if (request.clearsExchangeAreas) ClearExchangeAreas(*slot.buffer);
  return slot.buffer->request + PreambleLength(slot, request) + kLongHeaderSize;
}

uint16_t FinishLongRequest(DeviceSlot& slot, const ZentRequest& request, uint32_t count) {
  if (count > MaxArgumentCount(slot, request)) {
    SetExchange(slot, request, 0);
    return 0;
  }
  uint8_t* frame = slot.buffer->request;
  const uint16_t p = PreambleLength(slot, request);
  // Preamble and length are zero while the sum is taken; the length goes in
  // last, so neither ever contributes to the checksum.
  std::memset(frame, 0, p + 2u);
  frame[p + 2] = request.command;
  frame[p + 3] = request.subCommand;
  const auto summed = static_cast<uint16_t>(count + 2);
  // Four arguments behind a preamble put the checksum at 4 + 4 + 4 = 12, the last byte of a
  // 13-byte request with an 8-bit sum.
  uint8_t* checksum = frame + p + kLongHeaderSize + count;
  if (request.checksum == ZentChecksum::Sum16) {
    PutLe16(checksum, AdditiveSum16(frame + p + 2, summed));
  } else {
    *checksum = AdditiveSum8(frame + p + 2, summed);
  }
  const auto length = static_cast<uint16_t>(LongFormOverhead(slot, request) + count);
  // Only the field is lowered: writeLength keeps the full length, so the checksum byte still goes
  // out.
  PutLe16(frame + p, static_cast<uint16_t>(request.lengthFieldShortByOne ? length - 1 : length));
  SetExchange(slot, request, length);
  return length;
}

uint16_t BuildLongRequest(DeviceSlot& slot, const ZentRequest& request, std::span<const uint8_t> arguments) {
  uint8_t* at = BeginLongRequest(slot, request);
  // Checked before the copy, which could otherwise run past the area; UINT32_MAX sends Finish down
  // its refusal path.
  if (arguments.size() > MaxArgumentCount(slot, request)) return FinishLongRequest(slot, request, UINT32_MAX);
  if (!arguments.empty()) std::memcpy(at, arguments.data(), arguments.size());
  return FinishLongRequest(slot, request, static_cast<uint32_t>(arguments.size()));
}

uint16_t BuildShortRequest(DeviceSlot& slot, const ZentRequest& request, std::span<const uint8_t> data) {
  if (data.size() > MaxArgumentCount(slot, request)) {
    SetExchange(slot, request, 0);
    return 0;
  }
  uint8_t* frame = slot.buffer->request;
  uint8_t* at = frame + kShortHeaderSize;
  if (request.countedData) *at++ = static_cast<uint8_t>(data.size());
  if (!data.empty()) std::memcpy(at, data.data(), data.size());
  // `at` has moved past the count byte when there is one, so 10 counted bytes give 5 + 10 = 15.
  const auto length = static_cast<uint16_t>(at - frame + data.size());
  frame[0] = static_cast<uint8_t>(length);
  frame[1] = request.command;
  frame[2] = request.subCommand;
  frame[3] = request.secondParameter;
  SetExchange(slot, request, length);
  return length;
}

uint16_t BuildZentRequest(DeviceSlot& slot, const ZentRequest& request, std::span<const uint8_t> arguments) {
  return request.form == ZentForm::Short ? BuildShortRequest(slot, request, arguments)
                                         : BuildLongRequest(slot, request, arguments);
}

}  // namespace korvane
