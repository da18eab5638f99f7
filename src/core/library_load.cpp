// SPDX-License-Identifier: MIT
// The library state is reset to its load state when the library is loaded.
// On Windows DllMain does it (in the win32 backend); elsewhere a load-time
// initialiser. The storage is zero until then, so the reset releases
// nothing and makes no platform call.
#include "core/library_state.h"

#ifndef _WIN32
namespace korvane {
namespace {
[[gnu::constructor]] void ResetLibraryAtLoad() { Library().ResetToLoadState(); }
}  // namespace
}  // namespace korvane
#endif
