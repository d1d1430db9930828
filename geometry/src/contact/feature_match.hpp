#pragma once
// Which tracked point each new contact point continues: the one with the
// same pair of feature ids. The features of a moving block's contacts
// change in no pattern, and a search that stops at the match mispredicts
// its exit nearly every time; so every new point is compared with every
// old one, four old points at once in lanes, without a branch on what
// it finds.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "convex_core.hpp"
#include "kelvo/geometry/math/f32x4.hpp"
#include "kelvo/geometry/query/contact_manifold.hpp"

namespace kelvo::geometry::detail {

static_assert(offsetof(CorePoint, fid2) == offsetof(CorePoint, fid1) + 4);
static_assert(offsetof(TrackedContact, fid2) == offsetof(TrackedContact, fid1) + 4);

inline std::uint64_t feature_key(const std::uint32_t* fid1) {
  std::uint64_t k;
  std::memcpy(&k, fid1, sizeof k);
  return k;
}

enum class FeatureMatch {
  // The new points have the old ids in the old order.
  Same,
  // No new point's pair is among the old points.
  None,
  // Any other case: from[] tells each new point's old one.
  Some,
};

// The new points carry the old ids in the old order.
inline bool keeps_features(const TrackedContact* old, std::size_t old_count, const CorePoint* pts, int count) {
  if (old_count != static_cast<std::size_t>(count)) return false;
  std::uint64_t differ = 0;
  for (int i = 0; i < count; ++i) differ |= feature_key(&old[i].fid1) ^ feature_key(&pts[i].fid1);
  return differ == 0;
}

// Matches `count` (≤ 8) new points against `old_count` old records: from[i]
// the first old point with new point i's ids, or −1. from[] is written
// only for Some. The one-key-at-a-time form; match_features takes it past
// eight old points.
inline FeatureMatch match_features_by_keys(const TrackedContact* old, std::size_t old_count, const CorePoint* pts,
                                           int count, int* from) {
  const std::size_t n = static_cast<std::size_t>(count);
  std::uint64_t key[8];
  for (std::size_t i = 0; i < n; ++i) key[i] = feature_key(&pts[i].fid1);
  if (keeps_features(old, old_count, pts, count)) return FeatureMatch::Same;
  int found = 0;
  for (std::size_t i = 0; i < n; ++i) {
    int f = -1;
    for (std::size_t j = old_count; j-- > 0;) f = feature_key(&old[j].fid1) == key[i] ? static_cast<int>(j) : f;
    from[i] = f;
    found |= f + 1;
  }
  return found == 0 ? FeatureMatch::None : FeatureMatch::Some;
}

// The ids of old points first..first+3, one id a register (the ids' bits
// in float lanes). Lanes past old_count repeat the last old point: a
// match there is also a match in that point's own lane, which comes
// first, so it changes no answer.
struct OldIdLanes {
  F32x4 fid1;
  F32x4 fid2;
};
KELVO_LANE_OP OldIdLanes old_id_lanes(const TrackedContact* old, std::size_t old_count, std::size_t first) {
  // Rows dist, fid1, fid2, first update word of each record; the middle
  // two columns wanted.
  auto row = [&](std::size_t j) { return F32x4::load(&old[std::min(j, old_count - 1)].dist); };
  const F32x4 r0 = row(first), r1 = row(first + 1), r2 = row(first + 2), r3 = row(first + 3);
  const F32x4 lo01 = interleave_low(r0, r1), lo23 = interleave_low(r2, r3);
  const F32x4 hi01 = interleave_high(r0, r1), hi23 = interleave_high(r2, r3);
  return {high_halves(lo01, lo23), low_halves(hi01, hi23)};
}
KELVO_LANE_OP unsigned id_matches(const OldIdLanes& o, F32x4 fid1, F32x4 fid2) {
  return (bits_equal(o.fid1, fid1) & bits_equal(o.fid2, fid2)).bits();
}

// match_features_by_keys' answer, the old ids of up to eight points in
// lanes: each new point's matches among them are one mask, its first
// match the mask's lowest bit.
inline FeatureMatch match_features(const TrackedContact* old, std::size_t old_count, const CorePoint* pts, int count,
                                   int* from) {
  if (old_count == 0) return FeatureMatch::None;
  if (old_count > 8) return match_features_by_keys(old, old_count, pts, count, from);
  // Kept features, the most common answer, told first by the keys in
  // order, before any lane is filled.
  if (keeps_features(old, old_count, pts, count)) return FeatureMatch::Same;
  const OldIdLanes low = old_id_lanes(old, old_count, 0);
  const bool two = old_count > 4;
  const OldIdLanes high = two ? old_id_lanes(old, old_count, 4) : low;
  unsigned masks[8];
  unsigned any = 0;
  for (int i = 0; i < count; ++i) {
    // p2.z, dist, fid1, fid2 of the new point; the ids broadcast.
    const F32x4 row = F32x4::load(&pts[i].p2.z);
    const F32x4 fid1 = broadcast<2>(row);
    const F32x4 fid2 = broadcast<3>(row);
    unsigned mask = id_matches(low, fid1, fid2);
    if (two) mask |= id_matches(high, fid1, fid2) << 4;
    masks[i] = mask;
    any |= mask;
  }
  if (any == 0) return FeatureMatch::None;
  for (int i = 0; i < count; ++i) from[i] = masks[i] != 0 ? std::countr_zero(masks[i]) : -1;
  return FeatureMatch::Some;
}

}  // namespace kelvo::geometry::detail
