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
  // Closing the handle cancels what is still pending on it.
  for (auto& transfer : transfers_) {
    if (!transfer->done && transfer->owner == handle) Finish(*transfer, kStatusCancelled, 0);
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
  const bool stalls = faults.halted || faults.stallNext;
  if (faults.stallNext) {
    faults.stallNext = false;
    faults.halted = true;
  }
  if (overlapped != nullptr) {
    // As the I/O manager does for a started overlapped request.
    overlapped->Internal = static_cast<ULONG_PTR>(kStatusPending);
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr) ResetEvent(overlapped->hEvent);
  }
  Transfer& started = *transfer;
  transfers_.push_back(std::move(transfer));
  if (stalls) {
    Finish(started, kStatusUnsuccessful, 0);
  } else if (in && device->model && device->inEndpoints[pipe].pieces.empty() &&
             device->inEndpoints[pipe].cached.empty()) {
    // A streaming device queues its next piece when a read asks for it.
    device->model->OnInRequested(pipe, *device);
  }
  changed_.notify_all();

  if (overlapped == nullptr) {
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

// Reads take, in the order they were started, first what a longer piece
// left behind, then the next piece the device sent: never more than one.
bool Bus::DeliverReads(Device& device) {
  if (!device.attached) return false;
  bool progress = false;
  const uint64_t now = NowMs();
  for (auto& [pipe, endpoint] : device.inEndpoints) {
    for (auto& transfer : transfers_) {
      if (transfer->done || !transfer->in || transfer->pipe != pipe || transfer->owner->device != &device) continue;
      if (transfer->atAbort) continue;
      std::vector<uint8_t> bytes;
      if (!endpoint.cached.empty()) {
        bytes = std::move(endpoint.cached);
        endpoint.cached.clear();
      } else if (!endpoint.pieces.empty() && endpoint.pieces.front().availableAt <= now) {
        bytes = std::move(endpoint.pieces.front().bytes);
        endpoint.pieces.pop_front();
      } else {
        break;  // the oldest read waits; the later ones wait behind it
      }
      const uint32_t count = std::min<uint32_t>(transfer->length, static_cast<uint32_t>(bytes.size()));
      std::memcpy(transfer->into, bytes.data(), count);
      endpoint.cached.assign(bytes.begin() + count, bytes.end());
      Finish(*transfer, kStatusSuccess, count);
      // More reads waiting there: a streaming device sends its next piece,
      // as it does while the host keeps asking.
      if (endpoint.cached.empty() && endpoint.pieces.empty() && device.model &&
          std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& other) {
            return !other->done && other->in && other->pipe == pipe && other->owner->device == &device;
          })) {
        device.model->OnInRequested(pipe, device);
      }
      progress = true;
      break;
    }
  }
  return progress;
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
  InEndpoint& endpoint = device->inEndpoints[pipe];
  for (auto& transfer : transfers_) {
    if (transfer->done || transfer->owner != handle || transfer->pipe != pipe) continue;
    // An answer that arrived just before the abort took effect completes
    // its read; everything else ends as cancelled.
    if (transfer->atAbort && (!endpoint.cached.empty() || !endpoint.pieces.empty())) {
      transfer->atAbort = false;
      if (endpoint.cached.empty()) {
        endpoint.cached = std::move(endpoint.pieces.front().bytes);
        endpoint.pieces.pop_front();
      }
      const uint32_t count = std::min<uint32_t>(transfer->length, static_cast<uint32_t>(endpoint.cached.size()));
      std::memcpy(transfer->into, endpoint.cached.data(), count);
      endpoint.cached.erase(endpoint.cached.begin(), endpoint.cached.begin() + count);
      Finish(*transfer, kStatusSuccess, count);
      continue;
    }
    Finish(*transfer, kStatusCancelled, 0);
  }
  // Bytes cached from an earlier read stay: only a flush discards them.
  return TRUE;
}

BOOL Bus::FlushPipe(Interface* handle, uint8_t pipe) {
  Lock lock(mutex_);
  ++counters_.flushes;
  Device* device = Live(handle);
  if (device == nullptr) return FALSE;
  device->inEndpoints[pipe].cached.clear();
  return TRUE;
}

BOOL Bus::ResetPipe(Interface* handle, uint8_t pipe) {
  Lock lock(mutex_);
  ++counters_.pipeResets;
  ++counters_.requestsOnBus;  // CLEAR_FEATURE(ENDPOINT_HALT)
  Device* device = Live(handle);
  if (device == nullptr) return FALSE;
  device->faults[pipe].halted = false;
  return TRUE;
}

}  // namespace korvane::doubles
