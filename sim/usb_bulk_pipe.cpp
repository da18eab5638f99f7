// SPDX-License-Identifier: MIT
#include "usb_bulk_pipe.h"

#include <algorithm>

namespace korvane::sim {

// Send puts pieces on wire_, while StartRead puts read ids in queue_ and their results in reads_,
// where they stay until Take. Pump joins the two sides after a new piece, a new read or a cancel:
// the head read gets the bytes kept host-side first, then packets from the wire, until reads or
// bytes run out. An id is in queue_ exactly while its read is Running, so whatever ends a read
// also takes it off the queue.
UsbBulkInPipe::UsbBulkInPipe(uint32_t maxPacketSize, Policy policy)
    : maxPacketSize_(std::max<uint32_t>(maxPacketSize, 1)), policy_(policy) {}

void UsbBulkInPipe::Send(std::span<const uint8_t> piece, bool zeroLengthPacket) {
  if (removed_) return;
  WirePiece onWire;
  onWire.bytes.assign(piece.begin(), piece.end());
  // An empty piece is itself the zero-length packet; a piece that ends with
  // a short packet needs none.
  onWire.zeroLengthPacket = piece.empty() || (zeroLengthPacket && piece.size() % maxPacketSize_ == 0);
  wire_.push_back(std::move(onWire));
  Pump();
}

void UsbBulkInPipe::DropUnsent() { wire_.clear(); }

void UsbBulkInPipe::Halt() {
  halted_ = true;
  EndAllQueued(End::Stalled);
}

void UsbBulkInPipe::Remove() {
  removed_ = true;
  wire_.clear();
  FlushKept();
  EndAllQueued(End::Removed);
}

UsbBulkInPipe::ReadId UsbBulkInPipe::StartRead(uint32_t length) {
  const ReadId id = nextId_++;
  Read& read = reads_[id];
  read.length = length;
  if (removed_) {
    read.end = End::Removed;
  } else if (halted_) {
    read.end = End::Stalled;
  } else if (length == 0) {
    // A read of 0 bytes must not be queued: any packet with data would exceed its room, and under
    // Usbfs it would end as an overflow and lose that packet.
    read.end = End::Full;
  } else {
    queue_.push_back(id);
    Pump();
  }
  return id;
}

bool UsbBulkInPipe::Cancel(ReadId id) {
  auto at = std::find(queue_.begin(), queue_.end(), id);
  if (at == queue_.end()) return false;
  reads_.at(id).end = End::Cancelled;
  queue_.erase(at);
  // The read behind it may take what this one left on the wire.
  Pump();
  return true;
}

void UsbBulkInPipe::AbortAll() { EndAllQueued(End::Cancelled); }

void UsbBulkInPipe::Reset() {
  halted_ = false;
  EndAllQueued(End::Cancelled);
}

void UsbBulkInPipe::FlushKept() {
  kept_.clear();
  keptTaken_ = 0;
  keptEndsTransfer_ = false;
}

const UsbBulkInPipe::Read* UsbBulkInPipe::Find(ReadId id) const {
  auto at = reads_.find(id);
  return at == reads_.end() ? nullptr : &at->second;
}

UsbBulkInPipe::Read UsbBulkInPipe::Take(ReadId id) {
  auto at = reads_.find(id);
  // An unknown id gives an empty read whose end is Running, just like a queued one; Find tells the
  // two apart.
  if (at == reads_.end()) return Read{};
  if (at->second.end == End::Running) return at->second;
  Read read = std::move(at->second);
  reads_.erase(at);
  return read;
}

bool UsbBulkInPipe::Starved() const {
  return !queue_.empty() && !halted_ && !removed_ && wire_.empty() && KeptBytes() == 0;
}

std::size_t UsbBulkInPipe::UnsentBytes() const {
  std::size_t bytes = 0;
  // A piece that still owes its zero-length packet adds 0 here although wire_ is not empty.
  for (const WirePiece& piece : wire_) bytes += piece.bytes.size() - piece.sent;
  return bytes;
}

void UsbBulkInPipe::Pump() {
  while (!queue_.empty() && !halted_ && !removed_) {
    Read& read = reads_.at(queue_.front());
    if (KeptBytes() != 0) {
      // False means the kept bytes are used up and the read still has room, so the same pass goes
      // on to the wire.
      if (FeedKept(read)) continue;
    }
    if (wire_.empty()) return;
    FeedPacket(read);
  }
}

bool UsbBulkInPipe::FeedKept(Read& read) {
  const std::size_t room = read.length - read.bytes.size();
  const std::size_t count = std::min(room, KeptBytes());
  const auto from = kept_.begin() + static_cast<std::ptrdiff_t>(keptTaken_);
  read.bytes.insert(read.bytes.end(), from, from + static_cast<std::ptrdiff_t>(count));
  keptTaken_ += count;
  // Worked out before FlushKept, which clears the flag.
  const bool endsTransfer = KeptBytes() == 0 && keptEndsTransfer_;
  if (KeptBytes() == 0) FlushKept();
  if (read.bytes.size() == read.length) {
    EndHead(End::Full);
    return true;
  }
  if (endsTransfer) {
    EndHead(End::ShortPacket);
    return true;
  }
  return false;
}

bool UsbBulkInPipe::FeedPacket(Read& read) {
  WirePiece& piece = wire_.front();
  const std::size_t left = piece.bytes.size() - piece.sent;
  // Reached with bytes already in the read, this ends it short. If a read of 512 took the whole
  // 512-byte piece, the next read ends here with 0 bytes.
  if (left == 0) {
    // The zero-length packet that ends this piece (or is the piece).
    wire_.pop_front();
    EndHead(End::ShortPacket);
    return true;
  }
  const std::size_t packet = std::min<std::size_t>(left, maxPacketSize_);
  const bool shortPacket = packet < maxPacketSize_;
  const std::size_t room = read.length - read.bytes.size();
  const auto from = piece.bytes.begin() + static_cast<std::ptrdiff_t>(piece.sent);
  const std::size_t fits = std::min(room, packet);
  read.bytes.insert(read.bytes.end(), from, from + static_cast<std::ptrdiff_t>(fits));
  // With 512-byte packets, a 600-byte piece and a read of 100, the read ends Full and 412 bytes
  // are kept. A next read of 1000 takes those 412, then the short packet of 88, and ends with 500.
  if (packet > room && policy_ == Policy::WinUsb) {
    kept_.assign(from + static_cast<std::ptrdiff_t>(fits), from + static_cast<std::ptrdiff_t>(packet));
    keptTaken_ = 0;
    keptEndsTransfer_ = shortPacket;
  }
  // The whole packet counts as sent even when only part of it fitted.
  piece.sent += packet;
  // The pop destroys the piece, so the bytes to keep must be copied out before it.
  if (piece.sent == piece.bytes.size() && !piece.zeroLengthPacket) wire_.pop_front();

  // The order matters: a short packet that exactly fills the read ends it as ShortPacket, not
  // Full.
  if (packet > room) {
    EndHead(policy_ == Policy::WinUsb ? End::Full : End::Overflow);
  } else if (shortPacket) {
    EndHead(End::ShortPacket);
  } else if (read.bytes.size() == read.length) {
    EndHead(End::Full);
  } else {
    return false;
  }
  return true;
}

void UsbBulkInPipe::EndHead(End end) {
  reads_.at(queue_.front()).end = end;
  queue_.pop_front();
}

void UsbBulkInPipe::EndAllQueued(End end) {
  for (ReadId id : queue_) reads_.at(id).end = end;
  queue_.clear();
}

}  // namespace korvane::sim
