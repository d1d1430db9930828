#pragma once
// Bounced sun and sky light on a coarse grid of 8 x 8 probes over the
// ground: the renderer's diffuse ambient term takes the probe values around
// a point. Main-world resource; the render world gets a copy each frame it
// changed and writes it into the Lights block, region first as that block
// lays it out. The game's indirect light grid writes it.

#include <array>
#include <cstddef>

#include "fw/math/vec4.hpp"
#include "kelvo/lit_renderer/lights/gpu_light_records.hpp"

namespace kelvo::lit_renderer {

struct DiffuseIrradianceGrid {
  static constexpr std::size_t SIDE = 8;
  static constexpr std::size_t PROBES = SIDE * SIDE;
  static constexpr fw::Vec4 EMPTY{0.0f, 0.0f, 0.0f, 1.0f};  // no bounce, open sky

  // (origin x, origin z, 1 / extent, 0). A third component of 0 or less
  // means no grid: the renderer then uses the empty value everywhere.
  fw::Vec4 region{0.0f, 0.0f, 0.0f, 0.0f};
  // Probe i lies in column i mod 8 (x) and row i / 8 (z); each value is
  // (red, green, blue, sky visibility).
  std::array<fw::Vec4, PROBES> samples = filled(EMPTY);

  static constexpr std::array<fw::Vec4, PROBES> filled(fw::Vec4 v) {
    std::array<fw::Vec4, PROBES> out{};
    for (auto& e : out) e = v;
    return out;
  }
  friend bool operator==(const DiffuseIrradianceGrid&, const DiffuseIrradianceGrid&) = default;
};

// The grid as the Lights block's ground-grid record.
GpuGroundGrid ground_grid(const DiffuseIrradianceGrid& grid);

}  // namespace kelvo::lit_renderer
