// SPDX-License-Identifier: MIT
// Layouts of the records the caller sees, fixed on every platform.
#include <cstddef>

#include "korvane.h"

// Stops the build when a record's size or a field's offset moves, as padding added by a compiler
// would do. The identity, for one, starts at the odd offset 5 and takes the remaining 10 bytes.
static_assert(sizeof(DeviceListEntry) == 15);
static_assert(offsetof(DeviceListEntry, deviceType) == 0);
static_assert(offsetof(DeviceListEntry, id) == 1);
static_assert(offsetof(DeviceListEntry, identity) == 5);

// One count byte and ten entries of 15 bytes.
static_assert(sizeof(DeviceList) == 151);
static_assert(offsetof(DeviceList, count) == 0);
static_assert(offsetof(DeviceList, entries) == 1);

static_assert(sizeof(CanMessage) == 79);
static_assert(offsetof(CanMessage, selector) == 0);
static_assert(offsetof(CanMessage, attributes) == 1);
static_assert(offsetof(CanMessage, length) == 2);
static_assert(offsetof(CanMessage, identifier) == 3);
static_assert(offsetof(CanMessage, time) == 7);
static_assert(offsetof(CanMessage, waitTime) == 11);
static_assert(offsetof(CanMessage, data) == 15);
