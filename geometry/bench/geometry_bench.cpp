#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kelvo/geometry/bvh/bvh.hpp"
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
  const float margin = 0.04f;
  Bvh bvh;
  for (std::uint32_t i = 0; i < n; ++i) bvh.insert(i, Aabb::from_half_extents(p[i], half), margin);
  bvh.rebuild();
  const float dt = 1.f / 60.f;
  std::size_t pairs = 0, frames = 0;
  for (auto _ : state) {
    bvh.clear_changed_marks();
    for (std::uint32_t i = 0; i < n; ++i) {
      p[i] += v[i] * dt;
      bvh.update_in_place(i, Aabb::from_half_extents(p[i], half), margin);
    }
    if (16 * bvh.changed_leaves().size() < n) {
      bvh.refit_ancestors(bvh.changed_leaves());
    } else {
      bvh.refit();
    }
    if (++frames % 8 == 0) bvh.optimize_incremental();
    bvh.traverse_changed_pairs([&](std::uint32_t, std::uint32_t) { ++pairs; });
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["changed_per_frame"] = benchmark::Counter(static_cast<double>(bvh.changed_leaves().size()));
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TreeUpdateAndSelfTraversal)->Arg(10000)->Unit(benchmark::kMillisecond);

// Grid with bumps: rows × cols cells, two triangles each.
TriMesh bumpy_grid(std::size_t cells_per_side) {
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
      const std::uint32_t a = i * static_cast<std::uint32_t>(s) + j, b = a + 1, c = a + static_cast<std::uint32_t>(s), d = c + 1;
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
  std::uniform_real_distribution<float> u(0.f, 112.f), d(-0.5f, 0.5f);
  std::vector<Ray> rays(4096);
  for (Ray& r : rays) r = {{u(rng), 20.f, u(rng)}, normalize(Vec3{d(rng), -1.f, d(rng)})};
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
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
