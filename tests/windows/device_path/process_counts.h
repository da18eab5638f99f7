// SPDX-License-Identifier: MIT
// What the process holds open, as the system counts it: kernel handles
// (files, events, threads, ...) and the threads that run korvane.dll's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::windows {

struct ProcessHandle {
  uint32_t value;
  uint8_t objectType;  // the system's number for the kind of object
};

std::vector<ProcessHandle> ProcessHandles();
int ProcessHandleCount();
// The kind of object a handle of this process is: Event, File, Thread, ...
std::string HandleTypeName(uint32_t value);
// The running threads that were started at a routine of korvane.dll (its
// update worker); other threads of the process (GoogleTest's own watcher,
// the doubles' bus, a test's helpers) are not counted.
int LibraryThreadCount();

}  // namespace korvane::windows
