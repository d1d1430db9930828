#pragma once
// Quality profiles and the per-profile settings table the quality controller
// loads its base and applied settings from.

#include <array>
#include <cstdint>

#include "fw/core/text.hpp"

namespace kelvo::engine {

// Eco..Ultra index the settings table. Auto is a selection only ("let the
// engine choose"); as a discovered-profile argument it means "nothing known".
enum class QualityProfile : std::uint8_t { Eco = 0, Balanced = 1, Power = 2, Ultra = 3, Auto = 4 };
FW_ENUM_NAMES(QualityProfile, Eco, Balanced, Power, Ultra, Auto)

struct QualitySettings {
  std::uint64_t budget_bytes = 0;
  std::uint64_t budget_slots = 0;
  std::uint64_t budget_bytes_per_frame = 0;
  std::uint64_t hair_guides = 0;
  std::uint64_t cloth_iterations = 0;
  float render_scale = 1.0f;  // fraction of the output resolution rendered
  std::uint32_t directional_shadow_map_size = 0;  // texels
  float shadow_distance = 0.0f;                   // world units
  float reflection_scale = 1.0f;
  std::uint32_t size_budget = 0;
  float animation_hz = 0.0f;
  float base_animation_hz = 0.0f;  // the table value, never reduced by pressure
  QualityProfile profile = QualityProfile::Balanced;
  bool soft_tissue = false;  // true exactly when profile is not Eco

  bool operator==(const QualitySettings&) const = default;
};

// One row per concrete profile, in the enum's order (Auto has none).
inline constexpr std::array<QualitySettings, 4> QUALITY_SETTINGS_TABLE{{
    {.budget_bytes = 128ull << 20,  // 128 MiB
     .budget_slots = 4,
     .budget_bytes_per_frame = 8ull << 20,  // 8 MiB
     .hair_guides = 0,
     .cloth_iterations = 0,
     .render_scale = 0.7f,
     .directional_shadow_map_size = 512,
     .shadow_distance = 80.0f,
     .reflection_scale = 1.0f,
     .size_budget = 1024,
     .animation_hz = 20.0f,
     .base_animation_hz = 20.0f,
     .profile = QualityProfile::Eco,
     .soft_tissue = false},
    {.budget_bytes = 256ull << 20,  // 256 MiB
     .budget_slots = 4,
     .budget_bytes_per_frame = 8ull << 20,  // 8 MiB
     .hair_guides = 128,
     .cloth_iterations = 2,
     .render_scale = 0.85f,
     .directional_shadow_map_size = 1024,
     .shadow_distance = 80.0f,
     .reflection_scale = 1.0f,
     .size_budget = 2048,
     .animation_hz = 30.0f,
     .base_animation_hz = 30.0f,
     .profile = QualityProfile::Balanced,
     .soft_tissue = true},
    {.budget_bytes = 768ull << 20,  // 768 MiB
     .budget_slots = 4,
     .budget_bytes_per_frame = 8ull << 20,  // 8 MiB
     .hair_guides = 1000,
     .cloth_iterations = 5,
     .render_scale = 1.0f,
     .directional_shadow_map_size = 2048,
     .shadow_distance = 80.0f,
     .reflection_scale = 1.0f,
     .size_budget = 4096,
     .animation_hz = 60.0f,
     .base_animation_hz = 60.0f,
     .profile = QualityProfile::Power,
     .soft_tissue = true},
    {.budget_bytes = 1536ull << 20,  // 1.5 GiB
     .budget_slots = 4,
     .budget_bytes_per_frame = 8ull << 20,  // 8 MiB
     .hair_guides = 3000,
     .cloth_iterations = 8,
     .render_scale = 1.0f,
     .directional_shadow_map_size = 4096,
     .shadow_distance = 80.0f,
     .reflection_scale = 1.0f,
     .size_budget = 4096,
     .animation_hz = 120.0f,
     .base_animation_hz = 120.0f,
     .profile = QualityProfile::Ultra,
     .soft_tissue = true},
}};

// A profile byte holds one of the five values; anything else came from a
// caller or file that wrote a raw byte and means no profile at all.
constexpr bool is_known_profile(QualityProfile p) {
  return static_cast<std::uint8_t>(p) <= static_cast<std::uint8_t>(QualityProfile::Auto);
}

// The table row of a concrete profile. Auto has no row and reads as Balanced;
// so does a byte that is no profile, which must never index past the table.
constexpr const QualitySettings& quality_settings_for(QualityProfile p) {
  const auto i = static_cast<std::size_t>(p);
  return i < QUALITY_SETTINGS_TABLE.size() ? QUALITY_SETTINGS_TABLE[i] : QUALITY_SETTINGS_TABLE[1];
}

}  // namespace kelvo::engine
