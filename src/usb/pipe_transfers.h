// SPDX-License-Identifier: MIT
// The timed transfers of a slot's exchange buffer over its bulk pipes. Each
// returns the number of bytes moved, 0 on any failure or time-out.
#pragma once

#include <cstdint>

#include "core/device_table.h"

namespace korvane {

inline constexpr uint32_t kFixedReadTimeoutMs = 5000;

// Aborts the response pipe and discards bytes kept there from an earlier
// answer, then writes `writeLength` bytes of `request` on
// the request pipe, waiting at most `timeoutMs`.
uint16_t SendRequest(DeviceSlot& slot);
// Reads up to `readLength` bytes into `response`, waiting at most 5,000 ms.
// A read that ends with no byte (a zero-length packet, as ends an earlier
// answer of whole packets) is no answer: the read is made again in the
// time left.
uint32_t ReadResponse(DeviceSlot& slot);
// The same, waiting at most the buffer's `timeoutMs`.
uint32_t ReadResponseTimed(DeviceSlot& slot);
// How much of the pipe a read takes.
enum class ReadExtent : uint8_t {
  AsAsked,      // `readLength` bytes; the rest of a longer transfer is kept for the next read
  WholeAnswer,  // the answer's whole transfer, of which `readLength` bytes count (usb/answer_read.h)
};

// The same, giving up `timeoutMs` after `startMs` (on the monotonic clock).
uint32_t ReadResponseWithin(DeviceSlot& slot, uint32_t timeoutMs, uint64_t startMs,
                            ReadExtent extent = ReadExtent::AsAsked);
// Discards what a read left kept on the response pipe (the rest of an
// answer longer than the read asked for).
void DiscardKeptResponse(const DeviceSlot& slot);

}  // namespace korvane
