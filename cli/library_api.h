// SPDX-License-Identifier: MIT
// The exported functions of a korvane library loaded at run time, so one
// command serves both the USB library and the simulated one.
#pragma once

#include <string>

#include "korvane.h"

namespace korvane::cli {

struct LibraryApi {
#define KORVANE_FUNCTION(name) decltype(&::name) name = nullptr;
#include "api_functions.h"
#undef KORVANE_FUNCTION
};

// Loads the library: `simulatedDevices` empty means the USB library,
// otherwise the simulated one with those devices (KORVANE_SIM). The library
// is looked for in KORVANE_LIBRARY, beside the executable, in ../lib, then on
// the system's library path. On failure returns false with `error` set.
bool LoadLibraryApi(const std::string& simulatedDevices, bool simulated, LibraryApi* api,
                    std::string* error);

}  // namespace korvane::cli
