/*
 * Turns atmosphere settings into their GPU form and keeps them usable. from_settings copies values
 * as they are, so a zero passes through it; guard_atmosphere_settings is the separate step that
 * raises such values.
 */
#include "kelvo/lit_renderer/atmosphere/atmosphere_settings.hpp"

#include <cmath>

namespace kelvo::lit_renderer {

GpuAtmosphereSettings GpuAtmosphereSettings::from_settings(const AtmosphereSettings& s) {
  GpuAtmosphereSettings g;
  g.transmittance_lut_size = s.transmittance_lut_size;
  g.multiscattering_lut_size = s.multiscattering_lut_size;
  g.sky_view_lut_size = s.sky_view_lut_size;
  g.aerial_view_lut_size = s.aerial_view_lut_size;
  g.transmittance_lut_samples = s.transmittance_lut_samples;
  g.multiscattering_lut_dirs = s.multiscattering_lut_dirs;
  g.multiscattering_lut_samples = s.multiscattering_lut_samples;
  g.sky_view_lut_samples = s.sky_view_lut_samples;
  g.aerial_view_lut_samples = s.aerial_view_lut_samples;
  g.aerial_view_lut_max_distance = s.aerial_view_lut_max_distance;
  g.sky_max_samples = s.sky_max_samples;
  // The GPU record holds a u32, so the enum's numeric values are what the shader sees.
  g.rendering_method = static_cast<std::uint32_t>(s.rendering_method);
  return g;
}

// Fields not set here keep the defaults of AtmosphereSettings.
AtmosphereSettings game_atmosphere_settings() {
  AtmosphereSettings s;
  s.sky_view_lut_size = {384, 192};
  s.sky_view_lut_samples = 24;
  s.aerial_view_lut_max_distance = 1400.0f;
  return s;
}

// Repairs in place and returns whether anything changed; a second call on the same settings
// returns false.
bool guard_atmosphere_settings(GpuAtmosphereSettings& s) {
  bool changed = false;
  auto at_least_one = [&](std::uint32_t& v) {
    if (v == 0) {
      v = 1;
      changed = true;
    }
  };
  // The sizes become texture extents in atmosphere_lut_descriptors, and WebGPU rejects an extent
  // of 0.
  for (std::uint32_t* v : {&s.transmittance_lut_size.x, &s.transmittance_lut_size.y, &s.multiscattering_lut_size.x,
                           &s.multiscattering_lut_size.y, &s.sky_view_lut_size.x, &s.sky_view_lut_size.y,
                           &s.aerial_view_lut_size.x, &s.aerial_view_lut_size.y, &s.aerial_view_lut_size.z,
                           &s.transmittance_lut_samples, &s.multiscattering_lut_dirs, &s.multiscattering_lut_samples,
                           &s.sky_view_lut_samples, &s.aerial_view_lut_samples, &s.sky_max_samples})
    at_least_one(*v);
  // The aerial lookup divides by the distance and by the slice depth.
  if (!(s.aerial_view_lut_max_distance > 0.0f) || !std::isfinite(s.aerial_view_lut_max_distance)) {
    // Negating the > test also catches NaN, which fails that comparison; infinity passes it and
    // needs isfinite. So -5, 0, NaN and infinity all end up as 1.
    s.aerial_view_lut_max_distance = 1.0f;
    changed = true;
  }
  return changed;
}

}  // namespace kelvo::lit_renderer
