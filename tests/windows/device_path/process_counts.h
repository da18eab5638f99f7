// What the process holds open, as the system counts it: kernel handles
// (files, events, threads, ...) and running threads.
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
int ProcessThreadCount();

}  // namespace korvane::windows
