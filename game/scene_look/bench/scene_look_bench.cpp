// Scene look costs: all ten pattern textures with their mips against the
// mip chains alone, and the presets system on a frame without input
// against an application frame without it.

#include <benchmark/benchmark.h>

#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scene_look/pattern_texture.hpp"
#include "kelvo/game/scene_look/scene_look_plugin.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/texture_mips/mips.hpp"

namespace kelvo::game {
namespace {

void BM_all_pattern_textures(benchmark::State& state) {
  for (auto _ : state) {
    for (std::uint32_t kind = 0; kind < PATTERN_KIND_COUNT; ++kind) {
      fw::Image image = generate_pattern_texture(kind);
      benchmark::DoNotOptimize(image.data->data());
    }
  }
}
BENCHMARK(BM_all_pattern_textures)->Unit(benchmark::kMicrosecond);

// Reference: ten 64 x 64 mip chains over a fixed level 0.
void BM_reference_ten_mip_chains(benchmark::State& state) {
  std::vector<std::uint8_t> level0(PATTERN_TEXTURE_SIZE * PATTERN_TEXTURE_SIZE * 4);
  for (std::size_t i = 0; i < level0.size(); ++i) level0[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    for (int kind = 0; kind < PATTERN_KIND_COUNT; ++kind) {
      std::vector<std::uint8_t> px = level0;
      benchmark::DoNotOptimize(texture_mips::generate_mips(px, PATTERN_TEXTURE_SIZE, PATTERN_TEXTURE_SIZE, true));
    }
  }
}
BENCHMARK(BM_reference_ten_mip_chains)->Unit(benchmark::kMicrosecond);

fw::App app_with_controller() {
  fw::App app;
  app.insert_resource(engine::DynamicQualityController{});
  app.insert_resource(engine::DeviceCapabilities{});
  return app;
}

void BM_apply_scene_presets_frame(benchmark::State& state) {
  fw::App app = app_with_controller();
  app.add_plugins(SceneLookPlugin{});
  app.update();  // the first frame hands over
  for (auto _ : state) app.update();
}
BENCHMARK(BM_apply_scene_presets_frame);

// Reference: the same application frame without the presets system.
void BM_reference_empty_frame(benchmark::State& state) {
  fw::App app = app_with_controller();
  app.update();
  for (auto _ : state) app.update();
}
BENCHMARK(BM_reference_empty_frame);

void BM_apply_scene_presets_step(benchmark::State& state) {
  ScenePresetsMemory memory;
  engine::DeviceCapabilities caps;
  engine::DynamicQualityController controller;
  QualitySelection selection;
  Weather weather = Weather::Daylight;
  engine::controls::Controls controls;
  for (const char* a : {"quality_auto", "quality_eco", "quality_power", "quality_ultra", "daylight", "haze", "night",
                        "after_rain", "rain"}) {
    controls.states[a] = {};
  }
  for (auto _ : state) {
    const ScenePresetInputs in{.profile_request = GRAPHICS_PROFILE_REQUEST.take().profile,
                               .weather_request = WEATHER_REQUEST.take().preset,
                               .controls = &controls,
                               .capabilities = &caps};
    benchmark::DoNotOptimize(apply_scene_presets_step(memory, in, selection, weather, controller));
  }
}
BENCHMARK(BM_apply_scene_presets_step);

void BM_sky_light_with_clock(benchmark::State& state) {
  SKY_CLOCK.set(1110);
  for (auto _ : state) benchmark::DoNotOptimize(sky_light(Weather::Sunset));
  SKY_CLOCK.set(std::nullopt);
}
BENCHMARK(BM_sky_light_with_clock);

}  // namespace
}  // namespace kelvo::game
