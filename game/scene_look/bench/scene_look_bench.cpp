// Scene look costs: all ten pattern textures with their mips against the
// mip chains alone, and the presets system on a frame without input
// against an application frame without it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scene_look/pattern_texture.hpp"
#include "kelvo/game/scene_look/scene_look_plugin.hpp"
#include "kelvo/game/scene_look/scene_presets.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/texture_mips/mips.hpp"

namespace kelvo::game {
namespace {

// One iteration builds all ten kinds, so the reported time is for ten textures, mips included; its
// excess over BM_reference_ten_mip_chains approximates the drawing of the patterns.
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
  // The cast keeps the low byte, so i = 7 gives 259 and stores 3. Alpha bytes vary too (111, then
  // 3), so the alpha weighting has uneven input.
  for (std::size_t i = 0; i < level0.size(); ++i) level0[i] = static_cast<std::uint8_t>(i * 37);
  for (auto _ : state) {
    for (int kind = 0; kind < PATTERN_KIND_COUNT; ++kind) {
      // The copy sits inside the timed loop, so copying 16,384 bytes counts towards each chain's
      // cost.
      std::vector<std::uint8_t> px = level0;
      benchmark::DoNotOptimize(texture_mips::generate_mips(px, PATTERN_TEXTURE_SIZE, PATTERN_TEXTURE_SIZE, true));
    }
  }
}
BENCHMARK(BM_reference_ten_mip_chains)->Unit(benchmark::kMicrosecond);

// Both frame benchmarks start from this app, so SceneLookPlugin is the only difference in their
// setup.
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
  // One untimed update, as in the benchmark with the plugin, keeps first-frame work out of the
  // measurement.
  app.update();
  for (auto _ : state) app.update();
}
BENCHMARK(BM_reference_empty_frame);

// Calls the step directly, without an app or schedule. The state lives outside the loop and
// carries over, so the average mostly reflects repeated calls with unchanged controls.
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
    // Both request slots are taken on every pass, so that cost is included.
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
  // The clock is shared beyond this function; left set, it would carry over into benchmarks that
  // run later in the same process.
  SKY_CLOCK.set(std::nullopt);
}
BENCHMARK(BM_sky_light_with_clock);

}  // namespace
}  // namespace kelvo::game

// Street lights: a night selection where the lamps are densest, against
// scoring every lamp of the city for the same choice.
namespace kelvo::game::street_lights {
namespace {

struct DenseSpot {
  StreetLampIndex index;
  StreetLightInputs in;
};

// Built on the first call and kept for the whole run. Both lamp benchmarks call it before their
// loops, so they share one camera and index, and the search is never timed.
const DenseSpot& dense_spot() {
  static const DenseSpot spot = [] {
    DenseSpot s{built_in_street_layout({}).lamps, {}};
    // The cell whose 5 x 5 neighbourhood holds the most lamps.
    std::size_t best = 0;
    StreetCellKey at{};
    for (const auto& [cell, lamps] : s.index.cells) {
      std::size_t n = 0;
      // Uses find because operator[] would insert missing neighbours into the map while it is
      // being iterated.
      for (int dx = -2; dx <= 2; ++dx)
        for (int dz = -2; dz <= 2; ++dz)
          if (auto it = s.index.cells.find({cell.x + dx, cell.z + dz}); it != s.index.cells.end()) n += it->second.size();
      // The strict comparison keeps the first of equally dense cells in iteration order.
      if (n > best) best = n, at = cell;
    }
    // Adding 0.5 puts the camera mid-cell: cell 3 gives 3.5 cell sizes. The forward vector has
    // unit length (0.36 + 0.64 = 1).
    s.in = {.target_level = 1.0f,
            .frame_secs = 1.0f / 60.0f,
            .budget = 14,
            .camera = {(static_cast<float>(at.x) + 0.5f) * STREET_CELL_SIZE, 1.7f,
                       (static_cast<float>(at.z) + 0.5f) * STREET_CELL_SIZE},
            .forward = {0.6f, 0.0f, -0.8f}};
    return s;
  }();
  return spot;
}

void BM_street_light_selection_dense(benchmark::State& state) {
  const DenseSpot& s = dense_spot();
  // Every pass gets the same value-initialised slots, so no selection builds on the previous one.
  const std::array<LampSlot, STREET_LIGHT_COUNT> slots{};
  std::vector<Candidate> chosen;
  chosen.reserve(1024);
  for (auto _ : state) {
    select_lamps(s.index, s.in, slots, chosen);
    benchmark::DoNotOptimize(chosen.data());
  }
  state.counters["chosen"] = static_cast<double>(chosen.size());
}
BENCHMARK(BM_street_light_selection_dense)->Unit(benchmark::kMicrosecond);

// Reference: the same score for every lamp, then the same partial sort.
void BM_reference_score_every_lamp(benchmark::State& state) {
  const DenseSpot& s = dense_spot();
  std::vector<Candidate> all;
  all.reserve(s.index.lamp_count);
  for (auto _ : state) {
    all.clear();
    std::uint32_t order = 0;
    const float x = s.in.camera.x, z = s.in.camera.z;
    for (const auto& [cell, lamps] : s.index.cells) {
      for (const LampRecord& lamp : lamps) {
        const float dx = lamp.position.x - x, dz = lamp.position.z - z;
        const float d = std::sqrt(dx * dx + dz * dz);
        // Written as a negation so that a NaN distance is skipped too.
        if (!(d < LAMP_REACH)) continue;
        // Lower scores win. A lamp 20 units straight ahead scores 20 - 11 = 9, one directly behind
        // 31. The floor of 8 avoids dividing by zero and softens the direction term close up: 4
        // units ahead gives 4 - 5.5 = -1.5.
        all.push_back({d - 11.0f * ((dx * s.in.forward.x + dz * s.in.forward.z) / std::max(d, 8.0f)), order++, &lamp});
      }
    }
    // Matches the budget of 14 in dense_spot; the minimum keeps the sort's middle iterator within
    // the vector when fewer lamps are in reach.
    const std::size_t keep = std::min<std::size_t>(14, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(keep), all.end(),
                      [](const Candidate& a, const Candidate& b) { return a.score < b.score || (a.score == b.score && a.order < b.order); });
    benchmark::DoNotOptimize(all.data());
  }
}
BENCHMARK(BM_reference_score_every_lamp)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelvo::game::street_lights
