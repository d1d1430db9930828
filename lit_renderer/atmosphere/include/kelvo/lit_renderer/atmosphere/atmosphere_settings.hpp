#pragma once
// A camera's atmosphere settings: the sizes of its four lookup tables, the
// steps each table's march takes, the depth the aerial-view volume covers,
// the step budget of the per-pixel march and whether the sky pass reads the
// tables or marches every pixel.
//
// `AtmosphereSettings` goes on a 3D camera (main world); the extraction
// turns it into the camera's `GpuAtmosphereSettings` every frame with
// `GpuAtmosphereSettings::from_settings`. Zero sizes and zero sample counts
// would divide by zero in the shaders' table mappings and marches, so the
// extraction raises them to 1 (and a non-positive, infinite or NaN aerial distance
// to one metre) with `guard_atmosphere_settings`, warning once per camera.
//
// Pure data; any thread.

#include <cstdint>

#include "fw/math/int_vec.hpp"
#include "fw/reflect/math_types.hpp"
#include "fw/reflect/reflect.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_records.hpp"

namespace kelvo::lit_renderer {

enum class AtmosphereMode : std::uint32_t {
  LookupTexture = 0,  // sky and aerial perspective from the tables
  Raymarched = 1,     // the sky pass marches every pixel (the tables are still built)
};

struct AtmosphereSettings {
  fw::UVec2 transmittance_lut_size{256, 128};
  fw::UVec2 multiscattering_lut_size{32, 32};
  fw::UVec2 sky_view_lut_size{400, 200};
  fw::UVec3 aerial_view_lut_size{32, 32, 32};
  std::uint32_t transmittance_lut_samples = 40;
  // Carried to the GPU; the multiple-scattering pass always integrates 64
  // directions (its workgroup depth).
  std::uint32_t multiscattering_lut_dirs = 64;
  std::uint32_t multiscattering_lut_samples = 20;
  std::uint32_t sky_view_lut_samples = 16;
  std::uint32_t aerial_view_lut_samples = 10;
  float aerial_view_lut_max_distance = 3.2e4f;  // metres
  std::uint32_t sky_max_samples = 16;
  AtmosphereMode rendering_method = AtmosphereMode::LookupTexture;
};

// The game camera's values: the defaults with a 384 x 192 sky-view table
// of 24 steps and an aerial volume 1400 m deep.
AtmosphereSettings game_atmosphere_settings();

// Raises every zero size and sample count to 1 and a non-positive, infinite or NaN
// aerial distance to 1 m; true when anything changed.
bool guard_atmosphere_settings(GpuAtmosphereSettings& settings);

inline constexpr const char* ATMOSPHERE_SETTINGS_GUARDED =
    "Atmosphere settings of camera {} have a zero size, sample count or aerial distance; raised to 1";

FW_REFLECT_ENUM(AtmosphereMode, "volmar_pbr::atmosphere::AtmosphereMode", LookupTexture, Raymarched);
FW_REFLECT_STRUCT(AtmosphereSettings, "volmar_pbr::atmosphere::AtmosphereSettings", transmittance_lut_size,
                  multiscattering_lut_size, sky_view_lut_size, aerial_view_lut_size, transmittance_lut_samples,
                  multiscattering_lut_dirs, multiscattering_lut_samples, sky_view_lut_samples, aerial_view_lut_samples,
                  aerial_view_lut_max_distance, sky_max_samples, rendering_method);
// Built from reflection, a field that is absent or does not convert keeps
// its default: an unknown mode name reads as LookupTexture.
FW_REFLECT_LENIENT(AtmosphereSettings);
FW_REFLECT_STRUCT(GpuAtmosphereSettings, "volmar_pbr::atmosphere::GpuAtmosphereSettings", transmittance_lut_size,
                  multiscattering_lut_size, sky_view_lut_size, aerial_view_lut_size, transmittance_lut_samples,
                  multiscattering_lut_dirs, multiscattering_lut_samples, sky_view_lut_samples, aerial_view_lut_samples,
                  aerial_view_lut_max_distance, sky_max_samples, rendering_method);
FW_REFLECT_LENIENT(GpuAtmosphereSettings);

}  // namespace kelvo::lit_renderer
