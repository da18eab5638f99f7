// SPDX-License-Identifier: MIT
// Tests against the simulated gateway, opened into slot 0.
#pragma once

#include <memory>

#include "support/library_access.h"
#include "support/sim_fixture.h"
#include "zent_gateway.h"

namespace korvane::testing {

inline constexpr uint16_t kType3ProductId = 0x07C2;
inline constexpr uint16_t kType5ProductId = 0x0F14;

class ZentGatewayFixture : public SimFixture {
 protected:
  using Variant = sim::ZentGateway::Variant;

  std::shared_ptr<sim::ZentGateway> OpenGateway(Variant variant = Variant::Gateway,
                                                uint16_t productId = kGatewayProductId) {
    auto model = std::make_shared<sim::ZentGateway>(variant);
    Attach(productId, model);
    OpenSlot0();
    return model;
  }

  // The read lengths the library asked the response endpoint for.
  std::vector<uint32_t> ResponseReads() {
    std::vector<uint32_t> lengths;
    for (const auto& record : bus.Records()) {
      if (record.kind == sim::RecordKind::Read && record.endpoint == 0x82) lengths.push_back(record.requested);
    }
    return lengths;
  }
};

}  // namespace korvane::testing
