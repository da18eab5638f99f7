// SPDX-License-Identifier: MIT
// korvane: a technician's command over the library's exported functions.
#include "run.h"

int main(int argc, char** argv) { return korvane::cli::Run(argc, argv); }
