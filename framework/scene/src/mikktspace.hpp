#pragma once
// Tangent generation after the MikkTSpace method (default settings: the
// angular split threshold is 180 degrees, so only orientation splits a
// vertex's group).
//
// Steps: weld corners with bit-identical position, normal and uv; per face,
// the tangent direction from the uv derivatives (flipped when the uv
// triangle is mirrored) and the orientation flag; per corner, that tangent
// projected into the plane of the corner's normal and weighted by the
// corner's angle (also measured in that plane); sums per (welded vertex,
// orientation) group, normalised. w is +1 for preserved orientation, -1 for
// mirrored uvs. Faces with zero position area contribute nothing; their
// corners take their group's value, or (1, 0, 0, 1) when the group is empty.
// Vertices no face uses get (0, 0, 0, 0).
//
// Cost: O(corners) with one hash-map lookup per corner.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace fw::detail {

// None when the corner count is not a multiple of 3 or an index is out of range.
std::optional<std::vector<Vec4>> generate_mikktspace_tangents(std::span<const Vec3> positions,
                                                              std::span<const Vec3> normals,
                                                              std::span<const Vec2> uvs,
                                                              std::span<const std::uint32_t> corners);

}  // namespace fw::detail
