#pragma once
// Interaction groups: groupings that let constraints be solved side by side: joint colouring
// (no two joints of one colour share a solver body, and no joint takes a
// colour a contact pair already holds at one of its bodies) and the
// four-wide grouping of the contacts the contact colouring left without a
// colour (four manifolds of one group share no solver body). Both records
// live in the island solver and are reused from island to island.
//
// Colours are 0..127 in 128-bit masks (two words, colour c in bit c of the
// low word below 64, bit c − 64 of the high word above); 128 = none.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "fw/core/fatal.hpp"
#include "kelvo/physics/data/handle.hpp"
#include "kelvo/physics/narrow_phase/contact_pair.hpp"

namespace kelvo::physics {

class NarrowPhase;

using ColourMask = std::array<std::uint64_t, 2>;
inline constexpr std::uint8_t NO_COLOUR = 128;

// The lowest free colour for a joint between two solver bodies: from the
// bottom, never above 119 (the top of the range is kept for joints to
// fixed bodies); NO_COLOUR when none is free.
std::uint8_t lowest_free_colour(const ColourMask& taken);
// The highest free colour for a joint with one solver body.
std::uint8_t highest_free_colour(const ColourMask& taken);

struct JointColoring {
  std::vector<ColourMask> body_masks;
  std::vector<std::uint64_t> joint_list;
  std::vector<std::uint64_t> colors;
  std::vector<std::uint64_t> sorted_joints;
  std::vector<std::uint64_t> group_offsets;
  std::vector<std::uint8_t> group_colors;

  // Colours the joints `list` of an island with `body_count` solver bodies.
  // `joint_at(index)` gives the joint record (with `body1`, `body2`,
  // `solver_bodies` and the persistent colour byte `solver_tag`);
  // `contact_masks` are the narrow phase's per-rigid-body colour masks.
  template <class JointAt>
  void color_joints(std::size_t body_count, std::span<const std::uint64_t> list, JointAt&& joint_at,
                    std::span<const ColourMask> contact_masks);
};

struct InteractionGrouping {
  struct Candidate {
    std::uint32_t body1 = NO_INDEX;
    std::uint32_t body2 = NO_INDEX;
    std::uint32_t position = 0;
  };
  std::vector<ColourMask> body_masks;
  std::vector<Candidate> candidates;
  // Four consecutive entries form one group.
  std::vector<ContactRef> simd_interactions;
  std::vector<ContactRef> nongrouped_interactions;
  std::array<std::array<ContactRef, 4>, 128> buckets{};
  std::array<std::uint8_t, 128> bucket_counts{};

  // Groups `refs` of an island with `body_count` solver bodies. A stale
  // reference stops the program.
  void group_manifolds(std::size_t body_count, const NarrowPhase& narrow_phase, std::span<const ContactRef> refs);
};

// --- template implementation

namespace interaction_grouping_detail {
inline bool has(const ColourMask& m, std::uint32_t c) { return ((m[c / 64] >> (c % 64)) & 1u) != 0; }
inline void set(ColourMask& m, std::uint32_t c) { m[c / 64] |= std::uint64_t{1} << (c % 64); }
inline ColourMask mask_of(std::span<const ColourMask> masks, std::uint32_t index) {
  return index < masks.size() ? masks[index] : ColourMask{0, 0};
}
}  // namespace interaction_grouping_detail

template <class JointAt>
void JointColoring::color_joints(std::size_t body_count, std::span<const std::uint64_t> list, JointAt&& joint_at,
                                 std::span<const ColourMask> contact_masks) {
  namespace d = interaction_grouping_detail;
  body_masks.assign(body_count, ColourMask{0, 0});
  joint_list.assign(list.begin(), list.end());
  colors.assign(list.size(), 0);
  std::array<std::uint64_t, 129> histogram{};
  for (std::size_t i = 0; i < joint_list.size(); ++i) {
    auto& joint = joint_at(joint_list[i]);
    const ColourMask a = d::mask_of(contact_masks, joint.body1.index);
    const ColourMask b = d::mask_of(contact_masks, joint.body2.index);
    const ColourMask x{a[0] | b[0], a[1] | b[1]};
    const std::uint32_t s1 = joint.solver_bodies[0];
    const std::uint32_t s2 = joint.solver_bodies[1];
    std::uint32_t largest = 0;
    bool any = false;
    for (const std::uint32_t s : {s1, s2})
      if (s != NO_INDEX) {
        largest = any ? std::max(largest, s) : s;
        any = true;
      }
    if (!any) fw::fatal("internal error: entered unreachable code");
    if (largest >= body_masks.size()) body_masks.resize(std::size_t{largest} + 1, ColourMask{0, 0});
    const std::uint8_t previous = joint.solver_tag;
    std::uint8_t colour;
    if (s1 != NO_INDEX && s2 != NO_INDEX) {
      const ColourMask m{body_masks[s1][0] | body_masks[s2][0] | x[0], body_masks[s1][1] | body_masks[s2][1] | x[1]};
      colour = previous < NO_COLOUR && !d::has(m, previous) ? previous : lowest_free_colour(m);
    } else {
      const std::uint32_t s = s1 != NO_INDEX ? s1 : s2;
      const ColourMask m{body_masks[s][0] | x[0], body_masks[s][1] | x[1]};
      colour = previous < NO_COLOUR && !d::has(m, previous) ? previous : highest_free_colour(m);
    }
    colors[i] = colour;
    histogram[colour] += 1;
    if (colour != NO_COLOUR)
      for (const std::uint32_t s : {s1, s2})
        if (s != NO_INDEX) d::set(body_masks[s], colour);
  }
  for (std::size_t i = 0; i < joint_list.size(); ++i)
    joint_at(joint_list[i]).solver_tag = static_cast<std::uint8_t>(colors[i]);
  group_offsets.clear();
  group_colors.clear();
  std::array<std::uint64_t, 129> start{};
  std::uint64_t running = 0;
  for (std::uint32_t c = 0; c <= NO_COLOUR; ++c) {
    start[c] = running;
    if (histogram[c] == 0) continue;
    group_offsets.push_back(running);
    group_colors.push_back(static_cast<std::uint8_t>(c));
    running += histogram[c];
  }
  sorted_joints.resize(joint_list.size());
  for (std::size_t i = 0; i < joint_list.size(); ++i) sorted_joints[start[colors[i]]++] = joint_list[i];
  group_offsets.push_back(running);
}

}  // namespace kelvo::physics
