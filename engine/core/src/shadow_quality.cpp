/*
 * Applies the controller's shadow settings to the shadow map size and to the cascades of each
 * light. The step returns early when none of its inputs changed; otherwise it records the settings
 * in AppliedQuality, has light_cascades fit each light to the shadow distance, and returns the new
 * configurations for the caller to apply.
 */
#include "kelvo/engine/core/shadow_quality.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::engine {

namespace {
constexpr std::size_t MAX_AUTHORED_BOUNDS = 3;
}

LightCascades light_cascades(float d, const AuthoredShadowCascades* authored) {
  // The negated comparison also sends a NaN distance here, as well as one at or below the authored
  // minimum.
  if (authored == nullptr || !(d > authored->minimum_distance))
    return LightCascades{CascadeBuilderSettings{.maximum_distance = d}, d};
  float final_bound = d;
  if (!authored->bounds.empty()) {
    const float last = authored->bounds.back();
    final_bound = (std::isnan(last) || std::isnan(d)) ? last : std::min(last, d);
  }
  ExplicitCascades cfg{{}, authored->overlap_proportion, authored->minimum_distance};
  // Keeps up to three authored bounds below the final one, which is then appended, so there are at
  // most four cascades. Bounds 10, 30, 80 with d = 50 become 10, 30, 50; bounds 5, 10, 20, 40, 80
  // with d = 100 become 5, 10, 20, 80.
  for (float b : authored->bounds) {
    if (cfg.bounds.size() == MAX_AUTHORED_BOUNDS) break;
    if (b < final_bound) cfg.bounds.push_back(b);
  }
  cfg.bounds.push_back(final_bound);
  return LightCascades{std::move(cfg), final_bound};
}

ShadowQualityOutcome apply_shadow_quality_step(const ShadowQualityInput& in, AppliedQuality& applied) {
  ShadowQualityOutcome out;
  const bool any_light_changed =
      std::any_of(in.lights.begin(), in.lights.end(), [](const ShadowLightView& l) { return l.light_or_cascades_changed; });
  if (!in.controller_changed && !in.shadow_map_setting_changed && !any_light_changed && !in.authored_removed &&
      !in.light_removed)
    return out;
  out.ran = true;

  const QualitySettings& s = in.controller->applied();
  applied.settings = s;
  applied.reason = in.controller->reason();

  const bool any_caster =
      std::any_of(in.lights.begin(), in.lights.end(), [](const ShadowLightView& l) { return l.casts_shadows; });
  if (in.shadow_map_size != nullptr) {
    *in.shadow_map_size = s.directional_shadow_map_size;
    // The setting is written even without a caster, but it is reported as applied only when some
    // light casts shadows.
    applied.directional_shadow_map_size =
        any_caster ? std::optional<std::uint32_t>(s.directional_shadow_map_size) : std::nullopt;
  } else {
    applied.directional_shadow_map_size.reset();
  }

  const float d = s.shadow_distance;
  std::optional<float> max_bound;
  out.light_configs.reserve(in.lights.size());
  // light_configs stays parallel to in.lights, with an empty entry for a light that keeps its
  // present cascades. The bound is still computed for such a light, because the reported distance
  // is the largest among all casters.
  for (const ShadowLightView& l : in.lights) {
    LightCascades lc = light_cascades(d, l.authored);
    if (l.casts_shadows) max_bound = max_bound ? std::max(*max_bound, lc.final_bound) : lc.final_bound;
    if (in.controller_changed || l.light_or_cascades_changed || in.authored_removed)
      out.light_configs.emplace_back(std::move(lc.config));
    else
      out.light_configs.emplace_back(std::nullopt);
  }
  applied.shadow_distance = max_bound;
  return out;
}

}  // namespace kelvo::engine
