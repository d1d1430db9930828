/*
 * Builds drawable meshes from stored hair cards and holds the guide arithmetic that bends them.
 * build_group_cards picks and checks cards, gathers pointers to their vertices and passes these to
 * build_card_mesh and card_bindings, so attribute i and binding i describe the same vertex. For
 * moved guides, guide_displacement gives a vertex's shift, and deformed_tangent takes the slope of
 * the bent guide and lets orthonormal_tangent square it to the normal. Card data that fails a
 * check stops the program.
 */
#include "kelvo/digitaltwin/hair/card_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "fw/core/fatal.hpp"
#include "kelvo/digitaltwin/hair/card_rebase.hpp"

namespace kelvo::digitaltwin::hair {

namespace {

// Testing the reciprocal instead of the length rejects several bad inputs at once: a zero or
// extremely small length gives infinity, an infinite length gives 0, and NaN stays NaN.
std::optional<fw::Vec3> try_normalise(fw::Vec3 v) {
  const float length = v.length();
  const float recip = 1.0f / length;
  if (!std::isfinite(recip) || !(recip > 0.0f)) return std::nullopt;
  return v / length;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

[[noreturn]] void fail_card(const char* what, std::uint64_t card) {
  fw::fatal(std::string("hair card ") + std::to_string(card) + " " + what);
}

}  // namespace

// The pointers refer into the caller's storage, so the vertices must stay alive and unmoved while
// the list is in use.
std::vector<const HairVertex*> vertex_refs(std::span<const HairVertex> vertices) {
  std::vector<const HairVertex*> refs;
  refs.reserve(vertices.size());
  for (const HairVertex& v : vertices) refs.push_back(&v);
  return refs;
}

std::vector<fw::Vec3> vertex_positions(std::span<const HairVertex* const> refs) {
  std::vector<fw::Vec3> out;
  out.reserve(refs.size());
  for (const HairVertex* v : refs) out.push_back(v->position);
  return out;
}

std::vector<fw::Vec3> vertex_normals(std::span<const HairVertex* const> refs) {
  std::vector<fw::Vec3> out;
  out.reserve(refs.size());
  for (const HairVertex* v : refs) out.push_back(v->normal);
  return out;
}

std::vector<fw::Vec4> card_tangents(std::span<const HairVertex* const> refs) {
  std::vector<fw::Vec4> out;
  out.reserve(refs.size());
  for (const HairVertex* v : refs) {
    if (!v->tangent) fw::fatal("card tangent");
    const fw::Vec4 t = *v->tangent;
    out.push_back(orthonormal_tangent(v->normal, fw::Vec3{t.x, t.y, t.z}, t));
  }
  return out;
}

std::vector<GuideBinding> card_bindings(std::span<const HairVertex* const> refs) {
  std::vector<GuideBinding> out;
  out.reserve(refs.size());
  for (const HairVertex* v : refs) {
    if (!v->guide || !v->along) fw::fatal("card binding");
    out.push_back(GuideBinding{*v->guide, *v->along});
  }
  return out;
}

CardMesh build_card_mesh(std::span<const HairVertex* const> refs, std::span<const std::uint32_t> indices,
                         bool add_tangents) {
  CardMesh mesh;
  mesh.positions = vertex_positions(refs);
  mesh.normals = vertex_normals(refs);
  mesh.uvs.reserve(refs.size());
  for (const HairVertex* v : refs) mesh.uvs.push_back(v->uv);
  mesh.indices.assign(indices.begin(), indices.end());
  if (add_tangents) mesh.tangents = card_tangents(refs);
  return mesh;
}

CardMesh build_group_cards(const HairGroupData& group, std::uint64_t card_stride) {
  // A stride of 0 would never advance the loop. With stride 4 and 10 cards, cards 0, 4 and 8 are
  // built.
  if (card_stride == 0) fw::fatal("hair card stride must be at least 1");
  std::vector<const HairVertex*> selection;
  std::vector<std::uint32_t> indices;
  for (std::size_t c = 0; c < group.cards.size(); c += card_stride) {
    const HairCardRange& card = group.cards[c];
    // Ranges are compared without forming start + count, which could wrap.
    if (card.vertex_start > group.vertices.size() || card.vertex_count > group.vertices.size() - card.vertex_start) {
      fail_card("reaches outside its group's vertices", c);
    }
    if (card.index_start > group.indices.size() || card.index_count > group.indices.size() - card.index_start) {
      fail_card("reaches outside its group's indices", c);
    }
    const auto first = static_cast<std::size_t>(card.vertex_start);
    const auto count = static_cast<std::size_t>(card.vertex_count);
    for (std::size_t v = first; v < first + count; ++v) {
      // The vertex's guide is optional, and an empty one compares unequal to any number, so
      // unbound vertices fail here too.
      if (group.vertices[v].guide != card.guide) fail_card("holds a vertex of another guide", c);
    }
    const std::span<const std::uint32_t> card_indices(group.indices.data() + card.index_start,
                                                      static_cast<std::size_t>(card.index_count));
    for (const std::uint32_t i : card_indices) {
      // The lower bound is tested first so that the subtraction cannot wrap.
      if (i < card.vertex_start || i - card.vertex_start >= card.vertex_count) {
        fail_card("has an index outside its own vertices", c);
      }
    }
    const auto new_base = static_cast<std::uint32_t>(selection.size());
    for (std::size_t v = first; v < first + count; ++v) selection.push_back(&group.vertices[v]);
    append_rebased_card_indices(indices, card_indices, static_cast<std::uint32_t>(card.vertex_start), new_base);
  }
  CardMesh mesh = build_card_mesh(selection, indices, true);
  mesh.bindings = card_bindings(selection);
  return mesh;
}

// Removes from d its part along the normal and normalises the rest: normal (0, 1, 0) and d (1, 1,
// 0) give (1, 0, 0). If nothing usable remains, f's direction is tried, then an axis that is not
// near the normal. f.w passes through unchanged in each case.
fw::Vec4 orthonormal_tangent(fw::Vec3 n, fw::Vec3 d, fw::Vec4 f) {
  const fw::Vec3 unit_n = try_normalise(n).value_or(fw::Vec3{0.0f, 1.0f, 0.0f});
  if (auto t = try_normalise(d - unit_n * unit_n.dot(d))) return {*t, f.w};
  const fw::Vec3 fallback{f.x, f.y, f.z};
  if (auto t = try_normalise(fallback - unit_n * unit_n.dot(fallback))) return {*t, f.w};
  const fw::Vec3 axis = std::abs(unit_n.x) < 0.9f ? fw::Vec3{1.0f, 0.0f, 0.0f} : fw::Vec3{0.0f, 1.0f, 0.0f};
  // A unit normal crossed with an axis at least 0.43 away from it always
  // normalises; the zero fallback is only for a normal that is not finite.
  return {try_normalise(unit_n.cross(axis)).value_or(fw::Vec3{}), f.w};
}

// The parameter s covers the guide's two segments in equal halves: s = 0.75 gives b = 1.5, k = 1
// and u = 0.5, the mean of the shifts of points 1 and 2. At s = 1, k stays 1 and u becomes 1, so
// no fourth point is read. A parameter that is not finite counts as 0.
fw::Vec3 guide_displacement(std::span<const fw::Vec3> rest, std::span<const fw::Vec3> current, float s) {
  const float b = 2.0f * std::clamp(finite_or_zero(s), 0.0f, 1.0f);
  const std::size_t k = b >= 1.0f ? 1 : 0;
  const float u = b - static_cast<float>(k);
  if (rest.size() < 3 || current.size() < k + 2) fw::fatal("hair guide displacement needs three guide points");
  fw::Vec3 d = (current[k] - rest[k]) * (1.0f - u) + (current[k + 1] - rest[k + 1]) * u;
  // The shift is capped at 30 percent of the straight distance between the first and last rest
  // points, and at 12 mm: a 30 mm guide may move 9 mm, a 50 mm guide 12 mm.
  const float limit = std::min(0.3f * (rest[0] - rest[2]).length(), 0.012f);
  const float length_sq = d.length_squared();
  if (length_sq > limit * limit) d = d * (limit / std::sqrt(length_sq));
  return d;
}

fw::Vec4 deformed_tangent(std::span<const fw::Vec3> rest, std::span<const fw::Vec3> current, float along,
                          fw::Quat q, fw::Vec3 n, fw::Vec4 f) {
  const float a = std::clamp(finite_or_zero(along), 0.0f, 1.0f);
  // The two samples lie 0.001 to each side and are cut off at the ends: along = 0 uses 0 and
  // 0.001, so the difference never spans an empty interval.
  const float s1 = std::min(a + 0.001f, 1.0f);
  const float s0 = std::max(a - 0.001f, 0.0f);
  auto point_at = [&](float s) {
    const std::size_t k = s >= 0.5f ? 1 : 0;
    const float u = 2.0f * s - static_cast<float>(k);
    if (k + 1 >= rest.size()) fw::fatal("hair guide tangent needs three guide points");
    return rest[k] * (1.0f - u) + rest[k + 1] * u + guide_displacement(rest, current, s);
  };
  const fw::Vec3 p0 = point_at(s0);
  const fw::Vec3 p1 = point_at(s1);
  return orthonormal_tangent(n, rotate_by(q, p1 - p0), f);
}

// Does not normalise q: a unit quaternion keeps lengths, any other scales the result by its
// squared length. A quarter turn about z, (0, 0, 0.707, 0.707), takes (1, 0, 0) to (0, 1, 0).
fw::Vec3 rotate_by(fw::Quat q, fw::Vec3 v) {
  const fw::Vec3 u{q.x, q.y, q.z};
  const float s = q.w;
  return u * (2.0f * u.dot(v)) + v * (s * s - u.dot(u)) + u.cross(v) * (2.0f * s);
}

// Scaling comes before the rotation, so an uneven scale acts along the guides' own axes.
std::vector<GuidePoints> fit_guide_points(std::span<const HairGuideData> guides, fw::Vec3 scale, fw::Quat rotation,
                                          fw::Vec3 translation) {
  std::vector<GuidePoints> out;
  out.reserve(guides.size());
  for (const HairGuideData& g : guides) {
    GuidePoints points;
    points.reserve(g.points.size());
    for (const fw::Vec3& p : g.points) points.push_back(translation + rotate_by(rotation, scale * p));
    out.push_back(std::move(points));
  }
  return out;
}

std::vector<GuidePoints> transform_guide_points(std::span<const GuidePoints> lists, const fw::Mat4& m) {
  std::vector<GuidePoints> out;
  out.reserve(lists.size());
  for (const GuidePoints& list : lists) {
    GuidePoints points;
    points.reserve(list.size());
    for (const fw::Vec3& p : list) points.push_back(m.transform_point3(p));
    out.push_back(std::move(points));
  }
  return out;
}

// Takes the mesh by value and moves its buffers out. The bindings get no attribute here, so a
// caller that needs them must take them first.
fw::Mesh to_fw_mesh(CardMesh mesh) {
  namespace attr = fw::mesh_attributes;
  fw::Mesh out(fw::PrimitiveTopology::TriangleList, fw::RenderAssetUsages::all());
  out.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3(std::move(mesh.positions)));
  out.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::move(mesh.normals)));
  out.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2(std::move(mesh.uvs)));
  out.insert_indices(fw::Indices::u32(std::move(mesh.indices)));
  if (!mesh.tangents.empty()) {
    out.insert_attribute(attr::TANGENT, fw::VertexAttributeValues::float32x4(std::move(mesh.tangents)));
  }
  return out;
}

}  // namespace kelvo::digitaltwin::hair
