// One rebuild of the demo outfit at ultra by the wardrobe mesh system with
// the fabric caches warm, against its reference in the same run: the same
// six rows through the garment builders and the engine mesh conversion
// alone. The goal is a ratio of at most 2.

#include <benchmark/benchmark.h>

#include <array>

#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/apparel/apparel_plugin.hpp"
#include "kelvo/digitaltwin/apparel/wardrobe_system.hpp"

namespace {

namespace ap = kelvo::apparel;
namespace sc = kelvo::digitaltwin::scan_character;

constexpr std::array<const char*, 6> DEMO_OUTFIT = {"TOP-01", "COA-01", "TRS-01", "SHO-33", "HAT-13", "BPK-19"};

void BM_WardrobeRebuildDemoOutfitUltra(benchmark::State& state) {
  fw::testing::init_task_pools();
  fw::App app;
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets), fw::TransformPlugin{}, ap::ApparelPlugin{});
  ap::WardrobeOutfit outfit;
  for (const char* id : DEMO_OUTFIT) outfit.equip(id);
  sc::CharacterAssetStatus status;
  status.resident_tier = 3;
  status.resident_sex = 0;
  const fw::Entity c = app.world().spawn(sc::ScanCharacter{}, status, sc::ScanLocomotion{}, std::move(outfit)).id();
  app.update();
  app.update();  // built once: the fabric caches are warm
  const fw::SystemId system = app.world().register_system(fw::sys<&ap::update_wardrobe_meshes>);
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    // A stale tier on every entry: the next run rebuilds all six.
    state.PauseTiming();
    for (auto& slot : app.world().get_mut<ap::WardrobeMeshes>(c)->write().slots)
      if (slot) slot->tier = 255;
    state.ResumeTiming();
    app.world().run_system(system);
    triangles += app.world().get<ap::WardrobeStatus>(c)->garment_triangles;
  }
  state.counters["triangles"] = static_cast<double>(triangles) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WardrobeRebuildDemoOutfitUltra)->Unit(benchmark::kMillisecond);

// The reference: the six rows through build_garment_mesh and into_mesh.
void BM_DemoOutfitBuildersUltra(benchmark::State& state) {
  namespace g = kelvo::garments;
  std::array<const g::GarmentSpec*, 6> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = ap::find_garment(DEMO_OUTFIT[i]);
  const g::GarmentCatalog catalog = ap::catalog_rows();
  const g::OutfitContext context = g::apparel::outfit_context(
      {.top = rows[0], .coat = rows[1], .trousers = rows[2], .shoes = rows[3], .hat = rows[4], .backpack = rows[5]});
  const g::FitBody body = g::fit::fit_body(0);
  const g::MeshDetail detail = g::MeshDetail::for_tier(g::QualityTier::Ultra);
  for (auto _ : state) {
    for (const g::GarmentSpec* row : rows) {
      g::GarmentMeshBuilder built = g::apparel::build_garment_mesh(*row, body, detail, context, catalog);
      fw::Mesh mesh = std::move(built).into_mesh(true);
      benchmark::DoNotOptimize(mesh);
    }
  }
}
BENCHMARK(BM_DemoOutfitBuildersUltra)->Unit(benchmark::kMillisecond);

}  // namespace
