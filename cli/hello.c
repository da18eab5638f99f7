/* Finds the simulated device, opens it and prints what the library reports. */
#include <stdio.h>

#include "korvane.h"

/* Walks the library's calls in order: the readiness count, the connection, the record's fields,
   the close. A failed connection prints its status in words and ends the program with exit status
   1. */
int main(void) {
  uint8_t endpoints = DeviceIsReady();
  printf("DeviceIsReady: %u endpoint(s)\n", (unsigned)endpoints);
  DeviceListEntry record;
  StatusCode status = GetConnected(&record);
  if (status != KORVANE_SUCCESS) {
    printf("GetConnected: %u (%s)\n", (unsigned)status, korvane_status_text(status));
    return 1;
  }
  printf("GetConnected: 0 (%s): device type %u, handle %u, identity", korvane_status_text(status),
         (unsigned)record.deviceType, (unsigned)record.id);
  for (int i = 0; i < 10; ++i) printf(" %02X", record.identity[i]);
  printf("\n");
  CloseDevice(0);
  return 0;
}
