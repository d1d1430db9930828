// The physics plugin's per-frame upkeep with 10,000 registered static
// bodies and nothing changing, against a plain loop over the same
// components. One frame is one app update with one fixed step; the plain
// loop reads each body's transform, kind and shape, which is the least a
// frame that looks at every body must do.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "fw/app/app.hpp"
#include "fw/ecs/query.hpp"
#include "fw/time/time_plugin.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/engine/physics/physics_components.hpp"
#include "kelvo/engine/physics/physics_plugin.hpp"

namespace kelvo::engine {
namespace {

constexpr int BODIES = 10'000;
constexpr std::int64_t FIXED_STEP_NS = 15'625'000;  // 64 Hz: one fixed step per frame

void spawn_static_grid(fw::World& w) {
  for (int i = 0; i < BODIES; ++i) {
    const float x = static_cast<float>(i % 100) * 3.0f, z = static_cast<float>(i / 100) * 3.0f;
    w.spawn(fw::Transform::from_xyz(x, 0.5f, z), PhysicsBody{PhysicsBody::Static},
            CollisionShape::cuboid({1.0f, 0.5f, 1.0f}));
  }
}

void BM_PluginUpkeep10kStaticBodies(benchmark::State& state) {
  fw::App app;
  app.add_plugins(fw::TimePlugin{});
  app.insert_resource(
      fw::TimeUpdateStrategy{fw::TimeUpdateStrategy::ManualDuration{fw::Duration::from_nanos(FIXED_STEP_NS)}});
  app.add_plugins(DrovanPhysicsPlugin{});
  spawn_static_grid(app.world());
  // Registration, the tree build and the first optimisation passes.
  for (int i = 0; i < 8; ++i) app.update();
  for (auto _ : state) app.update();
  state.SetItemsProcessed(state.iterations() * BODIES);
}
BENCHMARK(BM_PluginUpkeep10kStaticBodies);

void BM_PlainLoop10kStaticBodies(benchmark::State& state) {
  fw::World w;
  spawn_static_grid(w);
  auto query_state = w.query<std::tuple<const fw::Transform&, const PhysicsBody&, const CollisionShape&>>();
  for (auto _ : state) {
    float sum = 0.0f;
    fw::Query<std::tuple<const fw::Transform&, const PhysicsBody&, const CollisionShape&>> q(w, query_state, {},
                                                                                              w.change_tick());
    for (auto [t, body, shape] : q) sum += t.translation.x + static_cast<float>(body.kind) + shape.v[0];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * BODIES);
}
BENCHMARK(BM_PlainLoop10kStaticBodies);

}  // namespace
}  // namespace kelvo::engine
