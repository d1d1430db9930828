/*
 * Computes one texel from its flat index alone: the index gives a falloff coordinate and a cosine,
 * and the terms are summed there. No state is kept, so texels can be computed in any order.
 */
#include "kelvo/lit_renderer/medium/scattering_lut_texel.hpp"

#include <cmath>

namespace kelvo::lit_renderer {

ScatteringLutCoordinates scattering_lut_coordinates(std::uint32_t index, std::uint32_t falloff_resolution,
                                                    std::uint32_t phase_resolution) {
  // Both resolutions must be at least 1, since a zero falloff resolution would divide by zero
  // here.
  const std::uint32_t x = index % falloff_resolution;
  const std::uint32_t y = index / falloff_resolution;
  const float s = (static_cast<float>(x) + 0.5f) / static_cast<float>(falloff_resolution);
  const float c = 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(phase_resolution) - 1.0f;
  // With P = 4, c is -0.75, -0.25, 0.25, 0.75 and mu is -0.9375, -0.4375, 0.4375, 0.9375: rows are
  // 0.5 apart near the ends, 0.875 across the middle.
  const float r = 1.0f - std::fabs(c);
  const float mu = (c >= 0.0f ? 1.0f : -1.0f) * (1.0f - r * r);
  return {s, mu};
}

fw::Vec4 scattering_lut_texel(std::uint32_t index, std::uint32_t falloff_resolution, std::uint32_t phase_resolution,
                              std::span<const ScatteringTerm> terms) {
  const ScatteringLutCoordinates at = scattering_lut_coordinates(index, falloff_resolution, phase_resolution);
  fw::Vec3 sum{};
  for (const ScatteringTerm& term : terms) {
    if (!term.phase) continue;
    const std::optional<fw::Vec3> p = term.phase(at.mu);
    if (!p) continue;
    // A term without a falloff function counts at full density at every altitude.
    const float f = term.falloff ? term.falloff(at.s) : 1.0f;
    sum += fw::Vec3{p->x * term.scattering.x, p->y * term.scattering.y, p->z * term.scattering.z} * f;
  }
  return {sum.x, sum.y, sum.z, 0.0f};
}

}  // namespace kelvo::lit_renderer
