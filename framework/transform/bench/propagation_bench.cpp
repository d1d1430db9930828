/*
 * Times transform propagation over one fixed hierarchy, first with nothing changed between runs
 * and then with every root moved before each run. Both benchmarks build their own Scene outside
 * the timed loop.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "fw/ecs.hpp"
#include "fw/transform.hpp"

namespace {

// 100k entities in a 3-level hierarchy: 1,000 roots, each with 9 children,
// each of those with 10 leaves (1,000 + 9,000 + 90,000).
struct Scene {
  fw::World world;
  fw::Schedule schedule{fw::label<fw::PostUpdate>()};
  std::vector<fw::Entity> roots;
  Scene() {
    schedule.add_systems(fw::transform_propagation_systems());
    for (int r = 0; r < 1000; ++r) {
      const fw::Entity root = world.spawn(fw::Transform::from_xyz(float(r), 0, 0)).id();
      roots.push_back(root);
      for (int m = 0; m < 9; ++m) {
        const fw::Entity mid = world.spawn(fw::Transform::from_xyz(0, float(m), 0), fw::ChildOf{root}).id();
        for (int l = 0; l < 10; ++l) world.spawn(fw::Transform::from_xyz(0, 0, float(l)), fw::ChildOf{mid});
      }
    }
    // Propagates once during set-up, so the cost of the first run on new entities stays out of the
    // measurements.
    schedule.run(world);
  }
};

void BM_PropagateStatic(benchmark::State& state) {
  Scene s;
  for (auto _ : state) s.schedule.run(s.world);
  // 100000 is the entity count of Scene and has to follow its loops.
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PropagateStatic)->Unit(benchmark::kMicrosecond);

void BM_PropagateAllDirty(benchmark::State& state) {
  Scene s;
  float x = 0;
  for (auto _ : state) {
    x += 1.0f;
    // Only the 1,000 roots are written, yet each descendant's world placement depends on its root.
    // These writes are part of the measured time.
    for (fw::Entity r : s.roots) s.world.get_mut<fw::Transform>(r)->write().translation.y = x;
    s.schedule.run(s.world);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PropagateAllDirty)->Unit(benchmark::kMicrosecond);

}  // namespace
