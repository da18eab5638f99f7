// What the process holds open, as the system counts it: kernel handles
// (files, events, threads, ...) and running threads.
#pragma once

namespace korvane::windows {

int ProcessHandleCount();
int ProcessThreadCount();

}  // namespace korvane::windows
