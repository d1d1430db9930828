#pragma once
// Hair-card geometry: package vertices turned into the vertex lists of a card
// mesh, card tangents, and the guide-following offsets and tangents the
// follow passes apply every update.
//
// To normalise a vector is to divide it by its length when the reciprocal of
// that length is finite and positive; otherwise normalising fails and each
// routine names its fallback.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/math/mat4.hpp"
#include "fw/math/quat.hpp"
#include "fw/math/vec2.hpp"
#include "fw/math/vec3.hpp"
#include "fw/math/vec4.hpp"
#include "fw/scene/mesh.hpp"
#include "kelvo/digitaltwin/hair/hair_package.hpp"

namespace kelvo::digitaltwin::hair {

// The points of one guide strand, from the root; package guides have three
// (root, middle, tip).
using GuidePoints = std::vector<fw::Vec3>;

// Which guide moves a card vertex and where along it (0 root, 1 tip).
struct GuideBinding {
  std::uint64_t guide = 0;
  float along = 0.0f;

  friend bool operator==(const GuideBinding&, const GuideBinding&) = default;
};

// The vertex data of one card or scalp mesh, ready to become a framework
// mesh (triangle list, 32-bit indices). `tangents` is empty for the scalp
// shell; `bindings` is empty unless the mesh follows guides.
struct CardMesh {
  std::vector<fw::Vec3> positions;
  std::vector<fw::Vec3> normals;
  std::vector<fw::Vec2> uvs;
  std::vector<fw::Vec4> tangents;
  std::vector<GuideBinding> bindings;
  std::vector<std::uint32_t> indices;
};

std::vector<const HairVertex*> vertex_refs(std::span<const HairVertex> vertices);
std::vector<fw::Vec3> vertex_positions(std::span<const HairVertex* const> refs);
std::vector<fw::Vec3> vertex_normals(std::span<const HairVertex* const> refs);
// One orthonormal tangent per vertex. A vertex without a tangent stops the
// program with "card tangent".
std::vector<fw::Vec4> card_tangents(std::span<const HairVertex* const> refs);
// One binding per vertex. A vertex without `guide` or `along` stops the
// program with "card binding".
std::vector<GuideBinding> card_bindings(std::span<const HairVertex* const> refs);

// Positions, normals and uvs of the vertices, the indices as given, and the
// tangents when `add_tangents` is set (cards yes, scalp shell no).
CardMesh build_card_mesh(std::span<const HairVertex* const> refs, std::span<const std::uint32_t> indices,
                         bool add_tangents);

// The drawable framework mesh: a triangle list kept in both worlds (the follow
// passes rewrite its vertex data in the main world every update), with
// position, normal and uv 0, 32-bit indices whatever the vertex count, and
// the tangent attribute when the mesh has tangents (cards yes, scalp shell
// no). Bindings stay with the caller.
fw::Mesh to_fw_mesh(CardMesh mesh);

// The card mesh of one package group keeping every `card_stride`-th card
// (stride 1 keeps all): each kept card's vertices are appended in package
// order and its indices rebased onto them. Stops the program when a card
// reaches outside its group's lists, when one of its indices lies outside
// its own vertex range, or when one of its vertices follows another guide
// than the card (the package is built in, so each of these is a broken
// build, not a runtime condition).
CardMesh build_group_cards(const HairGroupData& group, std::uint64_t card_stride);

// (direction made perpendicular to the unit normal, f.w). Normal fallback
// (0, 1, 0); direction fallbacks: d, then f.xyz, then normal x (1, 0, 0), or
// normal x (0, 1, 0) when |normal.x| >= 0.9.
fw::Vec4 orthonormal_tangent(fw::Vec3 n, fw::Vec3 d, fw::Vec4 f);

// The offset of the current guide from the rest guide at parameter s
// (clamped to 0..1, 0 when not finite), linear over the guide's two
// segments, its length limited to min(0.3 x |R[0] - R[2]|, 0.012) m. R needs
// three points and C the points of the segment used; fewer stop the program.
fw::Vec3 guide_displacement(std::span<const fw::Vec3> rest, std::span<const fw::Vec3> current, float s);

// The direction of the moved strand at `along` (a difference over
// along +- 0.001 of the rest curve plus its displacement), turned by `q`,
// made an orthonormal tangent against `n` with `f` as fallback and w.
fw::Vec4 deformed_tangent(std::span<const fw::Vec3> rest, std::span<const fw::Vec3> current, float along,
                          fw::Quat q, fw::Vec3 n, fw::Vec4 f);

// v turned by the unit quaternion q: 2(u.v)u + (s^2 - u.u)v + 2s(u x v) with
// u the vector part and s the scalar part, in that order of terms.
fw::Vec3 rotate_by(fw::Quat q, fw::Vec3 v);

// translation + rotation * (scale (x) p) for every point of every guide.
std::vector<GuidePoints> fit_guide_points(std::span<const HairGuideData> guides, fw::Vec3 scale, fw::Quat rotation,
                                          fw::Vec3 translation);
// M * (p, 1) with the first three rows (no division by w).
std::vector<GuidePoints> transform_guide_points(std::span<const GuidePoints> lists, const fw::Mat4& m);

}  // namespace kelvo::digitaltwin::hair
