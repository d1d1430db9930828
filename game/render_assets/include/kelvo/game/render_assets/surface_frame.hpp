#pragma once
// Texture coordinates and tangents for city-mesh parts that store none,
// projected from the part's kind, the point's position and its normal.
// Steep points use a side frame around the vertical, flat ones a frame
// that follows the world x axis across the slope, so tiling stays
// continuous across walls and ground alike.
//
// Pure: safe on any thread, no allocation, about a dozen multiplies, two
// square roots and a division per point.

#include <cstdint>
#include <optional>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::game::render_assets {

struct SurfaceFrame {
  fw::Vec2 uv;       // texture coordinate, in texture repeats
  fw::Vec4 tangent;  // unit tangent x, y, z and handedness w (+1 or -1)
};

// None for kinds without a procedural projection (0, 3, 5, 12 to 18, 20,
// 23 and above). A zero or non-finite normal counts as straight up.
std::optional<SurfaceFrame> procedural_surface_frame(std::uint32_t kind, fw::Vec3 position, fw::Vec3 normal) noexcept;

// What the frame takes from the normal alone: the two texture axes and the
// tangent. Every point of a flat face shares them, so a decoder meeting the
// same normal again reuses them and only projects the position.
struct SurfaceProjection {
  fw::Vec3 u;
  fw::Vec3 v;
  fw::Vec4 tangent;
};
std::optional<SurfaceProjection> surface_projection(std::uint32_t kind, fw::Vec3 normal) noexcept;
// The frame at a position: uv = (u . position, v . position).
// Inline: decoders call it once per point.
inline SurfaceFrame project_surface(const SurfaceProjection& projection, fw::Vec3 position) noexcept {
  return SurfaceFrame{.uv = {projection.u.dot(position), projection.v.dot(position)}, .tangent = projection.tangent};
}

}  // namespace kelvo::game::render_assets
