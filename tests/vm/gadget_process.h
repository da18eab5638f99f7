// SPDX-License-Identifier: MIT
// The device that the end-to-end tests serve: inside the virtual machine the
// gadget program as a child process (gadget_process.cpp), in the fast suite
// a device of umockdev's usbfs emulation (tests/umockdev). Started with a
// model and options, stopped (which unplugs the device), and waited for
// until the host has enumerated it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane::vm {

// "high" or "full": the speed of the dummy host controller of this boot.
std::string LinkSpeed();
bool HighSpeedLink();

class GadgetProcess {
 public:
  GadgetProcess();
  ~GadgetProcess();
  GadgetProcess(const GadgetProcess&) = delete;
  GadgetProcess& operator=(const GadgetProcess&) = delete;

  // Starts korvane-gadget with `model` at the link speed and `extra`
  // arguments, and waits until a configured device with `productId` is in
  // sysfs and its device node exists. False on time-out or exit.
  bool Start(const std::string& model, uint16_t productId, const std::vector<std::string>& extra = {});
  // SIGTERM (the gadget closes ep0: the host sees an unplug), then waits
  // for the process and for the device to leave sysfs.
  bool Stop();
  bool Running() const;

 private:
  struct Served;
  std::unique_ptr<Served> served_;
};

// The lengths of the OUT transfers on `endpoint` that the gadget handed to
// its model, from its --trace file.
std::vector<std::size_t> TracedOutLengths(const std::string& path, uint8_t endpoint);

// Whether a configured device 16D0:productId is present in sysfs.
bool DevicePresent(uint16_t productId);
// Waits until DevicePresent(productId) equals `present`, at most `timeoutMs`.
bool WaitForDevice(uint16_t productId, bool present, uint32_t timeoutMs);

}  // namespace korvane::vm
