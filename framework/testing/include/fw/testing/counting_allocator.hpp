#pragma once
// Counts every heap allocation of the process, so a benchmark can read the
// count around the code it holds to "no allocation in a steady state".
//
// It replaces the global allocation functions: include it in exactly one
// source file of an executable.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace fw::testing {
inline std::atomic<std::uint64_t> allocation_count{0};
}  // namespace fw::testing

void* operator new(std::size_t n) {
  fw::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
