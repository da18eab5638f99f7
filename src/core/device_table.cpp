// SPDX-License-Identifier: MIT
#include "core/device_table.h"

#include <cstring>

namespace korvane {

// Clears only half of each area; bytes from 16,384 on keep their old contents.
void ClearExchangeAreas(ExchangeBuffer& buffer) {
  std::memset(buffer.request, 0, kExchangeAreaSize / 2);
  std::memset(buffer.response, 0, kExchangeAreaSize / 2);
}

}  // namespace korvane
