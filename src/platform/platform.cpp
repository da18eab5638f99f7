// SPDX-License-Identifier: MIT
#include "platform/platform.h"

#include <atomic>

namespace korvane {

namespace {
// Holds the installed platform without owning it. The release store pairs with the acquire load,
// so readers see what was written before installation.
std::atomic<Platform*> installedPlatform{nullptr};
}

Platform& CurrentPlatform() {
  Platform* platform = installedPlatform.load(std::memory_order_acquire);
  return platform != nullptr ? *platform : DefaultPlatform();
}

void InstallPlatform(Platform* platform) {
  installedPlatform.store(platform, std::memory_order_release);
}

}  // namespace korvane
