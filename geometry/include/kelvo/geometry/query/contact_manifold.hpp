#pragma once
// Contact manifolds: patches of contact points between two (sub-)shapes
// sharing one normal, kept from step to step. A point that persists
// (same feature pair on the same sub-shape pair) keeps its 16-float data
// block, where the solver stores its accumulated impulses for warm starts;
// a point on a new feature starts from zeros.

#include <array>
#include <cstddef>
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

// A point's 16-float solver data block, word by word.
using DataBlock = std::array<float, 16>;

// The block is stored in two places by use. The seven words every contact
// update reads or writes (4, the last step's total normal impulse, and
// 10..15, the offsets from the centres of mass) sit in the point record,
// which they fill to one 64-byte line; the nine the solver alone reads
// (0..3 and 5..9) sit in a list beside the records. A manifold of four
// points then costs four lines where the whole block in the record cost
// seven, and the list is not touched while the features stay the same.
inline constexpr std::size_t UPDATE_WORD_COUNT = 7;
inline constexpr std::size_t SOLVER_WORD_COUNT = 16 - UPDATE_WORD_COUNT;
constexpr bool is_update_word(std::size_t word) { return word == 4 || word >= 10; }
// Slot of an update word in `TrackedContact::update_words`: 4 first, then
// 10..15 in order, so each offset is three consecutive floats.
constexpr std::size_t update_word_slot(std::size_t word) { return word == 4 ? 0 : word - 9; }
// Slot of a solver word in its side entry: 0..3, then 5..9.
constexpr std::size_t solver_word_slot(std::size_t word) { return word < 4 ? word : word - 1; }
using SolverWords = std::array<float, SOLVER_WORD_COUNT>;

struct alignas(64) TrackedContact {
  // The point on shape 1 in the first sub-shape's frame, and on shape 2 in
  // the second sub-shape's frame.
  Point3 local_p1;
  Point3 local_p2;
  // Signed distance along the normal; negative when penetrating.
  float dist = 0.f;
  // Packed feature ids (pack_feature) of the point on each shape.
  std::uint32_t fid1 = 0;
  std::uint32_t fid2 = 0;
  // Data words 4 and 10..15 (update_word_slot); zero for a new point.
  std::array<float, UPDATE_WORD_COUNT> update_words{};
};
static_assert(sizeof(TrackedContact) == 64, "a tracked point is one cache line");

// The tracked points of a manifold: the records in order, and beside them
// the solver words of each record's data block, kept in step. Record
// access is that of a vector; a point's whole data block is read and
// written through `word`, `block` and `set_block`.
class TrackedPoints {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  std::size_t capacity() const { return records_.capacity(); }
  void reserve(std::size_t n) {
    records_.reserve(n);
    solver_.reserve(n);
  }
  TrackedContact& operator[](std::size_t i) { return records_[i]; }
  const TrackedContact& operator[](std::size_t i) const { return records_[i]; }
  TrackedContact* data() { return records_.data(); }
  const TrackedContact* data() const { return records_.data(); }
  auto begin() { return records_.begin(); }
  auto end() { return records_.end(); }
  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }
  const std::vector<TrackedContact>& records() const { return records_; }
  const SolverWords* solver_words() const { return solver_.data(); }

  void clear() {
    records_.clear();
    solver_.clear();
  }
  // Points added at the end start with a zero data block.
  void resize(std::size_t n) {
    records_.resize(n);
    solver_.resize(n);
  }
  void push_back(const TrackedContact& p, const DataBlock& data = {}) {
    records_.push_back(p);
    solver_.emplace_back();
    set_block(records_.size() - 1, data);
  }
  // Replaces point i's record and its whole data block.
  void set(std::size_t i, const TrackedContact& p, const DataBlock& data) {
    records_[i] = p;
    set_block(i, data);
  }
  // Takes these records, each with a zero data block except for the
  // update words they hold.
  TrackedPoints& operator=(std::vector<TrackedContact> records) {
    records_ = std::move(records);
    solver_.assign(records_.size(), SolverWords{});
    return *this;
  }
  TrackedPoints() = default;
  TrackedPoints(const TrackedPoints&) = default;
  TrackedPoints(TrackedPoints&&) = default;
  TrackedPoints& operator=(const TrackedPoints&) = default;
  TrackedPoints& operator=(TrackedPoints&&) = default;

  float word(std::size_t i, std::size_t w) const {
    return is_update_word(w) ? records_[i].update_words[update_word_slot(w)] : solver_[i][solver_word_slot(w)];
  }
  float& word(std::size_t i, std::size_t w) {
    return is_update_word(w) ? records_[i].update_words[update_word_slot(w)] : solver_[i][solver_word_slot(w)];
  }
  DataBlock block(std::size_t i) const {
    DataBlock b;
    for (std::size_t w = 0; w < b.size(); ++w) b[w] = word(i, w);
    return b;
  }
  void set_block(std::size_t i, const DataBlock& b) {
    for (std::size_t w = 0; w < b.size(); ++w) word(i, w) = b[w];
  }

 private:
  std::vector<TrackedContact> records_;
  std::vector<SolverWords> solver_;
};

struct SubShapePoses {
  std::optional<Isometry> pose1;
  std::optional<Isometry> pose2;
};

struct ContactManifold {
  TrackedPoints points;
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
