#pragma once
// Directional-light shadows from the applied quality settings: the shadow-map
// size and a cascade configuration per light ending at the profile's shadow
// distance (or earlier, where an authored configuration ends earlier).

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kelvo/engine/core/applied_quality.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace kelvo::engine {

// A cascade configuration authored for one directional light.
struct AuthoredShadowCascades {
  std::vector<float> bounds;  // far bounds, ascending
  float overlap_proportion = 0.2f;
  float minimum_distance = 0.1f;
};

// The framework's cascade builder settings: its output is computed there.
struct CascadeBuilderSettings {
  std::uint32_t num_cascades = 4;
  float minimum_distance = 0.1f;
  float maximum_distance = 0.0f;
  float first_cascade_far_bound = 10.0f;
  float overlap_proportion = 0.2f;
  bool operator==(const CascadeBuilderSettings&) const = default;
};

// An explicit configuration built from authored bounds.
struct ExplicitCascades {
  std::vector<float> bounds;
  float overlap_proportion = 0.2f;
  float minimum_distance = 0.1f;
  bool operator==(const ExplicitCascades&) const = default;
};

using CascadeChoice = std::variant<CascadeBuilderSettings, ExplicitCascades>;

struct LightCascades {
  CascadeChoice config;
  float final_bound = 0.0f;
};

// The configuration one light gets for shadow distance `d`.
LightCascades light_cascades(float d, const AuthoredShadowCascades* authored);

// One directional light as the shadow step sees it.
struct ShadowLightView {
  bool casts_shadows = false;
  const AuthoredShadowCascades* authored = nullptr;
  bool light_or_cascades_changed = false;  // added or changed since the last run
};

struct ShadowQualityInput {
  const DynamicQualityController* controller = nullptr;
  bool controller_changed = false;
  std::uint32_t* shadow_map_size = nullptr;  // the framework's setting; null when absent
  bool shadow_map_setting_changed = false;
  std::span<const ShadowLightView> lights;
  bool authored_removed = false;  // authored cascades removed from any light
  bool light_removed = false;     // a directional light removed
};

// Per light: the configuration to insert, or none to leave it alone. Empty
// when nothing relevant changed and the run did nothing.
struct ShadowQualityOutcome {
  bool ran = false;
  std::vector<std::optional<CascadeChoice>> light_configs;
};

ShadowQualityOutcome apply_shadow_quality_step(const ShadowQualityInput& in, AppliedQuality& applied);

}  // namespace kelvo::engine
