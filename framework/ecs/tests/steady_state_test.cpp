// A frame of command application in steady state (the same spawns, inserts,
// removals and despawns as the frames before it) allocates nothing: queues,
// columns, entity lists and removal buffers keep their storage.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "fw/ecs.hpp"

// Counts allocations made while `counting` is on (this test binary only).
namespace {
std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};
void count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
void* operator new(std::size_t n) {
  count();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a) {
  count();
  const auto align = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
  throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // the replaced operators above allocate with malloc
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct A {
  int v = 0;
};
struct B {
  float v = 0;
};
struct C {
  double v = 0;
};
struct D {
  int v = 0;
};

constexpr std::size_t BATCH = 500;

// One frame: spawn a batch with three components, insert a fourth, remove
// it, despawn the batch; each step applied as a sync point would.
void frame(fw::World& w, fw::CommandQueue& q, std::array<fw::Entity, BATCH>& batch) {
  {
    fw::Commands c(q, w.entities());
    for (std::size_t i = 0; i < BATCH; ++i) batch[i] = c.spawn(A{static_cast<int>(i)}, B{}, C{}).id();
  }
  w.apply_commands(q);
  {
    fw::Commands c(q, w.entities());
    for (fw::Entity e : batch) c.entity(e).insert(D{1});
  }
  w.apply_commands(q);
  {
    fw::Commands c(q, w.entities());
    for (fw::Entity e : batch) c.entity(e).remove<D>();
  }
  w.apply_commands(q);
  {
    fw::Commands c(q, w.entities());
    for (fw::Entity e : batch) c.entity(e).despawn();
  }
  w.apply_commands(q);
  w.clear_trackers();
}

TEST(SteadyState, command_application_allocates_nothing_once_warm) {
  fw::World w;
  fw::CommandQueue q;
  std::array<fw::Entity, BATCH> batch{};
  for (int warm = 0; warm < 3; ++warm) frame(w, q, batch);
  allocations = 0;
  counting = true;
  frame(w, q, batch);
  counting = false;
  EXPECT_EQ(allocations.load(), 0u);
  EXPECT_EQ(w.entities().len(), 0u);
}

}  // namespace
