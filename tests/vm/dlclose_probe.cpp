// SPDX-License-Identifier: MIT
// A host program that loads the library at run time, starts a gateway
// firmware update, and unloads the library with dlclose while the worker
// waits for the device to restart; then it goes on running for a while.
// The worker must neither run in unmapped code nor lose its device. Prints
// "survived" before it returns.
//
// usage: korvane-dlclose-probe LIBRARY IMAGE LOG
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace {

std::atomic<int> lastProgress{-1};

void OnProgress(int32_t percent) { lastProgress = percent; }

template <class Function>
Function Find(void* library, const char* name) {
  return reinterpret_cast<Function>(dlsym(library, name));
}

bool WaitFor(bool (*done)(void*), void* argument, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done(argument)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  using ReadyFunction = uint8_t (*)();
  using CallbackFunction = void (*)(void (*)(int32_t));
  using UpdateFunction = uint8_t (*)(const char*, const char*);
  auto ready = Find<ReadyFunction>(library, "DeviceIsReady");
  auto registerCallback = Find<CallbackFunction>(library, "ReflashStatusCallBack");
  auto update = Find<UpdateFunction>(library, "UpdateFirmware");
  if (ready == nullptr || registerCallback == nullptr || update == nullptr) return 4;
  if (!WaitFor([](void* f) { return reinterpret_cast<ReadyFunction>(f)() == 4; }, reinterpret_cast<void*>(ready), 10)) {
    return 5;
  }
  registerCallback(OnProgress);
  if (update(argv[2], argv[3]) != 0) return 6;
  // The whole image accepted: the worker now waits for the device to restart.
  if (!WaitFor([](void*) { return lastProgress.load() == 100; }, nullptr, 60)) {
    std::printf("progress stopped at %d\n", lastProgress.load());
    return 7;
  }
  dlclose(library);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf("survived\n");
  std::fflush(stdout);
  return 0;
}
