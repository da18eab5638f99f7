// SPDX-License-Identifier: MIT
// Serves one device model as a USB device through gadgetfs: ep0 control
// requests, one thread per bulk endpoint with blocking reads and writes,
// a timer thread, and re-enumeration (ep0 closed and opened again under a
// new serial number, which the host sees as a new device).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device_model.h"
#include "usb_descriptors.h"

namespace korvane::gadget {

struct GadgetOptions {
  std::string gadgetfsDir = "/dev/gadget";
  std::string controller;         // ep0 file name; empty: the only one there
  DeviceIdentity identity;
  // An OUT transfer whose length is a multiple of the packet size has no
  // short packet to end it: it is handed to the model when it has the length
  // its frame declares (DeviceModel::DeclaredOutLength), else after this
  // quiet time.
  uint32_t outQuietMs = 40;
  bool silent = false;            // read OUT data and never answer
  // The first request is not answered: the response endpoint (0x82) halts
  // instead, until the host clears the halt; later requests are answered.
  bool stallFirstAnswer = false;
  // When set, one line per OUT transfer handed to the model ("out 0x02 502")
  // is appended to this file, for tests that check the frames' sizes.
  std::string traceFile;
  // Each piece of the data stream (0x83) goes out this long after the one
  // before, on its own: a slow device.
  uint32_t streamPieceMs = 0;
  // The first answer on the response endpoint (0x82) goes out this much
  // later than the device queued it: an answer that comes late.
  uint32_t lateFirstAnswerMs = 0;
  // The first answer on the response endpoint carries this many bytes
  // (0xEE) more than its frame, in the same transfer: an answer longer than
  // the host's read.
  uint32_t firstAnswerSurplus = 0;
  bool verbose = false;
};

class GadgetfsDevice final : private sim::DeviceIo {
 public:
  GadgetfsDevice(GadgetOptions options, std::shared_ptr<sim::DeviceModel> model);
  ~GadgetfsDevice() override;
  GadgetfsDevice(const GadgetfsDevice&) = delete;
  GadgetfsDevice& operator=(const GadgetfsDevice&) = delete;

  // Serves until Stop() (or a fatal error: then false).
  bool Run();
  // Ends Run from any thread or a signal handler.
  void Stop();

 private:
  struct OutEndpoint;
  struct InEndpoint;

  // sim::DeviceIo
  void QueueIn(uint8_t endpoint, std::span<const uint8_t> bytes) override;
  void ClearIn(uint8_t endpoint) override;
  uint64_t NowMs() override;
  int64_t WallSeconds() override;
  void StartTimer(uint32_t delayMs, uint32_t cookie) override;
  void Reenumerate(uint32_t delayMs) override;

  bool Connect();                 // open ep0 and write the descriptors
  void Disconnect();              // stop the endpoints, close ep0
  // Waits up to `limit` for the IN pieces to be taken, then drops the rest.
  void DrainIn(std::chrono::milliseconds limit);
  bool HandleEvents();
  void HandleSetup(const uint8_t setup[8]);
  void StartEndpoints();
  void StopEndpoints();
  void OutLoop(OutEndpoint& endpoint);
  void InLoop(InEndpoint& endpoint);
  // A streaming model queues its next piece when asked.
  void AskModelForIn(uint8_t address);
  // Joins the stream's queued pieces to `piece` for one write; false when
  // they were cleared meanwhile (nothing to write).
  bool JoinStreamPieces(InEndpoint& endpoint, std::vector<uint8_t>& piece, std::unique_lock<std::mutex>& lock);
  void TimerLoop();
  void Deliver(OutEndpoint& endpoint, std::vector<uint8_t> bytes);
  void HaltIn(uint8_t address);
  void Post(char command);
  std::string EndpointFileFor(uint8_t address, const std::vector<std::string>& taken);
  void Log(const std::string& text);
  void Trace(uint8_t endpoint, std::size_t length);
  // A line of the same three-field shape, for events ("back 0x00 0").
  void TraceText(const char* line);

  GadgetOptions options_;
  std::shared_ptr<sim::DeviceModel> model_;
  std::mutex modelMutex_;         // model calls are serialised, as on the bus
  std::FILE* trace_ = nullptr;
  int ep0_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> reenumerateDelayMs_{0};
  bool endpointsRunning_ = false;
  bool stalledOnce_ = false;
  bool lateAnswerSent_ = false;  // the response endpoint's thread only
  bool longerAnswerSent_ = false;  // the response endpoint's thread only
  uint32_t serialNumber_ = 1;
  std::string serialBase_;

  std::vector<std::unique_ptr<OutEndpoint>> outs_;
  std::vector<std::unique_ptr<InEndpoint>> ins_;

  // Model timers and the quiet-time ends of OUT transfers.
  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  std::multimap<uint64_t, uint32_t> timers_;  // due time -> cookie
  bool timerQuit_ = false;
  std::thread timerThread_;
  std::atomic<bool> attached_{false};
  const uint64_t startMs_;
};

}  // namespace korvane::gadget
