// SPDX-License-Identifier: MIT
/* A program built against the installed library: finds the device and
 * prints what the library reports. */
#include <stdio.h>

#include <korvane.h>

int main(void) {
  DeviceListEntry record;
  StatusCode status = GetConnected(&record);
  printf("GetConnected: %u (%s)\n", (unsigned)status, korvane_status_text(status));
  return status == KORVANE_SUCCESS && record.deviceType != 0 ? 0 : 1;
}
