#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "allocation_counter.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/geometry/broad_phase_bvh.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/queries/query_pipeline.hpp"

// Counts the process's heap allocations (this file is the one that
// includes it); soft_bench reads the count through allocation_counter.hpp.
#include "fw/testing/counting_allocator.hpp"

std::uint64_t kelvo::physics::bench::allocation_count() {
  return fw::testing::allocation_count.load(std::memory_order_relaxed);
}

namespace kelvo::physics {
namespace {

constexpr std::size_t COLLIDERS = 10000;
constexpr std::size_t MOVING = 1000;
constexpr float WORLD = 120.f;  // metres per side

// 10,000 boxes of 0.4–1.4 m in a 120 m cube; the first 1,000 move with
// each velocity component up to `max_speed` m/s (bouncing off the walls)
// and are written every update, the rest stay still, as parked cars and
// props do around a few moving ones. At 1 m/s a mover leaves its loose
// leaf every few updates; at 3 m/s most movers leave it every update.
struct MovingWorld {
  IntegrationParameters params;
  RigidBodySet bodies;
  ColliderSet colliders;
  std::vector<ColliderHandle> handles;
  std::vector<Vec3> center, vel, half;
  std::vector<BroadPhasePairEvent> events;

  explicit MovingWorld(float max_speed = 3.f) {
    events.reserve(4096);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> pos(0.f, WORLD), v(-max_speed, max_speed), h(0.2f, 0.7f);
    for (std::size_t i = 0; i < COLLIDERS; ++i) {
      ColliderBuilder b;
      half.push_back({h(rng), h(rng), h(rng)});
      b.shape = geometry::make_cuboid(half.back());
      center.push_back({pos(rng), pos(rng), pos(rng)});
      vel.push_back(i < MOVING ? Vec3{v(rng), v(rng), v(rng)} : Vec3{});
      b.position = Isometry::from_translation(center.back());
      Collider c = b.build().value();
      c.active_collision_types = 0xffff;
      handles.push_back(colliders.insert(std::move(c)));
    }
  }
  void move_all() {
    const float dt = params.dt;
    for (std::size_t i = 0; i < MOVING; ++i) {
      Vec3& c = center[i];
      c += vel[i] * dt;
      for (int a = 0; a < 3; ++a)
        if (c[a] < 0.f || c[a] > WORLD) vel[i][a] = -vel[i][a];
      colliders.get_mut(handles[i])->set_position(Isometry::from_translation(c));
    }
  }
  void clear_changes() {
    for (const ColliderHandle h : colliders.modified().handles()) colliders.get_mut_internal(h)->changes = 0;
    colliders.modified_mut().clear();
  }
  void update(BroadPhaseBvh& bp) {
    events.clear();
    bp.update(params, colliders, bodies, colliders.modified().handles(), {}, events);
    if (bp.optimisation_pending()) {
      // What the step does with a deferred optimisation: outside the update.
      geometry::Bvh t = bp.take_tree_for_optimisation();
      t.optimize_incremental();
      t.refit();
      bp.install_tree(std::move(t));
    }
    clear_changes();
  }
};

void run_broad_phase_updates(benchmark::State& state, BroadPhaseOptions options) {
  MovingWorld w(static_cast<float>(state.range(0)));
  BroadPhaseBvh bp(options);
  w.update(bp);  // first update inserts every leaf
  for (int i = 0; i < 300; ++i) {  // warm-up: scratch lists and the pair map reach their size
    w.move_all();
    w.update(bp);
  }
  std::uint64_t allocations = 0;
  std::size_t events = 0;
  double optimisation_s = 0.0;
  std::size_t changed = 0;
  for (auto _ : state) {
    w.move_all();
    w.events.clear();
    const std::uint64_t before = fw::testing::allocation_count.load(std::memory_order_relaxed);
    const auto t0 = std::chrono::steady_clock::now();
    bp.update(w.params, w.colliders, w.bodies, w.colliders.modified().handles(), {}, w.events);
    const auto t1 = std::chrono::steady_clock::now();
    allocations += fw::testing::allocation_count.load(std::memory_order_relaxed) - before;
    events += w.events.size();
    changed += bp.last_changed_leaf_count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (bp.optimisation_pending()) {
      // The deferred optimisation, timed apart: the step runs it on the
      // parked tree outside the update.
      const auto o0 = std::chrono::steady_clock::now();
      geometry::Bvh t = bp.take_tree_for_optimisation();
      t.optimize_incremental();
      t.refit();
      bp.install_tree(std::move(t));
      optimisation_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - o0).count();
    }
    w.clear_changes();
  }
  state.counters["optimisation_us_per_update"] = optimisation_s * 1e6 / static_cast<double>(state.iterations());
  state.counters["allocations_after_warmup"] = static_cast<double>(allocations);
  state.counters["events_per_update"] = static_cast<double>(events) / static_cast<double>(state.iterations());
  state.counters["pairs"] = static_cast<double>(bp.pairs().size());
  state.counters["changed_leaves_per_update"] = static_cast<double>(changed) / static_cast<double>(state.iterations());
  if (allocations != 0) state.SkipWithError("the broad-phase update allocated after warm-up");
}
void BM_BroadPhaseUpdate(benchmark::State& state) { run_broad_phase_updates(state, {}); }
BENCHMARK(BM_BroadPhaseUpdate)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Every changed leaf walking the tree: what the guard boxes save, or cost
// where colliders move far every update.
void BM_BroadPhaseUpdateWalking(benchmark::State& state) {
  run_broad_phase_updates(state, BroadPhaseOptions{.guards_disabled = true});
}
BENCHMARK(BM_BroadPhaseUpdateWalking)->Arg(1)->Arg(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Reference in the same run: a full sort-and-sweep along x over every box
// each update (no persistent structure), producing the complete overlap
// list the broad phase maintains incrementally.
void BM_SortAndSweepReference(benchmark::State& state) {
  MovingWorld w;
  struct Entry {
    float min_x;
    std::uint32_t i;
  };
  std::vector<Entry> order(COLLIDERS);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<Aabb> boxes(COLLIDERS);
  const float margin = w.params.broad_phase_leaf_margin() + 0.5f * w.params.prediction_distance();
  for (auto _ : state) {
    state.PauseTiming();
    w.move_all();
    w.clear_changes();
    state.ResumeTiming();
    for (std::uint32_t i = 0; i < COLLIDERS; ++i) {
      boxes[i] = Aabb::from_half_extents(w.center[i], w.half[i]).loosened(margin);
      order[i] = {boxes[i].mins.x, i};
    }
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.min_x < b.min_x; });
    pairs.clear();
    for (std::size_t a = 0; a < order.size(); ++a) {
      const Aabb& ba = boxes[order[a].i];
      for (std::size_t b = a + 1; b < order.size() && order[b].min_x <= ba.maxs.x; ++b)
        if (ba.intersects(boxes[order[b].i])) pairs.emplace_back(order[a].i, order[b].i);
    }
    benchmark::DoNotOptimize(pairs.data());
  }
  state.counters["pairs"] = static_cast<double>(pairs.size());
}
BENCHMARK(BM_SortAndSweepReference)->Unit(benchmark::kMicrosecond);

// 10,000 colliders (boxes, balls, capsules) of 0.4–3 m in a 200 m cube
// and random rays of up to 150 m.
struct RayWorld {
  IntegrationParameters params;
  RigidBodySet bodies;
  ColliderSet colliders;
  BroadPhaseBvh bp;
  geometry::QueryDispatcher dispatcher;
  std::vector<Ray> rays;

  RayWorld() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pos(0.f, 200.f), s(0.2f, 1.5f), u(-1.f, 1.f), pick(0.f, 1.f);
    for (std::size_t i = 0; i < COLLIDERS; ++i) {
      ColliderBuilder b;
      const float r = pick(rng);
      b.shape = r < 0.5f ? geometry::make_cuboid({s(rng), s(rng), s(rng)})
                : r < 0.8f ? geometry::make_ball(s(rng))
                           : geometry::make_capsule_y(s(rng), s(rng) * 0.5f);
      b.position = Isometry{geometry::normalize(Quat{u(rng), u(rng), u(rng), 1.f}), {pos(rng), pos(rng), pos(rng)}};
      colliders.insert(b.build().value());
    }
    std::vector<BroadPhasePairEvent> events;
    bp.update(params, colliders, bodies, colliders.modified().handles(), {}, events);
    for (int i = 0; i < 4096; ++i)
      rays.push_back({{pos(rng), pos(rng), pos(rng)}, geometry::normalize(Vec3{u(rng), u(rng), u(rng)})});
  }
};

constexpr float RAY_LENGTH = 150.f;

void BM_RaysThroughPipeline(benchmark::State& state) {
  static RayWorld w;
  const QueryPipeline p(w.dispatcher, w.bp.tree(), w.bodies, w.colliders);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto hit = p.cast_ray(w.rays[i++ % w.rays.size()], RAY_LENGTH, true);
    hits += hit ? 1 : 0;
    benchmark::DoNotOptimize(hit);
  }
  state.counters["rays_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RaysThroughPipeline)->Unit(benchmark::kMicrosecond);

// Reference in the same run: every collider tested in turn (filter, then
// the exact ray cast), keeping the nearest hit.
void BM_RaysBruteForceReference(benchmark::State& state) {
  static RayWorld w;
  const QueryFilter filter;
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    const Ray& ray = w.rays[i++ % w.rays.size()];
    float best = RAY_LENGTH;
    std::optional<ColliderHandle> best_h;
    w.colliders.for_each([&](ColliderHandle h, const Collider& c) {
      if (!filter.test(w.bodies, h, c)) return;
      const auto hit = c.shape->cast_ray(c.position, ray, best, true);
      if (hit && hit->time_of_impact < best) {
        best = hit->time_of_impact;
        best_h = h;
      }
    });
    hits += best_h ? 1 : 0;
    benchmark::DoNotOptimize(best_h);
  }
  state.counters["rays_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RaysBruteForceReference)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::physics

BENCHMARK_MAIN();
