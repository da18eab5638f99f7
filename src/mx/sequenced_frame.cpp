// SPDX-License-Identifier: MIT
#include "mx/sequenced_frame.h"

#include <cstring>

#include "core/additive_sum.h"
#include "core/byte_order.h"
#include "core/library_state.h"
#include "core/trace.h"
#include "usb/pipe_transfers.h"
#include "platform/platform.h"

namespace korvane {

// Runs one command as a request and its matched answer. MxExchange checks the slot,
// MxPrepareRequest builds the frame in the slot's buffer, and MxTransact sends it, reads, and
// applies the command's acceptance rule. The sequence counter and the record of abandoned answers
// live in the library state: a request that ends unanswered is recorded there, so a later exchange
// can recognise its late answer and drop it.
uint16_t BuildSequencedFrame(uint8_t* frame, uint8_t code, std::span<const uint8_t> payload,
                             uint8_t& counter, AbandonedAnswers& abandoned) {
  const auto length = static_cast<uint16_t>(payload.size() + kMxFrameOverhead);
  frame[0] = counter++;
  // The byte comes round again after 256 frames, so a mark left by its earlier use is lifted
  // before the new request goes out.
  abandoned.Await(frame[0]);
  PutLe16(frame + 1, length);
  PutLe16(frame + 3, code);
  // A payload already written in place behind the header stays where it is.
  if (!payload.empty() && payload.data() != frame + kMxHeaderSize) {
    std::memcpy(frame + kMxHeaderSize, payload.data(), payload.size());
  }
  // Computed last, over everything before it: with no payload L is 6, and the sum of bytes 0 to 4
  // goes into byte 5.
  frame[length - 1] = AdditiveSum8(frame, static_cast<uint16_t>(length - 1));
  return length;
}

uint8_t MxPrepareRequest(LibraryState& library, DeviceSlot& slot, const MxCommand& command,
                         std::span<const uint8_t> payload) {
  ExchangeBuffer& buffer = *slot.buffer;
  // Taken before the build, which advances the counter through its reference.
  const uint8_t sequence = library.sequenceCounter;
  buffer.writeLength =
      BuildSequencedFrame(buffer.request, command.code, payload, library.sequenceCounter, library.abandonedAnswers);
  buffer.readLength = command.readLength;
  buffer.timeoutMs = command.timeoutMs;
  return sequence;
}

namespace {

// Reads the answer to the request with `sequence`. A late answer to a request
// the library gave up on is discarded (the read took the whole of it) and the
// read is made again in the time left.
uint32_t ReadAnswer(LibraryState& library, DeviceSlot& slot, const MxCommand& command, uint8_t sequence) {
  ExchangeBuffer& buffer = *slot.buffer;
  Platform& platform = CurrentPlatform();
  const uint64_t start = platform.MonotonicMs();
  const uint32_t timeoutMs =
      command.read == MxRead::Fixed ? kFixedReadTimeoutMs : static_cast<uint32_t>(command.timeoutMs);
  uint32_t received = ReadResponseWithin(slot, timeoutMs, start, ReadExtent::WholeAnswer);
  // The request's own byte is tested first, so a resent frame whose earlier attempt was abandoned
  // still gets its answer. A foreign byte that was not abandoned also ends the loop and is left to
  // the acceptance check.
  while (received != 0 && buffer.response[0] != sequence && library.abandonedAnswers.Take(buffer.response[0])) {
    const uint64_t now = platform.MonotonicMs();
    // Time counts from the first read: with 1,000 ms and a late answer at 300 ms, 700 ms remain.
    // Leaving here also keeps the subtraction below from wrapping.
    if (now - start >= timeoutMs) return 0;
    received = ReadResponseWithin(slot, static_cast<uint32_t>(timeoutMs - (now - start)), now,
                                  ReadExtent::WholeAnswer);
  }
  return received;
}

// The exchange ends without the answer to `sequence`: it may still come.
StatusCode Unanswered(LibraryState& library, const MxCommand& command, uint8_t sequence, const char* why) {
  library.abandonedAnswers.Abandon(sequence);
  return TraceCommandFailure("Mx", command.code, StatusCode::NoAnswer, why);
}

}  // namespace

StatusCode MxTransact(LibraryState& library, DeviceSlot& slot, const MxCommand& command, uint8_t sequence,
                      MxAnswer* answer) {
  ExchangeBuffer& buffer = *slot.buffer;
  if (SendRequest(slot) == 0 && !command.ignoreSendReport) return Unanswered(library, command, sequence, "the request was not sent");
  // Keeps an old byte 3 from passing the command check when the new answer is shorter than four
  // bytes.
  if (command.clearResponseBeforeRead) std::memset(buffer.response, 0, 64);
  const uint32_t received = ReadAnswer(library, slot, command, sequence);
  if (received == 0) return Unanswered(library, command, sequence, "no answer came");

  if (command.acceptance == MxAcceptance::SequenceEcho && buffer.response[0] != sequence) {
    return Unanswered(library, command, sequence, "the answer is to another request");
  }
  if (command.acceptance == MxAcceptance::CommandEcho && buffer.response[3] != command.code) {
    // With the right sequence byte this request's answer has already come, so it is not marked as
    // abandoned.
    if (buffer.response[0] != sequence) return Unanswered(library, command, sequence, "the answer is to another request");
    return TraceCommandFailure("Mx", command.code, StatusCode::NoAnswer, "the answer names another command");
  }
  if (answer != nullptr) *answer = MxAnswer{received, sequence};
  return StatusCode::Success;
}

StatusCode MxExchange(LibraryState& library, DeviceSlot& slot, const MxCommand& command,
                      std::span<const uint8_t> payload, MxAnswer* answer) {
  // Must come first: preparing the request dereferences slot.buffer and uses up a sequence byte.
  if (!SlotIsOpen(slot)) return StatusCode::NoDevice;
  return MxTransact(library, slot, command, MxPrepareRequest(library, slot, command, payload), answer);
}

}  // namespace korvane
