// SPDX-License-Identifier: MIT
// A simulated device's behaviour, apart from how its bytes travel. A model
// takes the bytes that arrive on an OUT endpoint, queues bytes on its IN
// endpoints and asks for timers. The simulated platform is one transport
// for it; the USB gadget program is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane::sim {

class DeviceIo {
 public:
  virtual ~DeviceIo() = default;
  // Queues one piece on an IN endpoint. It goes out as packets of the link's
  // size, so a piece that does not end on a packet boundary ends a read with
  // its short packet, while whole-packet pieces sent back to back merge into
  // one read (an empty piece is a zero-length packet, which ends a read).
  virtual void QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) = 0;
  // Drops whatever is still queued on an IN endpoint.
  virtual void ClearIn(uint8_t endpoint) = 0;
  // Milliseconds of the bus clock since the bus started.
  virtual uint64_t NowMs() = 0;
  // Seconds since 1970 of the bus clock.
  virtual int64_t WallSeconds() = 0;
  // Calls the model's OnTimer with `cookie` after `delayMs`.
  virtual void StartTimer(uint32_t delayMs, uint32_t cookie) = 0;
  // The device drops off the bus now and comes back after `delayMs` under a
  // new interface path, as a device does after a firmware update.
  virtual void Reenumerate(uint32_t delayMs) = 0;
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;
  // A write on an OUT endpoint completed with these bytes.
  virtual void OnOut(uint8_t endpoint, std::span<const uint8_t> bytes, DeviceIo& io) = 0;
  // A read started on an IN endpoint that has nothing queued: a streaming
  // model may queue its next piece now.
  virtual void OnInRequested(uint8_t /*endpoint*/, DeviceIo& /*io*/) {}
  virtual void OnTimer(uint32_t /*cookie*/, DeviceIo& /*io*/) {}
  // The device came back on the bus after Reenumerate.
  virtual void OnReattached(DeviceIo& /*io*/) {}
  // The length a request frame on an OUT endpoint declares, read from the
  // first bytes to arrive (`head`), or 0 when the frames there carry no
  // length or too few bytes have arrived. From the bytes alone (it may be
  // called alongside the other calls). A USB transport ends a transfer of
  // whole packets, which no short packet ends, at that length.
  virtual std::size_t DeclaredOutLength(uint8_t /*endpoint*/, std::span<const uint8_t> /*head*/) const {
    return 0;
  }
};

}  // namespace korvane::sim
