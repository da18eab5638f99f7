// SPDX-License-Identifier: MIT
// The pipe ids the tests name, from the library's own header: a test that
// names the request pipe means the pipe the library writes its requests on
// (kRequestPipe 0x02, kResponsePipe 0x82, kSecondOutPipe 0x03, kDataPipe 0x83).
#pragma once

#include "core/device_table.h"

namespace korvane::testing {

using korvane::kDataPipe;
using korvane::kRequestPipe;
using korvane::kResponsePipe;
using korvane::kSecondOutPipe;

}  // namespace korvane::testing
