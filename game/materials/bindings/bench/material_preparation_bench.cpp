// Preparing 1,000 Reflections materials (a standard material with the city
// views, four vectors and one bind group of its own each) against preparing
// their 1,000 base standard materials, in one render world each on the
// software device. The goal: the Reflections run within 1.3x the standard
// one, compared in the same run. Each iteration prepares 1,000 new assets;
// freeing their slots afterwards is left out of the timing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <variant>
#include <vector>

#include "../tests/material_render_world.hpp"
#include "kelvo/lit_renderer/material/standard_material_type.hpp"

namespace kelvo::game::materials {
namespace {

using testing::RenderWorld;

constexpr int MATERIALS = 1000;

// A street's base: what the city look gives a road part (no textures, so
// the comparison is the preparation itself, not image lookups).
lit_renderer::StandardMaterial base_material(int i) {
  lit_renderer::StandardMaterial m;
  m.perceptual_roughness = 0.3f + 0.0005f * static_cast<float>(i);
  m.reflectance = 0.48f;
  return m;
}

template <class M>
void prepare_all(benchmark::State& state, RenderWorld<M>& r, const std::vector<M>& materials) {
  using Traits = lit_renderer::MaterialTypeTraits<M>;
  std::uint64_t next = 1;
  std::vector<fw::AssetId<M>> ids;
  ids.reserve(materials.size());
  for (auto _ : state) {
    ids.clear();
    for (const M& m : materials) {
      const fw::AssetId<M> id(fw::Uuid::from_u128(next++));
      auto result = Traits::prepare(m, id, r.world);
      if (!std::get_if<lit_renderer::PreparedMaterial>(&result.outcome)) {
        state.SkipWithError("a material was not prepared");
        return;
      }
      benchmark::DoNotOptimize(result);
      ids.push_back(id);
    }
    state.PauseTiming();
    for (const auto& id : ids) unload_material_binding<M>(id, r.world);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(materials.size()));
}

void BM_prepare_standard_materials(benchmark::State& state) {
  RenderWorld<lit_renderer::StandardMaterial> r;
  std::vector<lit_renderer::StandardMaterial> materials;
  for (int i = 0; i < MATERIALS; ++i) materials.push_back(base_material(i));
  prepare_all(state, r, materials);
}
BENCHMARK(BM_prepare_standard_materials)->Unit(benchmark::kMillisecond);

void BM_prepare_reflections_materials(benchmark::State& state) {
  RenderWorld<ReflectionsMaterial> r;
  const fw::Handle<fw::Image> views = fw::Handle<fw::Image>::from_uuid(fw::Uuid::from_u128(1302));
  r.add_image(views, gpu_core::TextureViewDimension::CubeArray);
  std::vector<ReflectionsMaterial> materials;
  for (int i = 0; i < MATERIALS; ++i) {
    ReflectionsMaterial m;
    m.base = base_material(i);
    m.extension.city_views = views;
    m.extension.blend = {0.5f, 0.5f, 0.0f, 1.0f};
    materials.push_back(std::move(m));
  }
  prepare_all(state, r, materials);
}
BENCHMARK(BM_prepare_reflections_materials)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo::game::materials
