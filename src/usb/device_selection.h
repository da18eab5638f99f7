// SPDX-License-Identifier: MIT
// Which present devices a scan may open: all of them, unless the caller
// named one (KorvaneSelectDevice).
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Sets the selection; empty admits every device.
void SelectDevice(std::string selector);
// Whether the selection admits the device of this instance id and path.
bool SelectionAdmits(std::string_view instanceId, std::string_view interfacePath);

}  // namespace korvane
