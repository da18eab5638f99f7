// SPDX-License-Identifier: MIT
// Counts every allocation of the program through operator new. Include it in
// exactly one source file of a test program: it replaces the global
// operator new and delete.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace korvane::testing {
inline std::atomic<long> allocations{0};
}  // namespace korvane::testing

// Not inlined: GCC 12 otherwise pairs an inlined new with the free below and
// reports a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++korvane::testing::allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
