#pragma once
// Contact manifolds: patches of contact points between two (sub-)shapes
// sharing one normal, kept from step to step. A point that persists
// (same feature pair on the same sub-shape pair) keeps its 16-float data
// block, where the solver stores its accumulated impulses for warm starts;
// a point on a new feature starts from zeros.

#include <algorithm>
#include <array>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "fw/core/fatal.hpp"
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
// the solver words of each record's data block. Record access is that of
// a vector; a point's whole data block is read and written through `word`,
// `block` and `set_block`.
//
// The solver words of most points are zero (new points, and every point
// of a pass without a solver), and a contact whose features change would
// otherwise read and clear a line of the side list a point. So a bit per
// point (the first 64) says whether its side entry holds its words; a
// clear bit reads as nine zeros and the entry is not touched until a
// nonzero word is written. Points from 64 on always own their entries.
class TrackedPoints {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  std::size_t capacity() const { return records_.capacity(); }
  void reserve(std::size_t n) {
    records_.reserve(n);
    grow_side(n);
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
  // The side entries, one per point; an entry whose point does not own it
  // holds stale words (read them through `word`).
  const SolverWords* solver_words() const { return side_.data(); }

  void clear() {
    records_.clear();
    owned_ = 0;
  }
  // Points added at the end start with a zero data block.
  void resize(std::size_t n) {
    const std::size_t old = records_.size();
    records_.resize(n);
    if (n < old) {
      drop_owners_from(n);
    } else {
      grow_side(n);
      for (std::size_t i = std::max<std::size_t>(old, OWNER_BITS); i < n; ++i) side_[i] = {};
    }
  }
  void push_back(const TrackedContact& p, const DataBlock& data = {}) {
    records_.push_back(p);
    grow_side(records_.size());
    const std::size_t i = records_.size() - 1;
    if (i >= OWNER_BITS) side_[i] = {};
    set_block(i, data);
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
    owned_ = 0;
    grow_side(records_.size());
    for (std::size_t i = OWNER_BITS; i < records_.size(); ++i) side_[i] = {};
    return *this;
  }
  TrackedPoints() = default;
  TrackedPoints(const TrackedPoints&) = default;
  TrackedPoints(TrackedPoints&&) = default;
  TrackedPoints& operator=(const TrackedPoints&) = default;
  TrackedPoints& operator=(TrackedPoints&&) = default;

  float word(std::size_t i, std::size_t w) const {
    if (is_update_word(w)) return records_[i].update_words[update_word_slot(w)];
    return owns_side(i) ? side_[i][solver_word_slot(w)] : 0.f;
  }
  // A reference to a solver word makes the point own its side entry.
  float& word(std::size_t i, std::size_t w) {
    if (is_update_word(w)) return records_[i].update_words[update_word_slot(w)];
    own_side(i);
    return side_[i][solver_word_slot(w)];
  }
  DataBlock block(std::size_t i) const {
    DataBlock b{};
    const auto& u = records_[i].update_words;
    b[4] = u[0];
    std::memcpy(&b[10], &u[1], 6 * sizeof(float));
    if (owns_side(i)) {
      std::memcpy(&b[0], &side_[i][0], 4 * sizeof(float));
      std::memcpy(&b[5], &side_[i][4], 5 * sizeof(float));
    }
    return b;
  }
  void set_block(std::size_t i, const DataBlock& b) {
    auto& u = records_[i].update_words;
    u[0] = b[4];
    std::memcpy(&u[1], &b[10], 6 * sizeof(float));
    // Bitwise: a -0 or a NaN word is kept.
    std::array<std::uint32_t, 16> bits;
    std::memcpy(bits.data(), b.data(), sizeof b);
    std::uint32_t any = 0;
    for (std::size_t w = 0; w < 10; ++w) any |= w == 4 ? 0u : bits[w];
    if (any != 0u || i >= OWNER_BITS) {
      std::memcpy(&side_[i][0], &b[0], 4 * sizeof(float));
      std::memcpy(&side_[i][4], &b[5], 5 * sizeof(float));
      if (i < OWNER_BITS) owned_ |= std::uint64_t{1} << i;
    } else {
      owned_ &= ~(std::uint64_t{1} << i);
    }
  }
  // Resizes the list to n ≤ 8 points (more is a programmer error), point i
  // taking the whole data block of old point from[i], or a zero block where
  // from[i] < 0; the records' other fields are left for the caller. Side
  // entries are read and written only for points that own them, and a
  // point that keeps its place (from[i] == i) keeps its words untouched:
  // only the blocks that move are copied aside, before any is written.
  [[gnu::always_inline]] void carry_blocks(const int* from, std::size_t n) {
    if (n > 8) fw::fatal("carry_blocks takes at most 8 points");
    // Points from 64 on own their entries without a bit.
    if (owned_ == 0 && records_.size() <= OWNER_BITS) {
      carry_update_words(from, n);
      return;
    }
    carry_owned_blocks(from, n);
  }
  // carry_blocks with every from[i] < 0: n ≤ 8 points, each with a zero
  // block, no side entry read or written.
  [[gnu::always_inline]] void renew_blocks(std::size_t n) {
    if (n > 8) fw::fatal("renew_blocks takes at most 8 points");
    // Records added by the growth come zeroed: only those kept are cleared.
    const std::size_t kept = std::min(records_.size(), n);
    for (std::size_t i = 0; i < kept; ++i) records_[i].update_words = {};
    grow_records(n);
    grow_side(n);
    owned_ = 0;
  }
  static_assert(UPDATE_WORD_COUNT == 7 && update_word_slot(10) == 1 && solver_word_slot(5) == 4);

 private:
  static constexpr std::size_t OWNER_BITS = 64;
  // carry_blocks where no point owns its side entry (every pass without a
  // solver, and contacts whose solver words stayed zero): only the update
  // words move, and no entry is read or written. Each new point's words
  // are taken aside from its old point or a zero row, whether it moved
  // or not, then written back: no branch on what from[] holds, whose
  // pattern a moving contact changes every pass.
  [[gnu::always_inline]] void carry_update_words(const int* from, std::size_t n) {
    static constexpr std::array<float, UPDATE_WORD_COUNT> ZERO_WORDS{};
    std::array<std::array<float, UPDATE_WORD_COUNT>, 8> update;
    for (std::size_t i = 0; i < n; ++i) {
      const int j = from[i];
      update[i] = j < 0 ? ZERO_WORDS : records_[static_cast<std::size_t>(j)].update_words;
    }
    grow_records(n);
    grow_side(n);
    for (std::size_t i = 0; i < n; ++i) records_[i].update_words = update[i];
  }
  // carry_blocks where some point owns its side entry.
  [[gnu::noinline]] void carry_owned_blocks(const int* from, std::size_t n) {
    std::array<std::array<float, UPDATE_WORD_COUNT>, 8> update;
    std::array<SolverWords, 8> side;
    std::uint64_t owned = 0;
    std::uint32_t moved = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int j = from[i];
      if (j < 0) continue;
      const std::size_t k = static_cast<std::size_t>(j);
      const bool owns = owns_side(k);
      if (owns) owned |= std::uint64_t{1} << i;
      if (k == i) continue;
      moved |= 1u << i;
      update[i] = records_[k].update_words;
      if (owns) side[i] = side_[k];
    }
    grow_records(n);
    grow_side(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (from[i] < 0) {
        records_[i].update_words = {};
      } else if (((moved >> i) & 1u) != 0) {
        records_[i].update_words = update[i];
        if (((owned >> i) & 1u) != 0) side_[i] = side[i];
      }
    }
    owned_ = owned;
  }
  bool owns_side(std::size_t i) const { return i >= OWNER_BITS || ((owned_ >> i) & 1u) != 0; }
  void own_side(std::size_t i) {
    if (owns_side(i)) return;
    side_[i] = {};
    owned_ |= std::uint64_t{1} << i;
  }
  void drop_owners_from(std::size_t n) {
    if (n < OWNER_BITS) owned_ &= (std::uint64_t{1} << n) - 1u;
  }
  // Resizes the records to n ≤ 8, those added zeroed one at a time: the
  // vector's own resize clears them with a string store, whose start-up
  // costs more than the few lines it writes.
  // The count is taken once: a loop on records_.size() reloads the list's
  // ends after every record added. Inlined, and shrunk by erasing the tail
  // (only the end moves), which keeps the vector's growth code out of line
  // with it.
  [[gnu::always_inline]] void grow_records(std::size_t n) {
    const std::size_t size = records_.size();
    if (size > n) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(n), records_.end());
    for (std::size_t k = size; k < n; ++k) records_.emplace_back();
  }
  // The side list only grows: its entries past the points are storage.
  void grow_side(std::size_t n) {
    if (side_.size() < n) side_.resize(n);
  }

  std::vector<TrackedContact> records_;
  std::vector<SolverWords> side_;
  std::uint64_t owned_ = 0;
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
