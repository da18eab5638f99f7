// SPDX-License-Identifier: MIT
#include "core/update_job.h"

namespace korvane {

// Holds an atomic job phase; Running and Released both count as held.
std::atomic<UpdatePhase> updateJobPhase{UpdatePhase::Idle};

bool UpdateJobHeld() { return updateJobPhase.load() != UpdatePhase::Idle; }

}  // namespace korvane
