// The window break on a 10,000-triangle window against a plain loop of the
// same closest-point tests (the floor the weld and flood fill add to).

#include <benchmark/benchmark.h>

#include <limits>
#include <vector>

#include "kelvo/game/impact_marks/impact_marks.hpp"

namespace kelvo::game::impact_marks {
namespace {

struct Window {
  std::vector<fw::Vec3> positions;
  std::vector<std::uint32_t> indices;
};

// 100 panes of 10 x 5 quads each (100 triangles a pane), side by side.
const Window& window() {
  // Built once and shared, so both benchmarks measure the same 6,600 vertices and 10,000
  // triangles, and building them stays outside the timed loops.
  static const Window w = [] {
    Window out;
    for (std::uint32_t pane = 0; pane < 100; ++pane) {
      const auto first = static_cast<std::uint32_t>(out.positions.size());
      // A pane is 1.0 wide and the step is 1.1, so a gap of 0.1 keeps neighbours from welding into
      // one pane.
      const float x0 = static_cast<float>(pane) * 1.1f;
      for (std::uint32_t y = 0; y <= 5; ++y)
        for (std::uint32_t x = 0; x <= 10; ++x) out.positions.push_back({x0 + 0.1f * float(x), 0.1f * float(y), 0.0f});
      for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) {
          // A row has 11 vertices, so a + 11 is the vertex above a. The first quad of pane 1 has a
          // = 66 and gives 66, 67, 78 and 66, 78, 77.
          const std::uint32_t a = first + y * 11 + x;
          for (std::uint32_t i : {a, a + 1, a + 12, a, a + 12, a + 11}) out.indices.push_back(i);
        }
    }
    return out;
  }();
  return w;
}

void BM_BreakPane(benchmark::State& state) {
  const Window& w = window();
  // Pane 50 starts at x = 55.0, so the hit lies 0.3 into it and 0.05 off its plane.
  for (auto _ : state) benchmark::DoNotOptimize(break_pane(w.positions, w.indices, {55.3f, 0.21f, 0.05f}));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.indices.size() / 3));
}
BENCHMARK(BM_BreakPane);

void BM_ClosestPointLoop(benchmark::State& state) {
  const Window& w = window();
  // The same hit as in BM_BreakPane, so that the two timings compare.
  const fw::Vec3 hit{55.3f, 0.21f, 0.05f};
  for (auto _ : state) {
    float best = std::numeric_limits<float>::infinity();
    for (std::size_t t = 0; t + 2 < w.indices.size(); t += 3) {
      const fw::Vec3 q = closest_point_on_triangle(hit, w.positions[w.indices[t]], w.positions[w.indices[t + 1]],
                                                   w.positions[w.indices[t + 2]]);
      best = std::min(best, (q - hit).length_squared());
    }
    benchmark::DoNotOptimize(best);
  }
  // Items are triangles, so the reported rate is triangles per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(w.indices.size() / 3));
}
BENCHMARK(BM_ClosestPointLoop);

}  // namespace
}  // namespace kelvo::game::impact_marks
