// A frame of command application in steady state (the same spawns, inserts,
// removals and despawns as the frames before it) allocates nothing: queues,
// columns, entity lists and removal buffers keep their storage.

#include <gtest/gtest.h>

#include <array>

#include "fw/ecs.hpp"
#include "fw/testing/counting_allocator.hpp"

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
struct Tag {};

constexpr std::size_t BATCH = 500;

// One frame: spawn a batch with three components, insert a fourth (with a
// marker given and taken back in the same run), remove it, despawn the
// batch; each step applied as a sync point would.
void frame(fw::World& w, fw::CommandQueue& q, std::array<fw::Entity, BATCH>& batch) {
  {
    fw::Commands c(q, w.entities());
    for (std::size_t i = 0; i < BATCH; ++i) batch[i] = c.spawn(A{static_cast<int>(i)}, B{}, C{}).id();
  }
  w.apply_commands(q);
  {
    fw::Commands c(q, w.entities());
    // A run for each entity: one move, through a table it never enters.
    for (fw::Entity e : batch) c.entity(e).insert(D{1}).insert(Tag{}).remove<Tag>();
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
  // Command application runs on this thread; other threads of the process
  // (an executor's pool) may allocate meanwhile and are not counted.
  const std::uint64_t before = fw::testing::thread_allocation_count;
  frame(w, q, batch);
  EXPECT_EQ(fw::testing::thread_allocation_count - before, 0u);
  EXPECT_EQ(w.entities().len(), 0u);
}

}  // namespace

