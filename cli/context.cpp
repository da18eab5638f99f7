#include "context.h"

namespace korvane::cli {

bool Context::Connect() {
  if (api.DeviceIsReady() != 0) return true;
  Failure("no device", KORVANE_NO_DEVICE, json);
  return false;
}

int Context::Check(const std::string& what, StatusCode status) const {
  return status == KORVANE_SUCCESS ? 0 : Failure(what, status, json);
}

}  // namespace korvane::cli
