// SPDX-License-Identifier: MIT
// The device table is reset when the library is loaded. On Windows DllMain
// does it (in the win32 backend); elsewhere a load-time initialiser. The
// storage is zero until then, so the reset releases nothing and makes no
// platform call.
#include "core/device_table.h"

#ifndef _WIN32
namespace korvane {
namespace {
[[gnu::constructor]] void ResetDeviceTableAtLoad() { ResetDeviceTable(); }
}  // namespace
}  // namespace korvane
#endif
