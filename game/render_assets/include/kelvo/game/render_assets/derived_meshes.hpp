#pragma once
// Two small mesh builders: the reduced copy of a triangle mesh that the
// ray-traced lighting path accepts, and the mesh of a rain layer.
//
// Both give triangle lists kept for the render world only, with ray tracing
// allowed and no attribute compression. Pure and safe on any thread.
//
// Cost: the ray mesh copies the attribute data once (plus a MikkTSpace run
// when the source has UVs but no tangents); the rain mesh allocates its
// three lists once at their final size (48, 32 and 24 bytes per quad).

#include <cstdint>
#include <optional>

#include "fw/scene/mesh.hpp"

namespace kelvo::game::render_assets {

// Positions, normals, the first UV set (zeros when the source has none),
// tangents (copied, generated, or built from the normals) and 32-bit
// indices; nothing else. None for a source that is not a triangle list,
// lacks positions, normals (three floats) or indices, or whose data has
// already gone to the render world.
std::optional<fw::Mesh> build_ray_mesh(const fw::Mesh& source);

// `count` quads whose four corners sit at (i, 0, 0), the quad number i in
// x, with corner UVs (0,0), (1,0), (1,1), (0,1); indices 4i, 4i+1, 4i+2,
// 4i, 4i+2, 4i+3. No normals. The rain shader places and shapes each quad.
fw::Mesh build_rain_quad_mesh(std::uint32_t count);

}  // namespace kelvo::game::render_assets
