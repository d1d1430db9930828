#pragma once
// One texel of a scattering medium's F x P scattering table (row-major:
// x = index mod F is the falloff coordinate, y = index div F the scattering
// angle). The angle rows are spaced so that more of them lie near mu = +-1:
// c = 2 (y + 0.5) / P - 1 and mu = sign(c) (1 - (1 - |c|)^2), the inverse of
// the square-root mapping the atmosphere shader samples the table with.
//
// RGB sums falloff(s) x phase(mu) x scattering colour over the terms whose
// phase function answers at mu; alpha is 0. Pure; any thread.

#include <cstdint>
#include <span>

#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_luts.hpp"

namespace kelvo::lit_renderer {

// The falloff coordinate s and cosine mu of element `index`.
struct ScatteringLutCoordinates {
  float s = 0.0f;
  float mu = 0.0f;
};
ScatteringLutCoordinates scattering_lut_coordinates(std::uint32_t index, std::uint32_t falloff_resolution,
                                                    std::uint32_t phase_resolution);

fw::Vec4 scattering_lut_texel(std::uint32_t index, std::uint32_t falloff_resolution, std::uint32_t phase_resolution,
                              std::span<const ScatteringTerm> terms);

}  // namespace kelvo::lit_renderer
