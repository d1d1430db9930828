#pragma once
// Decoding of one part of a city-mesh payload (".ksp": ground, district,
// cell, detail and vehicle meshes) into a framework mesh, and the texture
// coordinates and tangents it derives for parts that store none.
//
//   CityMeshCursor cursor{.bytes = ByteCursor(payload_after_count), .compact = true, .response = false};
//   for (std::uint32_t i = 0; i < part_count; ++i)
//     if (auto part = build_city_mesh(cursor)) parts.push_back(std::move(*part)); else return broken_file;
//
// Pure and safe on any thread; each call works only on its cursor and its
// own new values.
//
// Cost: one pass over the part's bytes. Positions, normals, colours and
// indices are reserved once at their final size, and only after the part's
// byte count has been checked against what remains, so a damaged count can
// never cause a large allocation.
//
// Failure: any short input, non-finite float, kind out of range or not
// allowed for the version, index out of range, kind-17 colour out of range
// or rejected surface response gives none; the part's partial data is
// freed and the cursor's position is then unspecified (the loader fails the
// whole file).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/game/render_assets/byte_cursor.hpp"
#include "kelvo/game/render_assets/position_bounds.hpp"
#include "kelvo/game/render_assets/surface_response.hpp"

namespace kelvo::game::render_assets {

// The payload bytes after the magic and part count, with the version's
// three switches: "KSP3" none, "KSP4" compact, "KSP5" compact + response,
// "KSP6" all three.
struct CityMeshCursor {
  ByteCursor bytes;
  bool compact = false;   // 16-bit normals, colours and (up to 65,536 vertices) indices
  bool response = false;  // a surface-response record follows each part header
  bool classes = false;   // response classes 1 to 16 and flag_7 allowed
};

inline constexpr std::uint32_t CITY_MESH_MAX_KIND = 25;

struct CityMeshPart {
  fw::Mesh mesh;                           // triangle list, render world only, ray tracing allowed
  std::uint32_t kind = 0;                  // 0..25; always 0 with responses
  std::optional<SurfaceResponse> response;  // with the response switch only
  float roughness = 0.0f;                  // the header's values, as read
  float metallic = 0.0f;
  bool planar_uv_covers = false;  // kinds 2, 4, 6, 8, 19: the terrain-map UV set overlaps the unit square
  PositionBounds bounds;           // of the decoded positions, as `finite_position_bounds` takes it
};

// Decodes the next part and leaves the cursor after its last index.
std::optional<CityMeshPart> build_city_mesh(CityMeshCursor& cursor);

// One triangle's tangent, written to the tangents of a, b and c. The UV
// determinant's sign decides handedness with no epsilon (a zero keeps its
// sign bit); a normal that cannot be normalised counts as (0, 0, 1).
void triangle_tangent(std::span<const fw::Vec2> uvs, std::span<const fw::Vec3> positions,
                      std::span<const fw::Vec3> normals, std::span<fw::Vec4> tangents, std::uint32_t a,
                      std::uint32_t b, std::uint32_t c);

// Per-vertex tangents accumulated over the index triples from stored UVs
// and finished against each vertex's normal (a normal that cannot be
// normalised counts as (0, 1, 0)); triangles whose UV determinant is at
// most 2^-23 in magnitude add nothing.
std::vector<fw::Vec4> accumulated_uv_tangents(std::span<const fw::Vec2> uvs, std::span<const fw::Vec3> positions,
                                              std::span<const fw::Vec3> normals,
                                              std::span<const std::uint32_t> indices);

// A unit vector perpendicular to the unit vector n, continuous except where
// n.z changes sign.
fw::Vec3 perpendicular_of(fw::Vec3 n);

// The terrain-map UV set: (x / 400 + 0.5, z / 400 + 0.5) per position, and
// whether its bounding rectangle overlaps the open unit square.
struct PlanarUv {
  std::vector<fw::Vec2> uvs;
  bool covers = false;
};
PlanarUv planar_uv1(std::span<const fw::Vec3> positions);

}  // namespace kelvo::game::render_assets
