// Which condition of the transfers a Windows error number stands for.
#pragma once

#include <windows.h>

#include "usb/platform.h"

namespace korvane {

IoError IoErrorOf(DWORD error);

}  // namespace korvane
