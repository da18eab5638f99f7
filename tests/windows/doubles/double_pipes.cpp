// SPDX-License-Identifier: MIT
// WinUSB's side of the bus: interface handles over the device files, the
// queries, and the pipe transfers with their overlapped completion.
#include <algorithm>
#include <cstring>

#include "double_bus.h"

namespace korvane::doubles {

namespace {

std::string FinalPathLower(HANDLE file) {
  char path[MAX_PATH * 2] = {};
  const DWORD length = GetFinalPathNameByHandleA(file, path, sizeof path, 0);
  if (length == 0 || length >= sizeof path) return {};
  std::string text(path, length);
  if (text.rfind("\\\\?\\", 0) == 0) text.erase(0, 4);
  std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A call on a pipe the interface does not have.
bool KnownPipe(uint8_t pipe) { return pipe == 0x02 || pipe == 0x82 || pipe == 0x03 || pipe == 0x83; }

}  // namespace

bool Bus::Known(Interface* handle) {
  const bool known = std::any_of(interfaces_.begin(), interfaces_.end(),
                                 [&](const auto& item) { return item.get() == handle; });
  if (!known) SetLastError(ERROR_INVALID_HANDLE);
  return known;
}

Device* Bus::Live(Interface* handle) {
  if (!Known(handle)) return nullptr;
  Device* device = handle->device;
  if (!device->attached || device->generation != handle->generation) {
    ++counters_.callsOnGoneDevices;
    SetLastError(device->goneError);
    return nullptr;
  }
  return device;
}

BOOL Bus::Initialize(HANDLE file, Interface** handle) {
  const std::string opened = FinalPathLower(file);
  Lock lock(mutex_);
  for (auto& device : devices_) {
    if (!device->attached) continue;
    // The final path of the device's own file, compared the same way.
    HANDLE own = CreateFileA(device->path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (own == INVALID_HANDLE_VALUE) continue;
    const bool same = FinalPathLower(own) == opened;
    CloseHandle(own);
    if (!same) continue;
    interfaces_.push_back(std::make_unique<Interface>(Interface{device.get(), device->generation}));
    *handle = interfaces_.back().get();
    ++counters_.usbHandles;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_FUNCTION);  // not a device this driver serves
  return FALSE;
}

BOOL Bus::Free(Interface* handle) {
  Lock lock(mutex_);
  auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const auto& item) { return item.get() == handle; });
  if (it == interfaces_.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A caller that frees a handle with transfers pending has lost track of
  // them: counted as its error. They still end (cancelled, with the bytes
  // they received), so that nothing refers to the handle afterwards.
  bool pending = false;
  for (auto& transfer : transfers_) {
    if (transfer->done || transfer->owner != handle) continue;
    pending = true;
    Device& device = *handle->device;
    if (transfer->posted && device.attached) {
      sim::UsbBulkInPipe& wire = device.In(transfer->pipe).wire;
      wire.Cancel(transfer->readId);
      FinishRead(*transfer, device, wire.Take(transfer->readId));
    } else {
      Finish(*transfer, kStatusCancelled, 0);
    }
  }
  if (pending) {
    ++counters_.freesWithIoPending;
    Trace("WinUsb_Free with transfers pending");
  }
  interfaces_.erase(it);
  --counters_.usbHandles;
  return TRUE;
}

BOOL Bus::QuerySpeed(Interface* handle, uint8_t* speed) {
  Lock lock(mutex_);
  // WinUSB answers from what it learnt at initialisation: also for a device
  // that has left since.
  if (!Known(handle)) return FALSE;
  *speed = handle->device->speed;
  return TRUE;
}

BOOL Bus::QueryInterface(Interface* handle, uint8_t alternateSetting, uint8_t descriptor[9]) {
  Lock lock(mutex_);
  if (!Known(handle)) return FALSE;
  if (alternateSetting != 0) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  // The cached configuration descriptor's interface: four bulk endpoints.
  const uint8_t bytes[9] = {9, 4, 0, 0, 4, 0xFF, 0, 0, 0};
  std::memcpy(descriptor, bytes, sizeof bytes);
  return TRUE;
}

BOOL Bus::StartTransfer(Interface* handle, uint8_t pipe, uint8_t* into, const uint8_t* from, uint32_t length,
                        ULONG* transferred, OVERLAPPED* overlapped) {
  Lock lock(mutex_);
  if (transferred != nullptr) *transferred = 0;
  Device* device = Live(handle);
  if (device == nullptr) return FALSE;
  const bool in = (pipe & 0x80) != 0;
  if (!KnownPipe(pipe) || (in ? into == nullptr : from == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ++counters_.transfersStarted;
  ++counters_.requestsOnBus;
  Trace("%s %u bytes on %02X%s", in ? "read" : "write", length, pipe, overlapped ? "" : " (synchronous)");
  auto transfer = std::make_unique<Transfer>();
  transfer->owner = handle;
  transfer->pipe = pipe;
  transfer->in = in;
  transfer->into = into;
  transfer->length = length;
  if (!in) transfer->out.assign(from, from + length);
  transfer->overlapped = overlapped;
  PipeFaults& faults = device->faults[pipe];
  if (!in && faults.writesNeverEnding > 0) {
    --faults.writesNeverEnding;
    transfer->neverEnds = true;
  }
  if (in && faults.readsAtAbort > 0) {
    --faults.readsAtAbort;
    transfer->atAbort = true;
  }
  if (overlapped != nullptr) {
    // As the I/O manager does for a started overlapped request.
    overlapped->Internal = static_cast<ULONG_PTR>(kStatusPending);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
  }
  Transfer& started = *transfer;
  transfers_.push_back(std::move(transfer));
  bool atOnce = false;
  if (in) {
    InEndpoint& endpoint = device->In(pipe);
    sim::UsbBulkInPipe& wire = endpoint.wire;
    // Microsoft allows a transfer to complete before its call returns; the
    // doubles complete a read so when nothing is queued before it and its
    // bytes are there as it starts (kept from a longer packet, on the wire,
    // or a piece the device has ready).
    const bool aheadOfIt = HasPendingRead(*device, pipe, &started);
    atOnce = !aheadOfIt && !started.atAbort &&
             (wire.KeptBytes() > 0 || wire.UnsentBytes() > 0 ||
              (!endpoint.pieces.empty() && endpoint.pieces.front().availableAt <= NowMs()));
    if (faults.stallNext || (faults.stallAtRead >= 0 && endpoint.readsStarted == faults.stallAtRead)) {
      faults.stallNext = false;
      faults.stallAtRead = -1;
      wire.Halt();  // every read queued fails, and so does this one
      atOnce = false;
    }
    ++endpoint.readsStarted;
    ServiceEndpoint(*device, pipe);
  } else {
    const bool stalls = faults.halted || faults.stallNext;
    if (faults.stallNext) {
      faults.stallNext = false;
      faults.halted = true;
    }
    if (stalls) {
      // A halted endpoint fails every write queued on it, this one too.
      for (auto& other : transfers_) {
        if (!other->done && !other->in && other->pipe == pipe && other->owner->device == device) {
          Finish(*other, kStatusUnsuccessful, 0);
        }
      }
    } else if (!started.neverEnds && length <= sim::BulkPacketSizeForSpeed(device->speed) &&
               !std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& other) {
                 return other.get() != &started && !other->done && !other->in && other->pipe == pipe &&
                        other->owner->device == device;
               })) {
      // A write of one packet with none before it on its pipe: the device
      // takes it before the call returns.
      TakeWrite(started, *device);
      atOnce = true;
    }
  }
  changed_.notify_all();

  const bool doneAtOnce = overlapped != nullptr && atOnce && started.done && started.status == kStatusSuccess;
  if (doneAtOnce) {
    ++(in ? counters_.readsDoneAtOnce : counters_.writesDoneAtOnce);
    Trace("%s on %02X done before the call returns", in ? "read" : "write", pipe);
  }
  if (overlapped == nullptr || doneAtOnce) {
    changed_.WaitUntil(lock, [&] { return started.done; });
    const LONG status = started.status;
    const uint32_t count = started.count;
    transfers_.remove_if([&](const auto& item) { return item.get() == &started; });
    if (transferred != nullptr) *transferred = count;
    if (status == kStatusSuccess) return TRUE;
    SetLastError(status == kStatusCancelled ? ERROR_OPERATION_ABORTED : ERROR_GEN_FAILURE);
    return FALSE;
  }
  // Overlapped: the caller learns the outcome from the record and its event,
  // even when the transfer is already over.
  SetLastError(ERROR_IO_PENDING);
  return FALSE;
}

void Bus::TakeWrite(Transfer& transfer, Device& device) {
  const uint32_t count = transfer.length;
  const std::vector<uint8_t> bytes = std::move(transfer.out);
  Finish(transfer, kStatusSuccess, count);
  Trace("device %d takes %u bytes on %02X", device.index, count, transfer.pipe);
  if (!device.silent && device.model) device.model->OnOut(transfer.pipe, bytes, device);
}

bool Bus::DeliverReads(Device& device) {
  bool progress = false;
  std::vector<uint8_t> pipes;
  for (const auto& transfer : transfers_) {
    if (!transfer->done && transfer->in && transfer->owner->device == &device &&
        std::find(pipes.begin(), pipes.end(), transfer->pipe) == pipes.end()) {
      pipes.push_back(transfer->pipe);
    }
  }
  for (uint8_t pipe : pipes) progress = ServiceEndpoint(device, pipe) || progress;
  return progress;
}

bool Bus::ServiceEndpoint(Device& device, uint8_t pipe) {
  bool progress = false;
  for (bool changed = true; changed && device.attached;) {
    changed = false;
    InEndpoint& endpoint = device.In(pipe);
    sim::UsbBulkInPipe& wire = endpoint.wire;
    for (auto& transfer : transfers_) {
      if (transfer->done || !transfer->in || transfer->pipe != pipe || transfer->owner->device != &device) continue;
      if (transfer->posted) continue;
      if (transfer->atAbort) break;  // it, and every read behind it, waits for the abort
      transfer->readId = wire.StartRead(transfer->length);
      transfer->posted = true;
      changed = true;
    }
    // A streaming device sends its next piece while the host keeps asking.
    if (wire.Starved() && endpoint.pieces.empty() && device.model) device.model->OnInRequested(pipe, device);
    if (wire.Starved() && !endpoint.pieces.empty() && endpoint.pieces.front().availableAt <= NowMs()) {
      Piece piece = std::move(endpoint.pieces.front());
      endpoint.pieces.pop_front();
      wire.Send(piece.bytes, piece.endsTransfer);
      changed = true;
    }
    changed = FinishEndedReads(device, pipe) || changed;
    progress = progress || changed;
  }
  return progress;
}

bool Bus::FinishEndedReads(Device& device, uint8_t pipe) {
  sim::UsbBulkInPipe& wire = device.In(pipe).wire;
  bool finished = false;
  for (auto& transfer : transfers_) {
    if (transfer->done || !transfer->posted || transfer->pipe != pipe || transfer->owner->device != &device) continue;
    const sim::UsbBulkInPipe::Read* read = wire.Find(transfer->readId);
    if (read != nullptr && read->end == sim::UsbBulkInPipe::End::Running) continue;
    FinishRead(*transfer, device, wire.Take(transfer->readId));
    finished = true;
  }
  return finished;
}

// A read keeps what arrived also when it failed or was cancelled: the
// overlapped record's byte count says how much.
void Bus::FinishRead(Transfer& transfer, Device& device, sim::UsbBulkInPipe::Read read) {
  const auto count = static_cast<uint32_t>(std::min<std::size_t>(read.bytes.size(), transfer.length));
  if (count != 0) std::memcpy(transfer.into, read.bytes.data(), count);
  using End = sim::UsbBulkInPipe::End;
  switch (read.end) {
    case End::Full:
    case End::ShortPacket:
    case End::Running:
      Finish(transfer, kStatusSuccess, count);
      return;
    case End::Cancelled:
      Finish(transfer, kStatusCancelled, count);
      return;
    case End::Removed:
      ++device.pipeCounts[transfer.pipe].failedReads;
      Finish(transfer, device.goneStatus, count);
      return;
    case End::Stalled:
    case End::Overflow:
      ++device.pipeCounts[transfer.pipe].failedReads;
      Finish(transfer, kStatusUnsuccessful, count);
      return;
  }
}

void Bus::Finish(Transfer& transfer, LONG status, uint32_t count) {
  Trace("%s on %02X ends: status %08lX, %u bytes", transfer.in ? "read" : "write", transfer.pipe,
        static_cast<unsigned long>(status), count);
  transfer.done = true;
  transfer.status = status;
  transfer.count = count;
  if (OVERLAPPED* overlapped = transfer.overlapped) {
    overlapped->InternalHigh = count;
    MemoryBarrier();
    overlapped->Internal = static_cast<ULONG_PTR>(static_cast<ULONG>(status));
    if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
  }
  changed_.notify_all();
}

void Bus::EndTransfersOf(Device& device, LONG status) {
  for (auto& transfer : transfers_) {
    if (!transfer->done && transfer->owner->device == &device) Finish(*transfer, status, 0);
  }
}

BOOL Bus::AbortPipe(Interface* handle, uint8_t pipe) {
  Lock lock(mutex_);
  ++counters_.aborts;
  Trace("abort %02X", pipe);
  Device* device = Live(handle);
  if (device == nullptr) return FALSE;
  if ((pipe & 0x80) == 0) {
    for (auto& transfer : transfers_) {
      if (!transfer->done && transfer->owner == handle && transfer->pipe == pipe) Finish(*transfer, kStatusCancelled, 0);
    }
    return TRUE;
  }
  InEndpoint& endpoint = device->In(pipe);
  sim::UsbBulkInPipe& wire = endpoint.wire;
  // The reads queued end as cancelled with what they had received; the
  // bytes kept from an earlier read stay (only a flush discards them).
  wire.AbortAll();
  FinishEndedReads(*device, pipe);
  for (auto& transfer : transfers_) {
    if (transfer->done || transfer->owner != handle || transfer->pipe != pipe) continue;
    // An answer that arrived just before the abort took effect completes
    // its read; every read behind it ends as cancelled.
    if (transfer->atAbort && (wire.KeptBytes() > 0 || wire.UnsentBytes() > 0 || !endpoint.pieces.empty())) {
      transfer->atAbort = false;
      transfer->readId = wire.StartRead(transfer->length);
      transfer->posted = true;
      while (wire.Starved() && !endpoint.pieces.empty()) {
        Piece piece = std::move(endpoint.pieces.front());
        endpoint.pieces.pop_front();
        wire.Send(piece.bytes, piece.endsTransfer);
      }
      sim::UsbBulkInPipe::Read read = wire.Take(transfer->readId);
      if (read.end == sim::UsbBulkInPipe::End::Running) {
        wire.Cancel(transfer->readId);
        read = wire.Take(transfer->readId);
      }
      if (!read.bytes.empty()) read.end = sim::UsbBulkInPipe::End::Full;
      FinishRead(*transfer, *device, std::move(read));
      continue;
    }
    Finish(*transfer, kStatusCancelled, 0);
  }
  return TRUE;
}

BOOL Bus::FlushPipe(Interface* handle, uint8_t pipe) {
  Lock lock(mutex_);
  ++counters_.flushes;
  Device* device = Live(handle);
  if (device == nullptr) return FALSE;
  if (pipe & 0x80) device->In(pipe).wire.FlushKept();
  return TRUE;
}

// Clears the halt; on an IN pipe the reset also cancels the reads queued.
BOOL Bus::ResetPipe(Interface* handle, uint8_t pipe) {
  Lock lock(mutex_);
  ++counters_.pipeResets;
  ++counters_.requestsOnBus;  // CLEAR_FEATURE(ENDPOINT_HALT)
  Device* device = Live(handle);
  if (device == nullptr) return FALSE;
  ++device->pipeCounts[pipe].resets;
  device->faults[pipe].halted = false;
  if (pipe & 0x80) {
    device->In(pipe).wire.Reset();
    FinishEndedReads(*device, pipe);
  }
  changed_.notify_all();
  return TRUE;
}

}  // namespace korvane::doubles
