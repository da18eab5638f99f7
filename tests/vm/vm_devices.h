// SPDX-License-Identifier: MIT
// The devices of the simulated bus that the end-to-end tests serve through
// the gadget, with the product ids their models carry.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::vm {

// The product id of the catalog device `name` (0 when the catalog has none).
uint16_t ProductIdOf(const std::string& name);
bool CatalogHas(const std::string& name);

}  // namespace korvane::vm
