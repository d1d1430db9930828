/*
 * Measures the costly parts of the geometry library: keeping a bounding volume tree up to date,
 * casting rays at a triangle mesh, and updating contact manifolds for two pairs of shapes. Each
 * benchmark builds its shapes and input before the timed loop, so that only the repeated work is
 * measured. The ray and capsule benchmarks share one bumpy mesh. Random input comes from fixed
 * seeds, so a program run twice works on the same data.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
#include "kelvo/geometry/query/query_dispatcher.hpp"
#include "kelvo/geometry/shape/shape.hpp"

namespace kelvo::geometry {
namespace {

// 10k boxes drifting in a 100 m cube; each frame every box moves a little,
// leaves are updated (in place or incrementally as a broad phase would),
// the tree is refitted and the pairs involving changed leaves are listed.
void BM_TreeUpdateAndSelfTraversal(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> pos(0.f, 100.f), vel(-1.f, 1.f);
  std::vector<Point3> p(n);
  std::vector<Vec3> v(n);
  for (std::size_t i = 0; i < n; ++i) {
    p[i] = {pos(rng), pos(rng), pos(rng)};
    v[i] = {vel(rng), vel(rng), vel(rng)};
  }
  const Vec3 half{0.5f, 0.5f, 0.5f};
  // A box moves at most 1/60, about 0.017, per axis in a frame, less than half of this margin, so
  // many leaves need no change in a given frame.
  const float margin = 0.04f;
  Bvh bvh;
  for (std::uint32_t i = 0; i < n; ++i) bvh.insert(i, Aabb::from_half_extents(p[i], half), margin);
  bvh.rebuild();
  const float dt = 1.f / 60.f;
  std::size_t pairs = 0, frames = 0;
  for (auto _ : state) {
    // Clearing comes first, so that the changed leaves used below are those of this frame alone.
    bvh.clear_changed_marks();
    for (std::uint32_t i = 0; i < n; ++i) {
      p[i] += v[i] * dt;
      bvh.update_in_place(i, Aabb::from_half_extents(p[i], half), margin);
    }
    // Walking up from single leaves pays only while few have changed. With 10,000 boxes, 624
    // changed leaves take this path and 625 refit the whole tree.
    if (16 * bvh.changed_leaves().size() < n) {
      bvh.refit_ancestors(bvh.changed_leaves());
    } else {
      bvh.refit();
    }
    if (++frames % 8 == 0) bvh.optimize_incremental();
    bvh.traverse_changed_pairs([&](std::uint32_t, std::uint32_t) { ++pairs; });
    benchmark::DoNotOptimize(pairs);
  }
  // The marks are cleared at the start of each frame, so this is the count of the last one.
  state.counters["changed_per_frame"] = benchmark::Counter(static_cast<double>(bvh.changed_leaves().size()));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeUpdateAndSelfTraversal)->Arg(10000)->Unit(benchmark::kMillisecond);

// Grid with bumps: rows × cols cells, two triangles each.
TriMesh bumpy_grid(std::size_t cells_per_side) {
  // A row of n cells has n + 1 vertices, and s is also the step from one row to the next in the
  // index list.
  const std::size_t s = cells_per_side + 1;
  std::vector<Point3> verts;
  verts.reserve(s * s);
  for (std::size_t i = 0; i < s; ++i)
    for (std::size_t j = 0; j < s; ++j) {
      const float x = static_cast<float>(j) * 0.5f, z = static_cast<float>(i) * 0.5f;
      verts.push_back({x, std::sin(x * 0.3f) * std::cos(z * 0.2f) * 3.f, z});
    }
  std::vector<std::array<std::uint32_t, 3>> idx;
  idx.reserve(cells_per_side * cells_per_side * 2);
  for (std::uint32_t i = 0; i < cells_per_side; ++i)
    for (std::uint32_t j = 0; j < cells_per_side; ++j) {
      // The corners of one cell: b is next to a, c is a in the next row and d lies across from a.
      // With 2 cells per side, s is 3 and cell (1, 0) has the corners 3, 4, 6 and 7.
      const std::uint32_t a = i * static_cast<std::uint32_t>(s) + j, b = a + 1, c = a + static_cast<std::uint32_t>(s), d = c + 1;
      // Both triangles are wound so that their normals point up, and they share the diagonal from
      // a to d.
      idx.push_back({a, c, d});
      idx.push_back({a, d, b});
    }
  return TriMesh::create(std::move(verts), std::move(idx)).value();
}

void BM_RayCastTriMesh(benchmark::State& state) {
  // 224 × 224 cells × 2 ≈ 100k triangles.
  const Shape mesh(bumpy_grid(224));
  state.counters["triangles"] = static_cast<double>(mesh.as<TriMesh>()->triangle_count());
  std::mt19937 rng(7);
  // 224 cells of 0.5 make the mesh 112 wide, so every ray starts above it. The tilt lets some rays
  // near the border leave it and miss, which is why the hit ratio is reported.
  std::uniform_real_distribution<float> u(0.f, 112.f), d(-0.5f, 0.5f);
  std::vector<Ray> rays(4096);
  for (Ray& r : rays) r = {{u(rng), 20.f, u(rng)}, normalize(Vec3{d(rng), -1.f, d(rng)})};
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    // The mask works as a wrap because 4096 is a power of two: after ray 4095 comes ray 0 again.
    const Ray& r = rays[i++ & 4095];
    if (auto h = mesh.cast_local_ray(r, 100.f, true)) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["rays_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RayCastTriMesh);

}  // namespace
}  // namespace kelvo::geometry

namespace kelvo::geometry {
namespace {

// Box resting on a box, slightly moving each step: the manifold update a
// stack of crates costs per contact pair.
void BM_ManifoldBoxBox(benchmark::State& state) {
  const Shape ground(Cuboid{{5, 0.5f, 5}});
  const Shape box(Cuboid{{0.5f, 0.5f, 0.5f}});
  // The manifolds and the workspace live outside the loop, so each update is handed the results of
  // the one before, as in a running simulation.
  std::vector<ContactManifold> ms;
  std::unique_ptr<ContactManifoldsWorkspace> ws;
  float t = 0.f;
  for (auto _ : state) {
    t += 0.001f;
    // The ground's top is at 0.5 and the box reaches 0.5 below its centre at 0.99, so the two
    // overlap by 0.01 throughout while the box turns and slides.
    const Isometry pos12{Quat::from_axis_angle(Vec3::unit_y(), t), {0.1f * std::sin(t), 0.99f, 0.f}};
    contact_manifolds(pos12, ground, box, 0.02f, ms, ws);
    benchmark::DoNotOptimize(ms.data());
  }
  state.counters["manifolds_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ManifoldBoxBox);

// Capsule lying on a triangle mesh terrain (≈100k triangles).
void BM_ManifoldCapsuleMesh(benchmark::State& state) {
  const Shape mesh(bumpy_grid(224));
  const Shape cap(Capsule::x_axis(0.5f, 0.3f));
  std::vector<ContactManifold> ms;
  std::unique_ptr<ContactManifoldsWorkspace> ws;
  float t = 0.f;
  std::size_t manifolds = 0;
  for (auto _ : state) {
    t += 0.01f;
    // The capsule circles (50, 50) at radius 10, well inside the 112 wide mesh, and moves about
    // 0.1 per update, so the triangles under it keep changing.
    const float x = 50.f + 10.f * std::sin(t), z = 50.f + 10.f * std::cos(t);
    // This is the height formula of bumpy_grid and has to stay equal to it. The added 0.25 is less
    // than the radius of 0.3, so the capsule sinks in by about 0.05 and keeps contact.
    const float y = std::sin(x * 0.3f) * std::cos(z * 0.2f) * 3.f + 0.25f;
    contact_manifolds(Isometry::from_translation({x, y, z}), mesh, cap, 0.02f, ms, ws);
    manifolds += ms.size();
  }
  state.counters["pair_updates_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["manifolds_per_update"] = static_cast<double>(manifolds) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ManifoldCapsuleMesh);

}  // namespace
}  // namespace kelvo::geometry
