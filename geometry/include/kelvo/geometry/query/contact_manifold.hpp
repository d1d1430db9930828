#pragma once
// Contact manifolds: patches of contact points between two (sub-)shapes
// sharing one normal, kept from step to step. A point that persists
// (same feature pair on the same sub-shape pair) keeps its 16-float data
// block, where the solver stores its accumulated impulses for warm starts;
// a point on a new feature starts from zeros.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kelvo/geometry/math/isometry.hpp"
#include "kelvo/geometry/query/ray.hpp"

namespace kelvo::geometry {

// A feature id packed into 32 bits: kind in the top two bits, index below.
constexpr std::uint32_t pack_feature(FeatureId f) {
  const std::uint32_t tag = f.kind == FeatureKind::Vertex ? 1u : f.kind == FeatureKind::Edge ? 2u : f.kind == FeatureKind::Face ? 3u : 0u;
  return (tag << 30) | (f.index & 0x3fffffffu);
}
constexpr FeatureId unpack_feature(std::uint32_t p) {
  const std::uint32_t tag = p >> 30;
  const FeatureKind k = tag == 1 ? FeatureKind::Vertex : tag == 2 ? FeatureKind::Edge : tag == 3 ? FeatureKind::Face : FeatureKind::Unknown;
  return {k, p & 0x3fffffffu};
}

struct TrackedContact {
  // Solver data carried across steps for a persisting point; zero for a new one.
  std::array<float, 16> data{};
  // The point on shape 1 in the first sub-shape's frame, and on shape 2 in
  // the second sub-shape's frame.
  Point3 local_p1;
  Point3 local_p2;
  // Signed distance along the normal; negative when penetrating.
  float dist = 0.f;
  // Packed feature ids (pack_feature) of the point on each shape.
  std::uint32_t fid1 = 0;
  std::uint32_t fid2 = 0;
};

struct SubShapePoses {
  std::optional<Isometry> pose1;
  std::optional<Isometry> pose2;
};

struct ContactManifold {
  std::vector<TrackedContact> points;
  // Normal in the first sub-shape's frame, pointing from shape 1 to shape 2,
  // and the opposite normal in the second sub-shape's frame.
  Vec3 local_n1;
  Vec3 local_n2;
  // Sub-shapes of composite shapes (part, triangle, segment, cell, voxel);
  // 0 for simple shapes.
  std::uint32_t subshape1 = 0;
  std::uint32_t subshape2 = 0;
  // Poses of the sub-shapes relative to their shapes when they have one
  // (compound parts, voxels); absent for simple shapes and for triangles
  // and segments, whose points are in the whole shape's frame.
  std::unique_ptr<SubShapePoses> subshape_pos;

  ContactManifold() = default;
  ContactManifold(ContactManifold&&) = default;
  ContactManifold& operator=(ContactManifold&&) = default;
  ContactManifold(const ContactManifold& o) { *this = o; }
  ContactManifold& operator=(const ContactManifold& o) {
    if (this == &o) return *this;
    points = o.points;
    local_n1 = o.local_n1;
    local_n2 = o.local_n2;
    subshape1 = o.subshape1;
    subshape2 = o.subshape2;
    subshape_pos = o.subshape_pos ? std::make_unique<SubShapePoses>(*o.subshape_pos) : nullptr;
    return *this;
  }
};

// Copies the fresh geometry into `m`, keeping the data block of every
// point whose feature pair was already tracked by `m`.
void merge_manifold(ContactManifold& m, ContactManifold&& fresh);

// Copies the fresh geometry into `m` without consuming `fresh` (its
// storage stays for reuse), keeping the data block of persisting points.
void merge_manifold_copy(ContactManifold& m, const ContactManifold& fresh);

// Replaces `manifolds` by the first `count` entries of `fresh`, reusing for
// each fresh manifold the old one with the same sub-shape pair (so a
// caller type M derived from ContactManifold keeps its own fields, and
// tracked points their data). `fresh` keeps its storage.
template <class M>
void update_manifolds(std::vector<M>& manifolds, const std::vector<ContactManifold>& fresh, std::size_t count) {
  // Steady state: the same sub-shape pairs in the same order, updated in
  // place without touching the list's storage.
  bool same = manifolds.size() == count;
  for (std::size_t i = 0; same && i < count; ++i)
    same = manifolds[i].subshape1 == fresh[i].subshape1 && manifolds[i].subshape2 == fresh[i].subshape2;
  if (same) {
    for (std::size_t i = 0; i < count; ++i) merge_manifold_copy(manifolds[i], fresh[i]);
    return;
  }
  std::vector<M> old = std::move(manifolds);
  manifolds.clear();
  manifolds.reserve(count);
  std::vector<bool> taken(old.size(), false);
  for (std::size_t k = 0; k < count; ++k) {
    const ContactManifold& f = fresh[k];
    std::size_t found = old.size();
    for (std::size_t i = 0; i < old.size(); ++i)
      if (!taken[i] && old[i].subshape1 == f.subshape1 && old[i].subshape2 == f.subshape2) {
        found = i;
        break;
      }
    if (found < old.size()) {
      taken[found] = true;
      manifolds.push_back(std::move(old[found]));
    } else {
      manifolds.emplace_back();
    }
    merge_manifold_copy(manifolds.back(), f);
  }
}

// Convenience form taking every entry of `fresh`.
template <class M>
void update_manifolds(std::vector<M>& manifolds, const std::vector<ContactManifold>& fresh) {
  update_manifolds(manifolds, fresh, fresh.size());
}

}  // namespace kelvo::geometry
