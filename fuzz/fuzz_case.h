// SPDX-License-Identifier: MIT
// One fuzz case: which export, on which device, with which device answers.
// Input layout: byte 0 picks the export (an index into the fault matrix's
// export table, modulo its size); byte 1 the device: bits 0-1 its product
// (0 the export's own family, 1 the gateway 0x0D97, 2 the gateway type
// 0x0F14, 3 the logger 0x0D7C), bit 2 a full-speed link; the rest is the
// answer script (see scripted_answers.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "faults/fault_matrix.h"
#include "sim_platform.h"

namespace korvane::fuzz {

inline constexpr std::size_t kHeaderSize = 2;

uint16_t ProductFor(const faults::ExportRow& row, uint8_t deviceByte);

// Runs `row` once on a fresh bus with `attached` on it (opened unless the
// row opens it itself): the row's preparation, then its call. `models` are
// what the preparation sets up device state in: the attached model's own,
// or stand-ins that no bus sees. Returns false when the call left a
// transfer, an event or a device handle behind, or waited on a transfer
// that could never end. `outcome`, when given, receives what the call gave.
bool RunExport(const faults::ExportRow& row, uint8_t deviceByte, std::shared_ptr<sim::DeviceModel> attached,
               faults::Models models, const std::filesystem::path& folder, sim::SimPlatform& bus,
               faults::Outcome* outcome = nullptr);

}  // namespace korvane::fuzz
