#pragma once
// The two tangent rules build_city_mesh applies to a whole part, over its
// index list in the width it was stored in (instantiated for 16- and 32-bit
// indices). Internal to the render assets library. Pure; safe on any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"

namespace kelvo::game::render_assets::city_mesh {

// Per-triangle tangents written into `tangents` in triangle order: a corner
// shared by several triangles keeps the last one's tangent.
template <class Index>
void triangle_tangents(std::span<const fw::Vec2> uvs, std::span<const fw::Vec3> positions,
                       std::span<const fw::Vec3> normals, std::span<fw::Vec4> tangents, std::span<const Index> indices);

// Each vertex's tangent summed over its triangles, made perpendicular to its
// normal and given the handedness of the sum.
template <class Index>
std::vector<fw::Vec4> accumulated_tangents(std::span<const fw::Vec2> uvs, std::span<const fw::Vec3> positions,
                                           std::span<const fw::Vec3> normals, std::span<const Index> indices);

}  // namespace kelvo::game::render_assets::city_mesh
