/*
 * Appends a surface of revolution to a mesh: a profile of (radius, height) points is swept around
 * the y axis, then rotated and translated. Each pair of neighbouring profile points becomes a band
 * with vertices of its own, so shading is flat along the profile and breaks sharply between bands.
 */
#include "kelvo/game/scenery/lathe_section.hpp"

#include <cmath>
#include <numbers>

namespace kelvo::game::scenery {

void append_lathe_section(LatheMesh& mesh, std::span<const fw::Vec2> profile, std::uint32_t segments,
                          const fw::Quat& rotation, fw::Vec3 translation) {
  // With no angular step there is no ring to close; dividing by zero would
  // append NaN positions.
  if (profile.size() < 2 || segments == 0) return;
  const std::size_t pairs = profile.size() - 1;
  // The first and last columns coincide in space but are stored separately: 8 segments give 9
  // columns of two vertices, 18 per band.
  const std::size_t ring = 2 * (std::size_t{segments} + 1);
  mesh.positions.reserve(mesh.positions.size() + pairs * ring);
  mesh.normals.reserve(mesh.normals.size() + pairs * ring);
  mesh.indices.reserve(mesh.indices.size() + pairs * 6 * std::size_t{segments});
  const float step = 2.0f * std::numbers::pi_v<float> / static_cast<float>(segments);
  for (std::size_t p = 0; p < pairs; ++p) {
    const float r0 = profile[p].x, y0 = profile[p].y;
    const float r1 = profile[p + 1].x, y1 = profile[p + 1].y;
    const auto base = static_cast<std::uint32_t>(mesh.positions.size());
    // (d, e) is the profile step turned a quarter. From (2, 0) to (2, 3), d = 3 and e = 0, so the
    // normal points straight out from the axis.
    const float d = y1 - y0, e = r0 - r1;
    const float w = 1.0f / std::sqrt(e * e + d * d);
    // A zero-length segment has no side direction: it faces up.
    const bool degenerate = !std::isfinite(w);
    for (std::uint32_t i = 0; i <= segments; ++i) {
      const float theta = static_cast<float>(i) * step;
      const float s = std::sin(theta), c = std::cos(theta);
      const fw::Vec3 local_normal = degenerate ? fw::Vec3{0.0f, 1.0f, 0.0f} : fw::Vec3{d * w * s, e * w, d * w * c};
      const fw::Vec3 normal = rotation * local_normal;
      mesh.positions.push_back(translation + rotation * fw::Vec3{r0 * s, y0, r0 * c});
      mesh.normals.push_back(normal);
      mesh.positions.push_back(translation + rotation * fw::Vec3{r1 * s, y1, r1 * c});
      mesh.normals.push_back(normal);
      if (i < segments) {
        // For a climbing profile both triangles run counter-clockwise seen from outside; reversing
        // the profile turns winding and normals inward together.
        const std::uint32_t k = base + 2 * i;
        for (std::uint32_t idx : {k, k + 2, k + 1, k + 2, k + 3, k + 1}) mesh.indices.push_back(idx);
      }
    }
  }
}

}  // namespace kelvo::game::scenery
