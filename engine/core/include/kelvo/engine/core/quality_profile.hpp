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

inline constexpr std::array<QualitySettings, 4> QUALITY_SETTINGS_TABLE{{
    {134217728, 4, 8388608, 0, 0, 0.7f, 512, 80.0f, 1.0f, 1024, 20.0f, 20.0f, QualityProfile::Eco, false},
    {268435456, 4, 8388608, 128, 2, 0.85f, 1024, 80.0f, 1.0f, 2048, 30.0f, 30.0f, QualityProfile::Balanced, true},
    {805306368, 4, 8388608, 1000, 5, 1.0f, 2048, 80.0f, 1.0f, 4096, 60.0f, 60.0f, QualityProfile::Power, true},
    {1610612736, 4, 8388608, 3000, 8, 1.0f, 4096, 80.0f, 1.0f, 4096, 120.0f, 120.0f, QualityProfile::Ultra, true},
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
