// SPDX-License-Identifier: MIT
// One bulk IN pipe as USB moves it: the device sends pieces, the wire
// carries them as packets, and the host's queued reads take the packets in
// the order the reads were started. Transport-neutral: it knows nothing of
// the platform seam, the clock or the device models, so the simulated
// platform, the WinUSB doubles (cross-built) and a usbfs URB handler can all
// put it under their reads. Not thread-safe: its user holds its own lock.
//
// What it takes from which documentation:
//
// | Behaviour | Source |
// |---|---|
// | A piece goes out as packets of the endpoint's maximum packet size (512 at high speed, 64 at full speed); a piece that does not end on a packet boundary ends with a short packet; a device may end a whole-packet piece with a zero-length packet | USB 2.0, 5.8.3 (bulk transfer packet size) and 8.5.2 (a transfer ends with a short or zero-length packet); the Linux gadget API's `zero` flag of a request |
// | The host is never told how big a read is; a read takes packets until it is full or a short (or zero-length) packet ends it, so pieces with no short packet between them merge into one read | libusb API docs, "Packets and overflows" (the buffer size is not communicated to the device; overflows can only happen if the final packet is larger than the room left) |
// | Reads queued on a pipe take the wire's bytes in the order they were started | libusb, asynchronous I/O (transfers of an endpoint complete in order); usbfs: URBs of an endpoint are queued in submission order |
// | A read aborted or cancelled keeps the bytes that had already arrived | libusb `libusb_transfer.actual_length` (also set for cancelled transfers); usbfs: a discarded URB reports its `actual_length`; Win32: the overlapped record's byte count after `WinUsb_AbortPipe` |
// | `Policy::WinUsb`: a packet larger than the room left fills the read, and the rest is kept host-side and starts the next read of the pipe (as though still on the wire); `WinUsb_FlushPipe` discards it, `WinUsb_AbortPipe` keeps it | WinUSB pipe policies, defaults: ALLOW_PARTIAL_READS (0x05) TRUE (WinUSB saves the extra data and returns it on the next read), AUTO_FLUSH (0x06) FALSE (the extra data is not discarded), RAW_IO (0x07) FALSE (a read need not be a multiple of the packet size: WinUSB itself asks the stack for whole packets); WinUsb_ReadPipe remarks; WinUsb_FlushPipe ("discards any data that is cached in a pipe") |
// | `Policy::Usbfs`: a packet larger than the room left ends the read as an overflow that keeps the bytes that fit; the rest of that packet is lost | Linux `Documentation/driver-api/usb/error-codes.rst`: -EOVERFLOW, the endpoint returned more data than the remaining buffer ("babble"); libusb `LIBUSB_TRANSFER_OVERFLOW` |
// | A halted endpoint fails every read queued on it, and every read started on it, until a reset; a reset (clear-halt) cancels what is queued | USB 2.0, 8.4.5 and 9.4.5 (a halted endpoint answers STALL until ClearFeature(ENDPOINT_HALT)); usbfs -EPIPE, libusb `LIBUSB_TRANSFER_STALL`; WinUsb_ResetPipe; WinUSB AUTO_CLEAR_STALL (0x02) default FALSE |
// | A device that leaves the bus ends every queued read with the removal result; later reads fail at once | usbfs -ESHUTDOWN / -ENODEV, libusb `LIBUSB_TRANSFER_NO_DEVICE`; WinUSB reports the device gone (the Win32 error differs between versions) |
//
// Not modelled: SHORT_PACKET_TERMINATE (0x01) is an OUT policy (this pipe
// is IN); IGNORE_SHORT_PACKETS (0x04) stays at its default FALSE; time: the
// user decides when a piece reaches the wire and when a read ends is seen.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <vector>

namespace korvane::sim {

inline constexpr uint32_t kHighSpeedBulkPacket = 512;
inline constexpr uint32_t kFullSpeedBulkPacket = 64;

// Maximum packet size of a bulk endpoint at the link's speed (the seam's
// kHighSpeed is 3).
constexpr uint32_t BulkPacketSizeForSpeed(uint8_t speed) {
  return speed == 3 ? kHighSpeedBulkPacket : kFullSpeedBulkPacket;
}

class UsbBulkInPipe {
 public:
  // What the host stack does with a packet larger than the room a read has left.
  enum class Policy : uint8_t {
    WinUsb,  // the read is filled; the rest is kept and starts the next read
    Usbfs,   // the read ends as an overflow with the bytes that fit
  };

  enum class End : uint8_t {
    Running,      // still queued
    Full,         // took all it asked for
    ShortPacket,  // a short or zero-length packet ended it
    Cancelled,    // aborted, cancelled or ended by a reset
    Overflow,     // usbfs: a packet was larger than the room left
    Stalled,      // the endpoint is halted
    Removed,      // the device has left the bus
  };

  struct Read {
    uint32_t length = 0;
    std::vector<uint8_t> bytes;  // received so far (also when it failed)
    End end = End::Running;
  };

  using ReadId = uint64_t;

  UsbBulkInPipe(uint32_t maxPacketSize, Policy policy);

  uint32_t maxPacketSize() const { return maxPacketSize_; }
  Policy policy() const { return policy_; }

  // ---- the device's side ----

  // Puts a piece on the wire behind what is already there. An empty piece
  // is one zero-length packet; `zeroLengthPacket` adds one behind a piece
  // that ends on a packet boundary (ignored otherwise: a short packet ends it).
  void Send(std::span<const uint8_t> piece, bool zeroLengthPacket = false);
  // The device drops what it has not sent yet (kept host-side bytes stay).
  void DropUnsent();
  // The endpoint halts: every queued read fails, and so will every new one.
  void Halt();
  // The device leaves the bus: every queued read ends Removed, and so will
  // every new one; nothing it had sent is kept.
  void Remove();

  // ---- the host's side ----

  // Queues a read of up to `length` bytes; it may end at once (its bytes
  // were kept host-side or are waiting on the wire, or the pipe is halted).
  ReadId StartRead(uint32_t length);
  // Ends one queued read as cancelled, keeping what it received; false
  // when it is not queued.
  bool Cancel(ReadId read);
  // Ends every queued read as cancelled (WinUsb_AbortPipe).
  void AbortAll();
  // Clears a halt and cancels every queued read.
  void Reset();
  // Discards the bytes kept host-side (WinUsb_FlushPipe).
  void FlushKept();

  // The read, queued or ended; nullptr when unknown or already taken.
  const Read* Find(ReadId read) const;
  // Removes an ended read and gives it; a read still queued is not taken
  // (its `end` is Running and it stays).
  Read Take(ReadId read);

  // ---- state ----

  // A read is queued and nothing waits for it: a streaming device sends now.
  bool Starved() const;
  bool Halted() const { return halted_; }
  bool Removed() const { return removed_; }
  std::size_t QueuedReads() const { return queue_.size(); }
  // Bytes the device has sent that no read has taken yet (on the wire).
  std::size_t UnsentBytes() const;
  // Bytes kept host-side from a packet longer than its read (WinUsb).
  std::size_t KeptBytes() const { return kept_.size() - keptTaken_; }

  static bool Succeeded(End end) { return end == End::Full || end == End::ShortPacket; }

 private:
  struct WirePiece {
    std::vector<uint8_t> bytes;
    std::size_t sent = 0;
    bool zeroLengthPacket = false;  // still to follow the last whole packet
  };

  // Moves packets into the reads at the head of the queue while it can.
  void Pump();
  // Feeds the kept bytes to the head read; true when that read ended.
  bool FeedKept(Read& read);
  // Moves one packet from the wire into the head read; true when it ended.
  bool FeedPacket(Read& read);
  void EndHead(End end);
  void EndAllQueued(End end);

  uint32_t maxPacketSize_;
  Policy policy_;
  std::deque<WirePiece> wire_;
  std::vector<uint8_t> kept_;
  std::size_t keptTaken_ = 0;
  bool keptEndsTransfer_ = false;  // the kept bytes were the end of a short packet
  std::deque<ReadId> queue_;
  std::map<ReadId, Read> reads_;
  ReadId nextId_ = 1;
  bool halted_ = false;
  bool removed_ = false;
};

}  // namespace korvane::sim
