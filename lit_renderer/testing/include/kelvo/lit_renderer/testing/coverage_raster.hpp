#pragma once
// The C++ coverage of triangles for silhouette checks of drawn pictures:
// which pixel centres of a width × height picture front faces cover
// (counter-clockwise on screen, as the mesh pipeline culls back faces),
// optionally only where the perspective-correct vertex alpha reaches a
// mask cutoff; and the raster's own edges, where a pixel-centre test and a
// device's rasteriser may round either way.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/mat4.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::lit_renderer::testing {

struct CoverageRaster {
  std::uint32_t width = 0, height = 0;
  std::vector<bool> covered = std::vector<bool>(std::size_t{width} * height, false);

  CoverageRaster(std::uint32_t w, std::uint32_t h) : width(w), height(h), covered(std::size_t{w} * h, false) {}

  // `alpha`: per-vertex alpha (empty: every fragment kept), tested against
  // `cutoff`.
  void add(std::span<const fw::Vec3> positions, std::span<const std::uint32_t> indices, const fw::Mat4& clip_from_world,
           std::span<const float> alpha = {}, float cutoff = 0.0f) {
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
      float sx[3], sy[3], inv_w[3], a[3];
      bool behind = false;
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t i = indices[t + k];
        const fw::Vec4 c = clip_from_world.mul_vec4({positions[i].x, positions[i].y, positions[i].z, 1.0f});
        if (c.w <= 1e-6f) behind = true;
        inv_w[k] = 1.0f / c.w;
        sx[k] = (c.x * inv_w[k] * 0.5f + 0.5f) * float(width);
        sy[k] = (0.5f - c.y * inv_w[k] * 0.5f) * float(height);
        a[k] = alpha.empty() ? 1.0f : alpha[i];
      }
      if (behind) continue;
      // Screen y grows downwards: a front face has negative signed area here.
      const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
      if (area >= 0.0f) continue;
      const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
      const int x1 = std::min(int(width) - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
      const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
      const int y1 = std::min(int(height) - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const float px = float(x) + 0.5f, py = float(y) + 0.5f;
          float l[3];
          for (int k = 0; k < 3; ++k) {
            const int b = (k + 1) % 3, c = (k + 2) % 3;
            l[k] = ((sx[c] - sx[b]) * (py - sy[b]) - (px - sx[b]) * (sy[c] - sy[b])) / area;
          }
          if (l[0] < 0.0f || l[1] < 0.0f || l[2] < 0.0f) continue;
          const float w = l[0] * inv_w[0] + l[1] * inv_w[1] + l[2] * inv_w[2];
          const float alpha_here = (l[0] * a[0] * inv_w[0] + l[1] * a[1] * inv_w[1] + l[2] * a[2] * inv_w[2]) / w;
          if (alpha_here >= cutoff) covered[std::size_t(y) * width + std::size_t(x)] = true;
        }
    }
  }

  bool at(std::uint32_t x, std::uint32_t y) const { return covered[std::size_t{y} * width + x]; }
  std::size_t count() const { return static_cast<std::size_t>(std::count(covered.begin(), covered.end(), true)); }

  // The 3 × 3 neighbourhood holds both covered and uncovered pixels.
  bool on_edge(std::uint32_t x, std::uint32_t y) const {
    bool any = false, all = true;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = int(x) + dx, ny = int(y) + dy;
        if (nx < 0 || ny < 0 || nx >= int(width) || ny >= int(height)) continue;
        const bool c = at(std::uint32_t(nx), std::uint32_t(ny));
        any = any || c;
        all = all && c;
      }
    return any && !all;
  }
};

}  // namespace kelvo::lit_renderer::testing
