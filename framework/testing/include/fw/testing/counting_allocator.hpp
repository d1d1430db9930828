#pragma once
// Counts every heap allocation of the process, so a benchmark can read the
// count around the code it holds to "no allocation in a steady state".
//
// It replaces the global allocation functions: include it in exactly one
// source file of an executable. Under ThreadSanitizer, whose runtime owns
// those functions (a second definition does not link), it counts through
// the runtime's allocation hook instead; that hook also sees the bare
// mallocs of C code, which the replaced functions do not.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FW_COUNTING_ALLOCATOR_HOOKED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define FW_COUNTING_ALLOCATOR_HOOKED 1
#endif

namespace fw::testing {
inline std::atomic<std::uint64_t> allocation_count{0};
// The calling thread's own allocations: a check of single-threaded work reads
// this one, so worker threads that happen to start or allocate meanwhile
// (a pool created by the test's executor setting) do not count against it.
inline thread_local std::uint64_t thread_allocation_count = 0;
}  // namespace fw::testing

#ifdef FW_COUNTING_ALLOCATOR_HOOKED

#include <sanitizer/allocator_interface.h>

namespace fw::testing::detail {
inline void count_allocation(const volatile void*, std::size_t) {
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  ++thread_allocation_count;
}
inline void ignore_release(const volatile void*) {}
// Installed while the executable's statics start, before any test runs.
inline const int allocation_hook_installed =
    __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_release);
}  // namespace fw::testing::detail

#else

// The pairs match: every replaced operator new takes its memory from
// malloc or aligned_alloc and every replaced operator delete gives it back
// with free. The allocating forms stay out of line too: where GCC inlined
// one into a caller it saw malloc's pointer reach operator delete and
// reported a mismatch (-Wmismatched-new-delete) that is not there.
[[gnu::noinline]] void* operator new(std::size_t n) {
  fw::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
  ++fw::testing::thread_allocation_count;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Every release calls the one its allocation pairs with, as the library's
// own versions do, down to the two forms that free. Those stay out of line:
// the compiler pairs operator new with operator delete, and where it inlined
// one into a new-expression's clean-up (a throwing constructor) it would see
// a bare free of an operator new pointer.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }
// Over-aligned types (ECS columns allocate with their type's alignment).
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a) {
  fw::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
  ++fw::testing::thread_allocation_count;
  const auto align = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept { operator delete(p, a); }
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept { operator delete[](p, a); }
// The non-throwing forms (temporary buffers of std::stable_sort use them):
// without these the library's own versions would pair with the frees above.
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  fw::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
  ++fw::testing::thread_allocation_count;
  return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete[](p); }
[[gnu::noinline]] void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  fw::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
  ++fw::testing::thread_allocation_count;
  const auto align = static_cast<std::size_t>(a);
  return std::aligned_alloc(align, (n + align - 1) / align * align);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  return operator new(n, a, t);
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept { operator delete(p, a); }
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept { operator delete[](p, a); }

#endif  // FW_COUNTING_ALLOCATOR_HOOKED
