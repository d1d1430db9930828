#pragma once
// Posed corners of one quad of the cloth motion's panel grid.

#include <array>
#include <cstdint>
#include <span>

#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::garments {

// The fields of a cloth node that posing reads (the cloth motion owns the
// full node). Offsets are expressed in the node's basis.
struct ClothNode {
  // x, y and z axis; only xyz of each column is used.
  std::array<fw::Vec4, 3> basis{fw::Vec4{1, 0, 0, 0}, fw::Vec4{0, 1, 0, 0}, fw::Vec4{0, 0, 1, 0}};
  fw::Vec3 position{};
  fw::Vec3 rest_offset{};
  fw::Vec3 current_offset{};
};

namespace motion {

// The posed points of nodes a, b, c, d, three coordinates each. Indices are
// the cloth motion's own and lie inside `nodes`.
std::array<float, 12> posed_quad_points(const std::array<std::uint32_t, 4>& quad, std::span<const ClothNode> nodes);

}  // namespace motion

}  // namespace kelvo::garments
