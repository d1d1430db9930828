// Ray tests on a 100k-triangle part: the search tree against testing every
// triangle.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "kelvo/game/impact_surfaces/part_surface_mesh.hpp"

namespace kelvo::game::impact_surfaces {
namespace {

struct Part {
  std::vector<fw::Vec3> positions;
  std::vector<std::uint32_t> indices;
  std::vector<fw::Vec3> origins;
};

// A rolling ground of 224 x 224 quads (100,352 triangles), probed downward.
const Part& part() {
  // Built once, on the first call, and shared by both benchmarks; each calls it before its timing
  // loop, so the set-up is not measured.
  static const Part p = [] {
    Part out;
    constexpr std::uint32_t side = 225;
    for (std::uint32_t z = 0; z < side; ++z)
      for (std::uint32_t x = 0; x < side; ++x)
        out.positions.push_back({float(x), std::sin(float(x) * 0.1f) * std::cos(float(z) * 0.13f), float(z)});
    for (std::uint32_t z = 0; z + 1 < side; ++z)
      for (std::uint32_t x = 0; x + 1 < side; ++x) {
        // Corner a and the one a row further (a + side) open the quad; its two triangles share the
        // edge from a + 1 to a + side. At x = 1, z = 2, a is 451: (451, 676, 452) and (452, 676,
        // 677).
        const std::uint32_t a = z * side + x;
        for (std::uint32_t i : {a, a + side, a + 1, a + 1, a + side, a + side + 1}) out.indices.push_back(i);
      }
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(0.0f, 224.0f);
    // The ground stays within -1 to 1 in height, so a probe from 1.5 meets it at most 2.5 down,
    // inside the 3.0 reach both benchmarks use.
    for (int i = 0; i < 256; ++i) out.origins.push_back({u(rng), 1.5f, u(rng)});
    return out;
  }();
  return p;
}

void BM_ray_search_tree(benchmark::State& state) {
  const Part& p = part();
  auto mesh = make_part_surface_mesh(p.positions, p.indices);
  // Done ahead of the loop, or the first timed ray would pay for building the tree.
  mesh->build_search();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps 256 back to 0, which works because the number of origins is a power of two.
    auto hit = mesh->cast_ray(p.origins[i++ & 255], {0, -1, 0}, 3.0f);
    benchmark::DoNotOptimize(hit);
  }
}

// Every triangle by the same crossing test (Moller-Trumbore, both sides).
void BM_ray_brute_force(benchmark::State& state) {
  const Part& p = part();
  std::size_t i = 0;
  const fw::Vec3 d{0, -1, 0};
  for (auto _ : state) {
    const fw::Vec3 o = p.origins[i++ & 255];
    float best = 3.0f;
    for (std::size_t t = 0; t < p.indices.size(); t += 3) {
      const fw::Vec3 a = p.positions[p.indices[t]], b = p.positions[p.indices[t + 1]], c = p.positions[p.indices[t + 2]];
      const fw::Vec3 e1 = b - a, e2 = c - a, q = d.cross(e2);
      const float det = e1.dot(q);
      // A zero determinant means the ray runs parallel to the triangle's plane or the triangle has
      // no area; dividing by it would give no usable distance.
      if (det == 0.0f) continue;
      const float inv = 1.0f / det;
      const fw::Vec3 s = o - a;
      const float uu = s.dot(q) * inv;
      if (uu < 0.0f || uu > 1.0f) continue;
      const fw::Vec3 r = s.cross(e1);
      const float vv = d.dot(r) * inv;
      if (vv < 0.0f || uu + vv > 1.0f) continue;
      const float tt = e2.dot(r) * inv;
      if (tt >= 0.0f && tt < best) best = tt;
    }
    benchmark::DoNotOptimize(best);
  }
}

BENCHMARK(BM_ray_search_tree);
BENCHMARK(BM_ray_brute_force);

}  // namespace
}  // namespace kelvo::game::impact_surfaces
