// SPDX-License-Identifier: MIT
// Reads of an answer on a slot's response pipe.
//
// A device sends each answer as one bulk transfer, ended by a short packet
// (or a zero-length one after whole packets). A read asks the host for whole
// packets, so it takes the whole of an answer no longer than the read and the
// host keeps nothing of it; the device cannot tell, since it is asked for one
// packet at a time whatever the read's size. An answer longer than asked for
// gives its first bytes; when it runs on past the read in whole packets, the
// rest of its transfer is read and dropped, so none of it is left on the wire
// to pass for the next command's answer.
#pragma once

#include <cstdint>

#include "core/device_table.h"
#include "usb/timed_pipe_io.h"

namespace korvane {

// A high-speed bulk packet, and eight full-speed ones.
inline constexpr uint32_t kWholePacketsUnit = 512;
// How long the rest of an answer's transfer may take to follow its first
// packets: the device has them queued behind each other.
inline constexpr uint32_t kRestOfAnswerMs = 50;

// Reads up to `length` bytes of an answer into the start of the slot's
// response area (not cleared first), as TimedPipeRead; returns at most
// `length`. Bytes of a longer answer may be left behind `length` in the
// area.
uint32_t TimedAnswerRead(DeviceSlot& slot, uint32_t length, uint32_t timeoutMs, PipeReadEnd* end = nullptr);

}  // namespace korvane
