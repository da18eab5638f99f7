// SPDX-License-Identifier: MIT
#include "platform/win32/device_presence.h"

#include <new>

#include "platform/win32/device_dlls.h"

namespace korvane {

namespace {

constexpr ULONG kLongestObjectName = 256;

// The physical device object's name of the device node `instanceId` when
// that node is present and started: "" when the system gives no name;
// nothing when the node is not there. The hub names each physical device
// object it makes anew, so a device plugged in again has another name.
std::optional<std::string> PresentObjectName(const std::string& instanceId) {
  const DeviceDlls& dlls = LoadedDeviceDlls();
  if (!dlls.setupReady()) return std::nullopt;
  DEVINST node = 0;
  std::string id = instanceId;  // the call takes a writable pointer
  if (dlls.locateDevNode(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return std::nullopt;
  ULONG status = 0;
  ULONG problem = 0;
  if (dlls.getDevNodeStatus(&status, &problem, node, 0) != CR_SUCCESS || (status & DN_STARTED) == 0) {
    return std::nullopt;
  }
  char name[kLongestObjectName] = {};
  ULONG length = sizeof name;
  ULONG type = 0;
  if (dlls.getDevNodeProperty(node, CM_DRP_PHYSICAL_DEVICE_OBJECT_NAME, &type, name, &length, 0) != CR_SUCCESS ||
      type != REG_SZ) {
    return std::string();
  }
  name[kLongestObjectName - 1] = '\0';
  return std::string(name);
}

}  // namespace

class DevicePresence::Locked {
 public:
  explicit Locked(SRWLOCK* lock) : lock_(lock) { ::AcquireSRWLockExclusive(lock_); }
  ~Locked() { ::ReleaseSRWLockExclusive(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SRWLOCK* lock_;
};

// Without memory for the records a handle's node stays unknown, which
// leaves the readiness check as it was without this record.
void DevicePresence::Listed(const std::vector<PresentDevice>& devices) {
  const Locked locked(&lock_);
  try {
    instanceIds_.clear();
    for (const PresentDevice& device : devices) instanceIds_[device.interfacePath] = device.instanceId;
  } catch (const std::bad_alloc&) {
    instanceIds_.clear();
  }
}

std::optional<DevicePresence::Node> DevicePresence::NodeAt(const char* path) {
  std::string instanceId;
  try {
    const Locked locked(&lock_);
    auto listed = instanceIds_.find(path);
    if (listed == instanceIds_.end()) return std::nullopt;
    instanceId = listed->second;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  try {
    std::optional<std::string> name = PresentObjectName(instanceId);
    return Node{std::move(instanceId), name.value_or("")};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void DevicePresence::Opened(FileHandle file, const Node& node) {
  const Locked locked(&lock_);
  try {
    byFile_[static_cast<std::intptr_t>(file)] = node;
  } catch (const std::bad_alloc&) {
  }
}

void DevicePresence::Closed(FileHandle file) {
  const Locked locked(&lock_);
  byFile_.erase(static_cast<std::intptr_t>(file));
}

void DevicePresence::Initialized(FileHandle file, UsbHandle usb) {
  const Locked locked(&lock_);
  auto node = byFile_.find(static_cast<std::intptr_t>(file));
  if (node == byFile_.end()) return;
  try {
    byUsb_[static_cast<std::intptr_t>(usb)] = node->second;
  } catch (const std::bad_alloc&) {
  }
}

void DevicePresence::Freed(UsbHandle usb) {
  const Locked locked(&lock_);
  byUsb_.erase(static_cast<std::intptr_t>(usb));
}

bool DevicePresence::StillPresent(UsbHandle usb) {
  Node opened;
  try {
    const Locked locked(&lock_);
    auto node = byUsb_.find(static_cast<std::intptr_t>(usb));
    if (node == byUsb_.end()) return true;
    opened = node->second;
  } catch (const std::bad_alloc&) {
    return true;
  }
  try {
    const std::optional<std::string> name = PresentObjectName(opened.instanceId);
    if (!name) return false;
    return name->empty() || opened.objectName.empty() || *name == opened.objectName;
  } catch (const std::bad_alloc&) {
    return true;
  }
}

}  // namespace korvane
