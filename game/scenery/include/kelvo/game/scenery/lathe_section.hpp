#pragma once
// Surfaces of revolution for turned, rotationally symmetric shapes (posts,
// bollards, lamp heads of the car centres): a profile of (radius, height)
// points is swept about the local y axis and appended to a mesh under
// construction.
//
//   LatheMesh mesh;
//   append_lathe_section(mesh, {{0.2f, 0}, {0.2f, 1}, {0, 1.1f}}, 16, fw::Quat::IDENTITY, {3, 0, 5});
//
// Each profile segment adds 2 (n + 1) vertices and 6 n indices; segments
// share no vertices (flat along the profile, smooth around the axis) and
// the seam has its own vertices.
//
// Pure; no state. A profile of fewer than two points, or 0 segments,
// appends nothing. A segment of zero length has no direction of its own:
// its normal is the rotated +y, and its vertices are still appended.

#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"

namespace kelvo::game::scenery {

struct LatheMesh {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;  // as many as positions
  std::vector<std::uint32_t> indices;
};

// Profile points are (radius, height); the angle runs from +z toward +x.
void append_lathe_section(LatheMesh& mesh, std::span<const fw::Vec2> profile, std::uint32_t segments,
                          const fw::Quat& rotation, fw::Vec3 translation);

}  // namespace kelvo::game::scenery
