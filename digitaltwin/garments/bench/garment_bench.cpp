#include <benchmark/benchmark.h>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/foundation_preview.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"

namespace {

using namespace kelvo::garments;

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});

// The foundation shapes of one full outfit (six garments) at the ultra tier,
// finished and converted to engine meshes: the per-outfit budget is 5 ms once
// every garment kind is built.
void BM_FoundationOutfitUltra(benchmark::State& state) {
  const MeshDetail detail = MeshDetail::for_tier(QualityTier::Ultra);
  std::size_t vertices = 0;
  for (auto _ : state) {
    auto outfit = build_foundation_outfit(MALE, detail);
    for (const PreviewGarment& g : outfit) {
      fw::Mesh mesh = g.builder.into_mesh(true);
      vertices += mesh.count_vertices();
      benchmark::DoNotOptimize(mesh);
    }
  }
  state.counters["vertices/outfit"] = static_cast<double>(vertices) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FoundationOutfitUltra)->Unit(benchmark::kMicrosecond);

void BM_Ellipsoid40(benchmark::State& state) {
  for (auto _ : state) {
    GarmentMeshBuilder b;
    b.add_ellipsoid({0, 1, 0}, {0.01f, 0.01f, 0.005f}, {1, 1, 1}, 40, 0.0f);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_Ellipsoid40);

void BM_ClearTorso(benchmark::State& state) {
  float h = 0.84f;
  for (auto _ : state) {
    fw::Vec3 p = fit::clear_torso(MALE, {0.1f, h, 0.1f}, h, 0.8f, 1.0f);
    benchmark::DoNotOptimize(p);
    h = h > 1.34f ? 0.84f : h + 0.001f;
  }
}
BENCHMARK(BM_ClearTorso);

}  // namespace
