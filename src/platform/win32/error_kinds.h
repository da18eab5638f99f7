// SPDX-License-Identifier: MIT
// Which condition of the transfers a Windows error number stands for.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace korvane {

IoError IoErrorOf(uint32_t error);

}  // namespace korvane
