#pragma once
// The split-sum table as the lit shaders sample it (bilinear, clamped, at
// texel centres), read from the same generated image PbrPlugin uploads, for
// C++ references of drawn pictures.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fw/image_io/texel_packing.hpp"
#include "kelvo/lit_renderer/plugin/pbr_plugin.hpp"
#include "kelvo/lit_renderer/reference/pbr_lighting.hpp"

namespace kelvo::lit_renderer::testing {

struct DfgTable {
  fw::Image image = dfg_lut_image();
  reference::Vec2 texel(int i, int j) const {
    i = std::clamp(i, 0, 63);
    j = std::clamp(j, 0, 63);
    std::uint16_t h[2];
    std::memcpy(h, image.data->data() + (std::size_t(j) * 64 + std::size_t(i)) * 4, sizeof h);
    return {fw::f16_to_f32(h[0]), fw::f16_to_f32(h[1])};
  }
  reference::Vec2 operator()(float roughness, float n_dot_v) const {
    const float u = n_dot_v * 64.0f - 0.5f, v = roughness * 64.0f - 0.5f;
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const float fu = u - float(i), fv = v - float(j);
    auto lerp = [](reference::Vec2 a, reference::Vec2 b, float t) {
      return reference::Vec2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
    };
    return lerp(lerp(texel(i, j), texel(i + 1, j), fu), lerp(texel(i, j + 1), texel(i + 1, j + 1), fu), fv);
  }
};

}  // namespace kelvo::lit_renderer::testing
