// SPDX-License-Identifier: MIT
/* libkorvane.so on a machine without a supported device: loading it starts
 * nothing, and asking for a device finds none. Plain C, through the public
 * header only. */
#include <stdio.h>

#include "korvane.h"

int main(void) {
  DeviceListEntry record;
  const uint8_t ready = DeviceIsReady();
  if (ready != 0) {
    fprintf(stderr, "DeviceIsReady returned %u with no device attached\n", ready);
    return 1;
  }
  if (GetConnected(&record) != KORVANE_NO_DEVICE) {
    fprintf(stderr, "GetConnected found a device where there is none\n");
    return 1;
  }
  CloseDevice(0);
  return 0;
}
