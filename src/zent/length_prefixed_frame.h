// SPDX-License-Identifier: MIT
// The length-prefixed command frame, built in place in the slot's request
// area. Each builder also sets the buffer's writeLength, readLength and
// timeoutMs from the request's row, so the exchange can follow at once.
//
// Long form (P = 4 with the preamble, else 0):
//   0..P-1 zero, P..P+1 total length (low byte first), P+2 command,
//   P+3 sub-command, P+4.. arguments or data, then the checksum: one byte
//   (8-bit sum) or two, low first (16-bit sum), over command, sub-command
//   and arguments.
// Short form: total length, command, two parameters, further bytes.
#pragma once

#include <cstdint>
#include <span>

#include "core/device_table.h"
#include "zent/zent_request.h"

namespace korvane {

// 4 when `request` carries the zero preamble on the device now in the slot.
uint16_t PreambleLength(DeviceSlot& slot, const ZentRequest& request);

// Bytes a long-form request adds around its arguments: preamble, length,
// command, sub-command and checksum.
uint16_t LongFormOverhead(DeviceSlot& slot, const ZentRequest& request);

// The largest argument or data count one request can carry in the
// exchange area.
uint32_t MaxArgumentCount(DeviceSlot& slot, const ZentRequest& request);

// Starts a long-form request: clears the exchange areas when the request
// asks for it and returns where its arguments go in the slot's request area,
// so data can be read straight into place.
uint8_t* BeginLongRequest(DeviceSlot& slot, const ZentRequest& request);

// Completes a long-form request around the `count` argument bytes already
// at BeginLongRequest's address. Returns the request length, or 0 (and sets
// writeLength 0) when `count` exceeds MaxArgumentCount.
uint16_t FinishLongRequest(DeviceSlot& slot, const ZentRequest& request, uint32_t count);

// Begin, copy `arguments` into place, finish. `arguments` must not lie in
// the slot's exchange buffer (use Begin and Finish for data placed there).
uint16_t BuildLongRequest(DeviceSlot& slot, const ZentRequest& request, std::span<const uint8_t> arguments = {});

// The short form with its further bytes (for a counted-data request byte 4
// holds their count). Returns the length, or 0 (and sets writeLength 0)
// when the request would not fit the one-byte length.
uint16_t BuildShortRequest(DeviceSlot& slot, const ZentRequest& request, std::span<const uint8_t> data = {});

// Either form, by the request's row.
uint16_t BuildZentRequest(DeviceSlot& slot, const ZentRequest& request, std::span<const uint8_t> arguments = {});

}  // namespace korvane
