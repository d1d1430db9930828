/*
 * Keeps the contact lists of a soft pair consistent: it empties them, gives each block its offset
 * in one common numbering, and walks them for a caller. Vertex manifolds come first and edge
 * contacts second, both in the numbering and in the walk. Barycentric weights for a point on up to
 * three vertices are computed here too.
 */
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::physics {

using geometry::Vec3;

void SoftContactManifold::reset(ColliderHandle face, ColliderHandle vertex) {
  face_crossings.clear();
  vertex_crossings.clear();
  vertex_face_crossings.clear();
  crossing_pairs.clear();
  vertex_groups.clear();
  vertex_contacts.clear();
  overlap_patches.clear();
  vertex_inside.clear();
  self_guide_flags.clear();
  face_collider = face;
  vertex_collider = vertex;
  // Stays -1 until number_contacts assigns an offset.
  constraint_base = -1;
}

void SoftContactCache::clear() {
  for (SoftContactManifold& m : manifolds) m.reset(m.face_collider, m.vertex_collider);
  manifolds.clear();
  edge_contacts.reset();
  volume_contacts.reset();
}

// Manifolds with 3 and 2 contacts and 4 edge contacts get bases 0, 3 and 5; the volume block
// starts at 9, which is also the result, as regions are not counted.
std::int32_t SoftContactCache::number_contacts() {
  std::int32_t count = 0;
  for (SoftContactManifold& m : manifolds) {
    m.constraint_base = count;
    count += static_cast<std::int32_t>(m.vertex_contacts.size());
  }
  if (edge_contacts) {
    edge_contacts->constraint_base = count;
    count += static_cast<std::int32_t>(edge_contacts->contacts.size());
  }
  if (volume_contacts) volume_contacts->constraint_base = count;
  return count;
}

bool SoftContactCache::has_contacts() const {
  for (const SoftContactManifold& m : manifolds)
    if (!m.vertex_groups.empty()) return true;
  if (edge_contacts && !edge_contacts->contacts.empty()) return true;
  return volume_contacts && !volume_contacts->regions.empty();
}

namespace soft_contacts {

// Returns one contact per call, then nullopt for good. The normal is negated when the asking
// collider is the face or first side, so both colliders see it from their own side.
std::optional<ContactReport> ContactIter::next() {
  while (!done_ && !in_edges_) {
    if (manifold_ >= cache_->manifolds.size()) {
      in_edges_ = true;
      // The same cursor indexes manifolds and edges, so it restarts here.
      contact_ = 0;
      break;
    }
    const SoftContactManifold& m = cache_->manifolds[manifold_];
    if (contact_ < m.vertex_contacts.size()) {
      const SoftVertexContact& c = m.vertex_contacts[contact_++];
      const float sign = asking_ == m.face_collider ? -1.f : 1.f;
      return ContactReport{c.normal * sign, c.impulse, c.reserved};
    }
    ++manifold_;
    contact_ = 0;
  }
  if (!done_ && cache_->edge_contacts && contact_ < cache_->edge_contacts->contacts.size()) {
    const SoftEdgeContacts& block = *cache_->edge_contacts;
    const SoftEdgeContact& c = block.contacts[contact_++];
    const float sign = asking_ == block.first_collider ? -1.f : 1.f;
    return ContactReport{c.normal * sign, c.impulse, c.reserved};
  }
  done_ = true;
  return std::nullopt;
}

std::array<float, 3> simplex_weights(std::span<const Vec3> points, std::uint32_t count, Vec3 p) {
  count = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(points.size()));
  if (count == 0) return {0.f, 0.f, 0.f};
  if (count == 1) return {1.f, 0.f, 0.f};
  if (count == 2) {
    const Vec3 a = points[0], b = points[1];
    const float e = dot(b - a, b - a);
    // A segment of zero length has no direction to project on and gets equal halves.
    const float t = e > 0.f ? std::clamp(dot(p - a, b - a) / e, 0.f, 1.f) : 0.5f;
    return {1.f - t, t, 0.f};
  }
  const Vec3 u = points[1] - points[0], v = points[2] - points[0], w = p - points[0];
  const float uu = dot(u, u), vv = dot(v, v), uv = dot(u, v), uw = dot(u, w), vw = dot(v, w);
  const float d = uu * vv - uv * uv;
  float beta = 1.f / 3.f, gamma = 1.f / 3.f;
  if (std::fabs(d) > 1e-12f) {
    beta = std::max((vv * uw - uv * vw) / d, 0.f);
    gamma = std::max((uu * vw - uv * uw) / d, 0.f);
  }
  // Weights beyond the far edge are scaled back: beta 1.5 and gamma 0.5 give s = 2 and weights 0,
  // 0.75, 0.25. Inside the triangle s is 1 and changes nothing.
  const float s = std::max(beta + gamma, 1.f);
  return {1.f - beta / s - gamma / s, beta / s, gamma / s};
}

}  // namespace soft_contacts

}  // namespace kelvo::physics
