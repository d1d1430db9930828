// One frame of material extraction and the main world's post-update
// collection (the specialisation lists, the mesh change marks) with 10,000
// visible standard-material entities, against the same frame with 100, in
// the same run. Each frame 10 entities switch between two materials, so the
// work should follow the changes, not the entity count. Goal: within 1.3x of
// the 100 entities.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../tests/material_test_app.hpp"
#include "fw/core/fatal.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"

namespace kelvo::lit_renderer {
namespace {

constexpr std::uint32_t CHANGING = 10;

void run(benchmark::State& state, std::uint32_t entities) {
  fw::App app = material_test::extracting_material_app();
  app.add_plugins(MaterialPlugin<StandardMaterial>{});
  fw::World& main = app.world();
  auto& materials = main.resource_mut<fw::Assets<StandardMaterial>>().write();
  const fw::Handle<StandardMaterial> a = materials.add(StandardMaterial{});
  StandardMaterial red;
  red.base_color = fw::Color::linear_rgba(1.0f, 0.0f, 0.0f, 1.0f);
  const fw::Handle<StandardMaterial> b = materials.add(std::move(red));
  const fw::Handle<fw::Mesh> mesh = main.resource_mut<fw::Assets<fw::Mesh>>().write().add(fw::Mesh{});
  std::vector<fw::Entity> spawned;
  spawned.reserve(entities);
  for (std::uint32_t i = 0; i < entities; ++i)
    spawned.push_back(main.spawn(fw::Mesh3d{mesh}, MeshMaterial3d<StandardMaterial>{a}, fw::ViewVisibility{true}).id());
  // The first frames extract every entity; the timed ones only the changes.
  app.update();
  app.update();
  if (app.sub_app(fw::RenderApp{}).world().resource<RenderMaterialInstances>().get(spawned.back()) == nullptr)
    fw::fatal("the benchmark's entities were not extracted");
  std::uint32_t next = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    for (std::uint32_t k = 0; k < CHANGING; ++k) {
      main.entity(spawned[next]).insert(MeshMaterial3d<StandardMaterial>{flip ? b : a});
      next = (next + 1) % entities;
    }
    app.update();
    benchmark::DoNotOptimize(app.sub_app(fw::RenderApp{}).world().resource<RenderMaterialInstances>().get(spawned[0]));
  }
  state.counters["entities"] = double(entities);
}

void BM_MaterialExtraction100(benchmark::State& state) { run(state, 100); }
void BM_MaterialExtraction10000(benchmark::State& state) { run(state, 10000); }

BENCHMARK(BM_MaterialExtraction100);
BENCHMARK(BM_MaterialExtraction10000);

}  // namespace
}  // namespace kelvo::lit_renderer
