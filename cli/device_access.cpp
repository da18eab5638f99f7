// SPDX-License-Identifier: MIT
#include "device_access.h"

#include <cstdio>

#include "device_family.h"
#include "korvane.h"

namespace korvane::cli {

namespace {

// Finds the supported devices that are attached but refuse to open, and words the reason for the
// user. FindRefusedDevices hands the system's device list and open test to RefusedAmong, which
// depends on nothing but those two arguments and the product table. RefusalReason then joins the
// entries into one line of text.
constexpr uint16_t kVendorId = 0x16D0;

struct SupportedProduct {
  uint16_t productId;
  uint8_t deviceType;
};

// The products the library opens (its discovery table).
constexpr SupportedProduct kSupportedProducts[] = {
    {0x0D97, KORVANE_DEVICE_GATEWAY},
    {0x0D7C, KORVANE_DEVICE_TYPE2},
    {0x07C2, KORVANE_DEVICE_TYPE3},
    {0x0F14, KORVANE_DEVICE_TYPE5},
};

std::string UsbId(const AttachedDevice& device) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", device.vendorId, device.productId);
  return text;
}

}  // namespace

std::vector<RefusedDevice> RefusedAmong(const std::vector<AttachedDevice>& attached, const OpenProbe& probe) {
  std::vector<RefusedDevice> refused;
  for (const AttachedDevice& device : attached) {
    if (device.vendorId != kVendorId) continue;
    for (const SupportedProduct& product : kSupportedProducts) {
      if (product.productId != device.productId) continue;
      // The product ids in the table differ, so a device is probed at most once. An open that
      // succeeds, or fails for a reason other than a refusal, gives no value and adds no entry.
      if (std::optional<Refusal> refusal = probe(device.node)) refused.push_back({device, KindOf(product.deviceType), *refusal});
    }
  }
  return refused;
}

std::vector<RefusedDevice> FindRefusedDevices() { return RefusedAmong(AttachedDevices(), ProbeOpen); }

std::string RefusalReason(const std::vector<RefusedDevice>& refused) {
  std::string text;
  for (const RefusedDevice& entry : refused) {
    if (!text.empty()) text += "; ";
    text += "the " + entry.kind + " at " + entry.device.location + " (USB ID " + UsbId(entry.device) + ", " +
            entry.device.node + ") is attached, but ";
    // InUse names both causes because the Windows probe returns it for any access-denied error.
    text += entry.refusal == Refusal::InUse ? "it is in use by another program, or access to it was denied"
                                            : "access to it was denied";
  }
  return text;
}

}  // namespace korvane::cli
