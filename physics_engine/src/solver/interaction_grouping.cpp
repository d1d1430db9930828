// Free-colour search and the four-wide contact grouping.

#include "kelvo/physics/solver/interaction_grouping.hpp"

#include "kelvo/physics/narrow_phase/narrow_phase.hpp"

namespace kelvo::physics {

namespace {

constexpr std::uint64_t FULL = ~std::uint64_t{0};
// Limits the upward search to colours 0 to 119; the top eight bits of the second word are left out
// of it.
constexpr std::uint64_t LOW_56 = (std::uint64_t{1} << 56) - 1;

// Needs at least one set bit: an empty mask would yield 128, one past the last bucket. The calls
// below pass masks that have a bit set.
std::uint32_t lowest_bit(const ColourMask& m) {
  return m[0] != 0 ? static_cast<std::uint32_t>(std::countr_zero(m[0]))
                   : 64u + static_cast<std::uint32_t>(std::countr_zero(m[1]));
}

}  // namespace

// With the first word full and only bit 0 of the second taken, the result is 65.
std::uint8_t lowest_free_colour(const ColourMask& taken) {
  if (taken[0] != FULL) return static_cast<std::uint8_t>(std::countr_zero(~taken[0]));
  const std::uint64_t free_high = ~taken[1] & LOW_56;
  if (free_high != 0) return static_cast<std::uint8_t>(64 + std::countr_zero(free_high));
  return NO_COLOUR;
}

// Searches downwards from 127 and, unlike the upward search, covers the whole second word.
std::uint8_t highest_free_colour(const ColourMask& taken) {
  if (taken[1] != FULL) return static_cast<std::uint8_t>(64 + 63 - std::countl_zero(~taken[1]));
  if (taken[0] != FULL) return static_cast<std::uint8_t>(63 - std::countl_zero(~taken[0]));
  return NO_COLOUR;
}

void InteractionGrouping::group_manifolds(std::size_t body_count, const NarrowPhase& narrow_phase,
                                        std::span<const ContactRef> refs) {
  namespace d = interaction_grouping_detail;
  // The masks must be zero on entry, which the reset at the end of each pass ensures; newly added
  // entries start at zero too.
  if (body_masks.size() < body_count) body_masks.resize(body_count, ColourMask{0, 0});
  candidates.clear();
  simd_interactions.clear();
  nongrouped_interactions.clear();
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const PairManifold& m = narrow_phase.resolve(refs[i]);
    if (m.solver_body1 == NO_INDEX && m.solver_body2 == NO_INDEX) continue;
    if (m.solver_contacts.empty()) continue;
    candidates.push_back({m.solver_body1, m.solver_body2, static_cast<std::uint32_t>(i)});
    for (const std::uint32_t s : {m.solver_body1, m.solver_body2})
      if (s != NO_INDEX && s >= body_masks.size()) body_masks.resize(std::size_t{s} + 1, ColourMask{0, 0});
  }
  // Holds the colours whose bucket has one to three contacts waiting. body_masks records the
  // colours each body has been given in this pass, and those bits remain after a bucket is
  // emitted.
  ColourMask occupied{0, 0};
  for (const Candidate& c : candidates) {
    ColourMask conflicts{0, 0};
    for (const std::uint32_t s : {c.body1, c.body2})
      if (s != NO_INDEX) {
        conflicts[0] |= body_masks[s][0];
        conflicts[1] |= body_masks[s][1];
      }
    std::uint32_t target;
    if (occupied[0] == FULL && occupied[1] == FULL) {
      if (conflicts[0] == FULL && conflicts[1] == FULL) {
        nongrouped_interactions.push_back(refs[c.position]);
        continue;
      }
      target = lowest_bit({~conflicts[0], ~conflicts[1]});
    } else {
      // Prefers a part-filled bucket that neither body conflicts with, otherwise opens an empty
      // one, so no solver body appears twice in a group of four. For pairs A-B, B-C and C-D, the
      // first takes colour 0, the second colour 1, and the third joins colour 0.
      const ColourMask partial{occupied[0] & ~conflicts[0], occupied[1] & ~conflicts[1]};
      target = (partial[0] | partial[1]) != 0 ? lowest_bit(partial) : lowest_bit({~occupied[0], ~occupied[1]});
    }
    std::array<ContactRef, 4>& bucket = buckets[target];
    std::uint8_t& count = bucket_counts[target];
    // The fourth contact completes the group, which is emitted as four consecutive refs, and the
    // bucket becomes empty again.
    if (count == 3) {
      bucket[3] = refs[c.position];
      simd_interactions.insert(simd_interactions.end(), bucket.begin(), bucket.end());
      count = 0;
      occupied[target / 64] &= ~(std::uint64_t{1} << (target % 64));
    } else {
      bucket[count++] = refs[c.position];
      d::set(occupied, target);
    }
    for (const std::uint32_t s : {c.body1, c.body2})
      if (s != NO_INDEX) d::set(body_masks[s], target);
  }
  // Buckets left with one to three contacts cannot fill four lanes, so they go to the ungrouped
  // list. Zeroing the counts readies the buckets for the next call.
  for (std::uint32_t b = 0; b < 128; ++b) {
    for (std::uint8_t k = 0; k < bucket_counts[b]; ++k) nongrouped_interactions.push_back(buckets[b][k]);
    bucket_counts[b] = 0;
  }
  for (ColourMask& m : body_masks) m = {0, 0};
  if (simd_interactions.size() % 4 != 0) fw::fatal("Invalid SIMD contact grouping.");
}

}  // namespace kelvo::physics
