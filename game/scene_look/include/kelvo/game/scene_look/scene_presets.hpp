#pragma once
// The weather and quality presets: every frame `apply_scene_presets` takes
// the HUD's queued weather and profile requests and the preset keys, works
// out which profile the render device deserves, and hands the player's
// selection and that profile to the dynamic quality controller. Until the
// start-up gate reports ready (and unless ray-traced lighting runs) the
// controller sees Eco, so the first seconds of streaming stay light.
//
// The controller is written, and marked changed, only on a hand-over: when
// the selection handed to it or the discovered profile changes, or on the
// first run. Everything else is a few comparisons and two slot takes.

#include <cstdint>
#include <optional>

#include "fw/ecs/query.hpp"
#include "fw/ecs/system_param.hpp"
#include "kelvo/engine/controls/controls.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/game/scene_look/lighting_flags.hpp"
#include "kelvo/game/state/weather.hpp"
#include "kelvo/game/uploads/acknowledge_uploads.hpp"

namespace kelvo::game {

// Resource: the profile the player chose (Auto: let the engine choose).
struct QualitySelection {
  engine::QualityProfile profile = engine::QualityProfile::Auto;
  friend bool operator==(const QualitySelection&, const QualitySelection&) = default;
};


// The system's own memory between runs; it starts with a hand-over pending.
struct ScenePresetsMemory {
  engine::QualityProfile discovered = engine::QualityProfile::Auto;
  engine::QualityProfile handed_selection = engine::QualityProfile::Auto;
  bool pending = true;
};

// The profile the device deserves. WebGPU adapters are rated here (a
// software adapter or thin limits give Eco); every other backend follows
// DeviceCapabilities::recommended_profile.
engine::QualityProfile discovered_profile(const engine::DeviceCapabilities& caps);

// One frame's inputs besides the resources the step writes.
struct ScenePresetInputs {
  std::optional<engine::QualityProfile> profile_request;  // taken from the HUD's slot
  std::optional<Weather> weather_request;  // taken from the HUD's slot
  engine::controls::Controls* controls = nullptr;  // the player's; null when none exists
  const engine::DeviceCapabilities* capabilities = nullptr;
  bool capabilities_changed = false;
  std::uint8_t gate_stage = 0;  // the start-up gate's byte; none reads 0 (still starting)
  bool native_raylit = false;  // NativeRaylit exists
};

struct ScenePresetOutcome {
  bool selection_changed = false;  // written at least once (a later key may undo it)
  bool weather_changed = false;    // written at least once
  bool keys_taken = false;  // a preset key's press was consumed
  bool handed_over = false;  // the controller was written
};

// One run, without the world: the caller marks what the outcome says.
ScenePresetOutcome apply_scene_presets_step(ScenePresetsMemory& memory, const ScenePresetInputs& in,
                                            QualitySelection& selection, Weather& weather,
                                            engine::DynamicQualityController& controller);

// The system (Update schedule).
void apply_scene_presets(fw::Query<fw::Mut<engine::controls::Controls>> controls,
                         fw::Res<engine::DeviceCapabilities> capabilities,
                         fw::ResMut<engine::DynamicQualityController> controller,
                         fw::ResMut<QualitySelection> selection, fw::ResMut<Weather> weather,
                         fw::Option<fw::Res<uploads::StartupGate>> gate, fw::Option<fw::Res<NativeRaylit>> raylit,
                         fw::Local<ScenePresetsMemory> memory);

}  // namespace kelvo::game
