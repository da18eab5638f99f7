// SPDX-License-Identifier: MIT
// Names for the rows of parameterised test tables: GoogleTest names each
// case by its row's `name`, and prints a row as that name in its messages
// (instead of a dump of the row's bytes).
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace korvane::testing {

struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

}  // namespace korvane::testing

// Placed in the namespace of a row type that has a `name` member.
#define KORVANE_PRINT_ROW_AS_NAME(Row) \
  [[maybe_unused]] void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
