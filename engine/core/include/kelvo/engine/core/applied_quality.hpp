#pragma once
// What the engine last applied of the quality settings, for readers such as
// the game's status report.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/quality_profile.hpp"

namespace kelvo::engine {

// Settings the engine's own quality systems do not apply.
inline constexpr std::array<std::string_view, 6> UNAPPLIED_SETTINGS{
    "reflection_scale", "hair_guides", "cloth_iterations", "soft_tissue", "animation_hz", "gpu_frame_ms"};

struct AppliedQuality {
  std::optional<float> render_scale;                        // rendered width / window width
  std::optional<std::uint32_t> directional_shadow_map_size;  // present while a directional light casts shadows
  std::optional<float> shadow_distance;                     // largest final cascade bound of shadow casters
  std::optional<std::uint32_t> spare_slot;                  // no engine system fills it
  QualitySettings settings = quality_settings_for(QualityProfile::Balanced);
  const std::array<std::string_view, 6>* unapplied_settings = &UNAPPLIED_SETTINGS;
  std::string_view reason = "not_applied";
  std::optional<std::pair<std::uint32_t, std::uint32_t>> render_target_size;
  // The managed camera's method; none when no camera is managed or it has
  // none. A report that needs a byte writes the enum's value, 255 for none.
  std::optional<CameraAntiAliasing> anti_aliasing;
};

}  // namespace kelvo::engine
