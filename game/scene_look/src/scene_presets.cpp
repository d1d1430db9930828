#include "kelvo/game/scene_look/scene_presets.hpp"

#include <string_view>

#include "kelvo/game/state/slots.hpp"

namespace kelvo::game {
namespace {

using engine::QualityProfile;

// Shadows reach farther on Ultra than the table's 80 units.
constexpr float ULTRA_SHADOW_DISTANCE = 185.0f;

struct QualityKey {
  std::string_view action;
  QualityProfile profile;
};
// In the order tested: with several pressed in one frame the last wins.
// Balanced has no key; it comes only from the HUD.
constexpr QualityKey QUALITY_KEYS[] = {
    {"quality_auto", QualityProfile::Auto},
    {"quality_eco", QualityProfile::Eco},
    {"quality_power", QualityProfile::Power},
    {"quality_ultra", QualityProfile::Ultra},
};

struct WeatherKey {
  std::string_view action;
  Weather weather;
};
// Sunrise and sunset have no key; they come only from the HUD.
constexpr WeatherKey WEATHER_KEYS[] = {
    {"daylight", Weather::Daylight}, {"haze", Weather::Haze},       {"night", Weather::Night},
    {"after_rain", Weather::AfterRain}, {"rain", Weather::Rain},
};

// Names of adapters that rasterise on the CPU, compared in lower case.
constexpr std::string_view SOFTWARE_ADAPTERS[] = {"swiftshader", "llvmpipe", "software rasterizer"};

bool names_software_adapter(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view s : SOFTWARE_ADAPTERS)
    if (lower.find(s) != std::string::npos) return true;
  return false;
}

QualityProfile web_gpu_profile(const engine::DeviceCapabilities& caps) {
  if (!caps.compute_shaders || caps.max_texture_dimension_2d < 4096 || caps.max_storage_buffers_per_shader_stage < 4)
    return QualityProfile::Eco;
  if (names_software_adapter(caps.adapter_name)) return QualityProfile::Eco;
  if (caps.device_class == engine::DeviceClass::Discrete && caps.max_texture_dimension_2d >= 8192 &&
      caps.max_storage_buffers_per_shader_stage >= 8)
    return QualityProfile::Power;
  return QualityProfile::Balanced;
}

void take_quality_keys(engine::controls::Controls& controls, QualitySelection& selection, ScenePresetOutcome& out) {
  for (const QualityKey& key : QUALITY_KEYS) {
    if (!controls.take_press(key.action)) continue;
    out.keys_taken = true;
    if (selection.profile != key.profile) {
      selection.profile = key.profile;
      out.selection_changed = true;
    }
  }
}

void take_weather_keys(engine::controls::Controls& controls, Weather& weather, ScenePresetOutcome& out) {
  for (const WeatherKey& key : WEATHER_KEYS) {
    if (!controls.take_press(key.action)) continue;
    out.keys_taken = true;
    if (weather != key.weather) {
      weather = key.weather;
      out.weather_changed = true;
    }
  }
}

// Selection and discovered profile go to the controller. When it already
// held the selection and Auto has nothing to adopt, a fixed selection still
// resets the applied settings to its table row (a pressure step or an
// earlier Ultra override may have moved them).
void hand_over(QualityProfile effective, QualityProfile discovered, engine::DynamicQualityController& controller) {
  if (!controller.select(effective, discovered) && !controller.adopt_discovered_tier(discovered) &&
      effective != QualityProfile::Auto) {
    controller.reset_applied_to_profile_row(effective);
  }
  if (effective == QualityProfile::Ultra) controller.set_applied_shadow_distance(ULTRA_SHADOW_DISTANCE);
}

}  // namespace

QualityProfile discovered_profile(const engine::DeviceCapabilities& caps) {
  if (caps.backend == engine::GpuBackend::WebGpu) return web_gpu_profile(caps);
  return caps.recommended_profile();
}

ScenePresetOutcome apply_scene_presets_step(ScenePresetsMemory& memory, const ScenePresetInputs& in,
                                            QualitySelection& selection, Weather& weather,
                                            engine::DynamicQualityController& controller) {
  ScenePresetOutcome out;
  // The HUD's handlers store only valid values; none means nothing queued.
  if (in.profile_request) {
    const QualityProfile requested = *in.profile_request;
    if (requested != selection.profile) {
      selection.profile = requested;
      out.selection_changed = true;
    }
  }
  if (in.weather_request) {
    const Weather requested = *in.weather_request;
    if (requested != weather) {
      weather = requested;
      out.weather_changed = true;
    }
  }
  if (in.controls) take_quality_keys(*in.controls, selection, out);

  QualityProfile discovered = memory.discovered;
  if (in.capabilities && (in.capabilities_changed || memory.pending)) discovered = discovered_profile(*in.capabilities);
  const QualityProfile effective =
      !in.native_raylit && in.gate_stage != uploads::STARTUP_READY ? QualityProfile::Eco : selection.profile;
  if (memory.pending || discovered != memory.discovered || effective != memory.handed_selection) {
    memory.discovered = discovered;
    memory.handed_selection = effective;
    memory.pending = false;
    hand_over(effective, discovered, controller);
    out.handed_over = true;
  }

  if (in.controls) take_weather_keys(*in.controls, weather, out);
  return out;
}

void apply_scene_presets(fw::Query<fw::Mut<engine::controls::Controls>> controls,
                         fw::Res<engine::DeviceCapabilities> capabilities,
                         fw::ResMut<engine::DynamicQualityController> controller,
                         fw::ResMut<QualitySelection> selection, fw::ResMut<Weather> weather,
                         fw::Option<fw::Res<uploads::StartupGate>> gate, fw::Option<fw::Res<NativeRaylit>> raylit,
                         fw::Local<ScenePresetsMemory> memory) {
  // The game spawns one Controls; without it no key counts.
  std::optional<fw::Mut<engine::controls::Controls>> player;
  for (fw::Mut<engine::controls::Controls> c : controls) {
    player = c;
    break;
  }
  const ScenePresetInputs in{
      .profile_request = GRAPHICS_PROFILE_REQUEST.take().profile,
      .weather_request = WEATHER_REQUEST.take().preset,
      .controls = player ? &player->bypass_change_detection() : nullptr,
      .capabilities = &*capabilities,
      .capabilities_changed = capabilities.is_changed(),
      .gate_stage = gate ? (*gate)->load() : std::uint8_t{0},
      .native_raylit = raylit.has_value(),
  };
  QualitySelection next_selection = *selection;
  Weather next_weather = *weather;
  const ScenePresetOutcome out = apply_scene_presets_step(*memory, in, next_selection, next_weather,
                                                          controller.bypass_change_detection());
  // Two keys in one frame may write and undo a change: mark only a real one.
  if (next_selection != *selection) selection.write() = next_selection;
  if (next_weather != *weather) weather.write() = next_weather;
  if (out.keys_taken) player->set_changed();
  if (out.handed_over) controller.set_changed();
}

}  // namespace kelvo::game
