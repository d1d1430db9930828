#include <benchmark/benchmark.h>

#include <array>
#include <utility>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/foundation_preview.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"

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
    for (PreviewGarment& g : outfit) {
      fw::Mesh mesh = std::move(g.builder).into_mesh(true);
      vertices += mesh.count_vertices();
      benchmark::DoNotOptimize(mesh);
    }
  }
  state.counters["vertices/outfit"] = static_cast<double>(vertices) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FoundationOutfitUltra)->Unit(benchmark::kMicrosecond);

// The demo outfit (TOP-01, COA-01, TRS-01, SHO-33, HAT-13, BPK-19) at the
// ultra tier through the real dispatch, finished and converted to engine
// meshes.
void build_sample_garments(benchmark::State& state, std::size_t first, std::size_t count) {
  const MeshDetail detail = MeshDetail::for_tier(QualityTier::Ultra);
  std::array<const GarmentSpec*, 6> rows{};
  const char* const ids[] = {"TOP-01", "COA-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = kelvo::apparel::find_garment(ids[i]);
  const GarmentCatalog catalog = kelvo::apparel::catalog_rows();
  const OutfitContext context = apparel::outfit_context(
      {.top = rows[0], .coat = rows[1], .trousers = rows[2], .shoes = rows[3], .hat = rows[4], .backpack = rows[5]});
  const FitBody body = fit::fit_body(0);
  std::size_t vertices = 0;
  for (auto _ : state) {
    for (std::size_t i = first; i < first + count; ++i) {
      GarmentMeshBuilder built = apparel::build_garment_mesh(*rows[i], body, detail, context, catalog);
      fw::Mesh mesh = std::move(built).into_mesh(true);
      vertices += mesh.count_vertices();
      benchmark::DoNotOptimize(mesh);
    }
  }
  const double per_iteration = static_cast<double>(vertices) / static_cast<double>(state.iterations());
  state.counters["vertices"] = per_iteration;
  state.counters["ns/vertex"] =
      benchmark::Counter(per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                                    benchmark::Counter::kInvert);
}
void BM_SampleOutfitUltra(benchmark::State& state) { build_sample_garments(state, 0, 6); }
BENCHMARK(BM_SampleOutfitUltra)->Unit(benchmark::kMicrosecond);
// Top and coat of the sample outfit: the budget is 1.6 ms for the two.
void BM_SampleTopAndCoatUltra(benchmark::State& state) { build_sample_garments(state, 0, 2); }
BENCHMARK(BM_SampleTopAndCoatUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleTopUltra(benchmark::State& state) { build_sample_garments(state, 0, 1); }
BENCHMARK(BM_SampleTopUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleCoatUltra(benchmark::State& state) { build_sample_garments(state, 1, 1); }
BENCHMARK(BM_SampleCoatUltra)->Unit(benchmark::kMicrosecond);
// The trousers of the sample outfit (TRS-01 over the SHO-33 boots): the
// budget is 1.0 ms.
void BM_SampleTrousersUltra(benchmark::State& state) { build_sample_garments(state, 2, 1); }
BENCHMARK(BM_SampleTrousersUltra)->Unit(benchmark::kMicrosecond);
// Shoes, hat and backpack of the sample outfit (SHO-33, HAT-13, BPK-19):
// the budget is 1.6 ms for the three.
void BM_SampleAccessoriesUltra(benchmark::State& state) { build_sample_garments(state, 3, 3); }
BENCHMARK(BM_SampleAccessoriesUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleShoesUltra(benchmark::State& state) { build_sample_garments(state, 3, 1); }
BENCHMARK(BM_SampleShoesUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleHatUltra(benchmark::State& state) { build_sample_garments(state, 4, 1); }
BENCHMARK(BM_SampleHatUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleBackpackUltra(benchmark::State& state) { build_sample_garments(state, 5, 1); }
BENCHMARK(BM_SampleBackpackUltra)->Unit(benchmark::kMicrosecond);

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
