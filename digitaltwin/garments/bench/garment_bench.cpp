#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <utility>

#include "kelvo/digitaltwin/apparel/catalog/garment_catalog.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/foundation_preview.hpp"
#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/garments/top_coat_frame.hpp"
#include "kelvo/digitaltwin/garments/upper_garment_details.hpp"

namespace {

using namespace kelvo::garments;

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});

// The budgets are ratios to the first benchmark, F, read in the same run so
// a loaded machine moves both sides: the demo outfit <= 2.4 F, the detail
// pass of its top and coat <= 0.35 F, its trousers <= 0.55 F, and its hat,
// shoes and backpack together <= 0.75 F.

// F: the foundation shapes of one full outfit (six garments) at the ultra
// tier, finished and converted to engine meshes.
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
// meshes (<= 2.4 F).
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
// Top and coat of the sample outfit, whole.
void BM_SampleTopAndCoatUltra(benchmark::State& state) { build_sample_garments(state, 0, 2); }
BENCHMARK(BM_SampleTopAndCoatUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleTopUltra(benchmark::State& state) { build_sample_garments(state, 0, 1); }
BENCHMARK(BM_SampleTopUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleCoatUltra(benchmark::State& state) { build_sample_garments(state, 1, 1); }
BENCHMARK(BM_SampleCoatUltra)->Unit(benchmark::kMicrosecond);
// The trousers of the sample outfit (TRS-01 over the SHO-33 boots):
// <= 0.55 F.
void BM_SampleTrousersUltra(benchmark::State& state) { build_sample_garments(state, 2, 1); }
BENCHMARK(BM_SampleTrousersUltra)->Unit(benchmark::kMicrosecond);
// Shoes, hat and backpack of the sample outfit (SHO-33, HAT-13, BPK-19):
// <= 0.75 F for the three.
void BM_SampleAccessoriesUltra(benchmark::State& state) { build_sample_garments(state, 3, 3); }
BENCHMARK(BM_SampleAccessoriesUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleShoesUltra(benchmark::State& state) { build_sample_garments(state, 3, 1); }
BENCHMARK(BM_SampleShoesUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleHatUltra(benchmark::State& state) { build_sample_garments(state, 4, 1); }
BENCHMARK(BM_SampleHatUltra)->Unit(benchmark::kMicrosecond);
void BM_SampleBackpackUltra(benchmark::State& state) { build_sample_garments(state, 5, 1); }
BENCHMARK(BM_SampleBackpackUltra)->Unit(benchmark::kMicrosecond);

// The detail pass alone of TOP-01 and COA-01 at the ultra tier, each on the
// frame its body was sampled with (worked out once, outside the loop):
// <= 0.35 F for the two.
void BM_DetailPassTopAndCoatUltra(benchmark::State& state) {
  const MeshDetail detail = MeshDetail::for_tier(QualityTier::Ultra);
  const GarmentCatalog catalog = kelvo::apparel::catalog_rows();
  const FitBody body = fit::fit_body(0);
  struct Row {
    const GarmentSpec* spec;
    TopOrCoatParams params;
    std::unique_ptr<apparel::TopCoatFrame> frame;
  };
  std::array<Row, 2> rows;
  const char* const ids[] = {"TOP-01", "COA-01"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].spec = kelvo::apparel::find_garment(ids[i]);
    apparel::WornRows worn;
    (i == 0 ? worn.top : worn.coat) = rows[i].spec;
    rows[i].params = top_or_coat_params(*rows[i].spec, apparel::outfit_context(worn));
    rows[i].frame = std::make_unique<apparel::TopCoatFrame>();
    apparel::derive_top_coat_frame(*rows[i].frame, body, detail, *rows[i].spec, rows[i].params, catalog);
  }
  std::size_t parts = 0;
  for (auto _ : state) {
    for (const Row& r : rows) {
      GarmentMeshBuilder b;
      apparel::build_upper_garment_details(b, body, detail, *r.spec, r.params, r.frame->torso, r.frame->neckline);
      parts += b.parts.size();
      benchmark::DoNotOptimize(b);
    }
  }
  state.counters["parts"] = static_cast<double>(parts) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DetailPassTopAndCoatUltra)->Unit(benchmark::kMicrosecond);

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
