#include "core/update_job.h"

namespace korvane {

bool UpdateJobHeld() { return updateJob.worker != kInvalidHandle; }

}  // namespace korvane
