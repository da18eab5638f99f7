// SPDX-License-Identifier: MIT
// The korvane command's whole run, from its arguments to its exit code.
#pragma once

namespace korvane::cli {

int Run(int argc, char** argv);

}  // namespace korvane::cli
