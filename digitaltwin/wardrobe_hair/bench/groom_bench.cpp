#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace {

using namespace kelvo::digitaltwin::hair;
using namespace kelvo::digitaltwin::hair::groom;

struct Worst {
  const HaircutStyle* spec = nullptr;
  bool female = false;
  std::size_t vertices = 0;
};

// The heaviest row: most level-1 fibre vertices plus coverage vertices, over
// both charts at the longest length factor.
const Worst& worst_row() {
  static const Worst worst = [] {
    Worst w;
    for (const HaircutStyle& spec : HAIRCUT_CATALOGUE) {
      for (bool female : {false, true}) {
        const Groom g = build_groom(builtin_fits().by_sex(female), spec, 1.45f);
        const std::size_t v =
            build_fiber_mesh(g, nullptr, 0, 1, false).positions.size() + g.coverage->positions.size();
        if (v > w.vertices) w = {&spec, female, v};
      }
    }
    return w;
  }();
  return worst;
}

std::string label(const Worst& w) {
  return std::string(w.spec->id) + (w.female ? " female, " : " male, ") + std::to_string(w.vertices) + " vertices";
}

// What a new haircut costs a character: groom with coverage, the level-1
// fibre mesh, and both meshes made.
void BM_WorstRowGroomAndMeshes(benchmark::State& state) {
  const Worst& w = worst_row();
  const ScalpFit& chart = builtin_fits().by_sex(w.female);
  for (auto _ : state) {
    Groom g = build_groom(chart, *w.spec, 1.45f);
    fw::Mesh fibres = build_fiber_mesh(g, nullptr, 0, 1, false).into_mesh();
    fw::Mesh coverage = std::move(*g.coverage).into_mesh();
    benchmark::DoNotOptimize(&fibres);
    benchmark::DoNotOptimize(&coverage);
  }
  state.SetLabel(label(w));
}
BENCHMARK(BM_WorstRowGroomAndMeshes)->Unit(benchmark::kMicrosecond);

// One guide-driven update of the level-1 fibre mesh with every guide moved.
void BM_WorstRowUpdateLevel1(benchmark::State& state) {
  const Worst& w = worst_row();
  Groom g = build_groom(builtin_fits().by_sex(w.female), *w.spec, 1.45f);
  const std::uint64_t count = std::min<std::uint64_t>(64, g.strands.size());
  g.bind_guides(count);
  GuidePoints guides(g.strands.begin(), g.strands.begin() + static_cast<std::ptrdiff_t>(count));
  for (auto& s : guides)
    for (fw::Vec3& p : s) p = p + fw::Vec3(0.004f, -0.002f, 0.003f);
  fw::Mesh mesh = build_fiber_mesh(g, nullptr, 0, 1, false).into_mesh();
  for (auto _ : state) {
    update_fiber_mesh(g, mesh, &guides, count, 1);
    benchmark::DoNotOptimize(&mesh);
  }
  state.SetLabel(label(w));
}
BENCHMARK(BM_WorstRowUpdateLevel1)->Unit(benchmark::kMicrosecond);

// Reference: copying the three vertex streams an update rewrites, the floor
// any update pays.
void BM_ReferenceCopyVertexStreams(benchmark::State& state) {
  const Worst& w = worst_row();
  const Groom g = build_groom(builtin_fits().by_sex(w.female), *w.spec, 1.45f);
  const FiberMeshBuffers src = build_fiber_mesh(g, nullptr, 0, 1, false);
  for (auto _ : state) {
    std::vector<fw::Vec3> p(src.positions), n(src.normals);
    std::vector<fw::Vec4> t(src.tangents);
    benchmark::DoNotOptimize(p.data());
    benchmark::DoNotOptimize(n.data());
    benchmark::DoNotOptimize(t.data());
  }
  state.SetLabel(label(w));
}
BENCHMARK(BM_ReferenceCopyVertexStreams)->Unit(benchmark::kMicrosecond);

}  // namespace
