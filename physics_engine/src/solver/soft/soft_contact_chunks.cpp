// Soft contact ordering: contacts of one body pair form a group solved in
// order by one worker; big groups of a body against fixed geometry or
// itself are split by colour into independent subgroups of at most 32;
// groups are packed into 16 buckets of groups that share no solver body,
// and what fits no bucket (or is alone in one) forms the serial tail.

#include <algorithm>

#include "kelvo/physics/soft/checked_index.hpp"
#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {

namespace {

constexpr std::uint32_t BUCKETS = 16;
constexpr std::uint32_t COLOURS = 16;
constexpr std::uint64_t COLOUR_MIN = 128;
constexpr std::uint64_t SUBGROUP_MAX = 32;

// The solver bodies a constraint touches.
template <class F>
void for_each_touched(const SoftContactConstraint& c, F&& f) {
  if (c.other_body != SOFT_CONTACT_NONE) f(c.other_body);
  for (const std::uint32_t b : c.soft_bodies)
    if (b != SOFT_CONTACT_NONE) f(b);
  if (c.other_kind == 1)
    for (const std::uint32_t b : c.other_bodies)
      if (b != SOFT_CONTACT_NONE) f(b);
  if (c.soft_mode != 2)
    for (std::uint32_t k = 0; k < c.soft_list.count; ++k) f(c.soft_list.first + k);
  if (c.other_mode != 2)
    for (std::uint32_t k = 0; k < c.other_list.count; ++k) f(c.other_list.first + k);
}

SoftContactOrderScratch::Key key_of(const SoftContactConstraint& c) {
  SoftContactOrderScratch::Key k;
  const std::uint32_t a = c.soft_batch;
  const std::uint32_t b = c.other_batch;
  k.low = b == SOFT_CONTACT_NONE ? a : std::min(a, b);
  k.high = b == SOFT_CONTACT_NONE || a == b ? SOFT_CONTACT_NONE : std::max(a, b);
  k.rigid = c.other_kind == 0 ? c.other_body : SOFT_CONTACT_NONE;
  return k;
}

}  // namespace

void soft_contact_chunks::order_contacts(SoftConstraintsSet& set, std::uint64_t group) {
  SoftSubstepGroup& sg = soft_detail::at(set.groups, group);
  const IndexRange range = sg.contact_range;
  if (range.end > set.contact_constraints.size())
    soft_detail::index_out_of_bounds(range.end, set.contact_constraints.size());
  SoftContactOrderScratch& s = set.order_scratch;
  s.keys.clear();
  s.counts.clear();
  s.group_of.clear();
  const std::uint64_t n = range.size();
  const auto constraint = [&](std::uint64_t i) -> const SoftContactConstraint& {
    return set.contact_constraints[range.start + i];
  };

  // Groups by key, numbered in order of first appearance; consecutive
  // constraints of one pair reuse the last lookup, and an island has few
  // pairs, so the lookup is a walk over the keys.
  SoftContactOrderScratch::Key last{};
  std::uint32_t last_group = SOFT_CONTACT_NONE;
  std::uint32_t body_bound = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const SoftContactOrderScratch::Key k = key_of(constraint(i));
    if (last_group == SOFT_CONTACT_NONE || !(k == last)) {
      last_group = SOFT_CONTACT_NONE;
      for (std::uint32_t g = 0; g < s.keys.size(); ++g)
        if (s.keys[g] == k) {
          last_group = g;
          break;
        }
      if (last_group == SOFT_CONTACT_NONE) {
        last_group = static_cast<std::uint32_t>(s.keys.size());
        s.keys.push_back(k);
        s.counts.push_back(0);
      }
      last = k;
    }
    s.group_of.push_back(last_group);
    ++s.counts[last_group];
    for_each_touched(constraint(i), [&](std::uint32_t b) { body_bound = std::max(body_bound, b + 1); });
  }

  // Colour split of big self and fixed groups.
  const std::uint32_t split_groups = static_cast<std::uint32_t>(s.keys.size());
  for (std::uint32_t g = 0; g < split_groups; ++g) {
    if (s.keys[g].high != SOFT_CONTACT_NONE || s.keys[g].rigid != SOFT_CONTACT_NONE || s.counts[g] < COLOUR_MIN)
      continue;
    s.colour_masks.assign(body_bound, 0);
    std::array<std::pair<std::uint32_t, std::uint64_t>, COLOURS> slots;
    slots.fill({SOFT_CONTACT_NONE, 0});
    for (std::uint64_t i = 0; i < n; ++i) {
      if (s.group_of[i] != g) continue;
      const SoftContactConstraint& c = constraint(i);
      if (c.soft_mode != 2 || c.other_mode != 2) continue;
      std::uint16_t used = 0;
      for_each_touched(c, [&](std::uint32_t b) { used = static_cast<std::uint16_t>(used | s.colour_masks[b]); });
      std::uint32_t colour = 0;
      while (colour < COLOURS && (used & (1u << colour)) != 0) ++colour;
      if (colour == COLOURS) continue;
      for_each_touched(c, [&](std::uint32_t b) {
        s.colour_masks[b] = static_cast<std::uint16_t>(s.colour_masks[b] | (1u << colour));
      });
      auto& slot = slots[colour];
      if (slot.first == SOFT_CONTACT_NONE || s.counts[slot.first] >= SUBGROUP_MAX) {
        slot.first = static_cast<std::uint32_t>(s.keys.size());
        s.keys.push_back({s.keys[g].low, SOFT_CONTACT_NONE, SOFT_CONTACT_NONE});
        s.counts.push_back(0);
        slot.second = 0;
      }
      ++slot.second;
      s.group_of[i] = slot.first;
      ++s.counts[slot.first];
      --s.counts[g];
    }
  }

  // Stable counting sort by group.
  const std::size_t groups = s.keys.size();
  s.offsets.assign(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) s.offsets[g + 1] = s.offsets[g] + s.counts[g];
  s.cursors.assign(s.offsets.begin(), s.offsets.end() - 1);
  s.permutation.assign(n, 0);
  for (std::uint64_t i = 0; i < n; ++i) s.permutation[s.cursors[s.group_of[i]]++] = static_cast<std::uint32_t>(i);

  // Buckets of groups sharing no body.
  s.bucket_marks.assign(static_cast<std::size_t>(BUCKETS) * body_bound, 0);
  for (auto& l : s.bucket_lists) l.clear();
  for (std::uint32_t g = 0; g < groups; ++g) {
    s.touched.clear();
    for (std::uint64_t p = s.offsets[g]; p < s.offsets[g + 1]; ++p)
      for_each_touched(constraint(s.permutation[p]), [&](std::uint32_t b) { s.touched.push_back(b); });
    std::uint32_t bucket = 0;
    for (; bucket < BUCKETS; ++bucket) {
      const std::uint8_t* marks = &s.bucket_marks[static_cast<std::size_t>(bucket) * body_bound];
      if (std::none_of(s.touched.begin(), s.touched.end(), [&](std::uint32_t b) { return marks[b] != 0; })) break;
    }
    if (bucket == BUCKETS) {
      s.bucket_lists[BUCKETS].push_back(g);
      continue;
    }
    std::uint8_t* marks = &s.bucket_marks[static_cast<std::size_t>(bucket) * body_bound];
    for (const std::uint32_t b : s.touched) marks[b] = 1;
    s.bucket_lists[bucket].push_back(g);
  }

  // Emission: buckets of two or more groups become batches, the rest the
  // serial tail.
  const std::uint64_t g0 = set.contact_groups.size();
  const std::uint64_t batches_before = set.contact_batches.size();
  s.final_order.clear();
  for (std::uint32_t b = 0; b < BUCKETS; ++b) {
    const auto& l = s.bucket_lists[b];
    if (l.size() < 2) continue;
    const std::uint64_t first = s.final_order.size();
    s.final_order.insert(s.final_order.end(), l.begin(), l.end());
    set.contact_batches.push_back({g0 + first, g0 + s.final_order.size()});
  }
  const std::uint64_t tail = g0 + s.final_order.size();
  for (std::uint32_t b = 0; b < BUCKETS; ++b)
    if (s.bucket_lists[b].size() == 1) s.final_order.push_back(s.bucket_lists[b][0]);
  s.final_order.insert(s.final_order.end(), s.bucket_lists[BUCKETS].begin(), s.bucket_lists[BUCKETS].end());
  s.cursors.assign(groups, 0);
  std::uint64_t p = set.contact_order.size();
  for (const std::uint32_t g : s.final_order) {
    set.contact_groups.push_back({p, p + s.counts[g]});
    s.cursors[g] = p;
    p += s.counts[g];
  }
  set.contact_order.resize(set.contact_order.size() + n);
  for (std::uint64_t i = 0; i < n; ++i)
    set.contact_order[s.cursors[s.group_of[i]]++] = static_cast<std::uint32_t>(range.start + i);
  sg.contact_batch_range = {batches_before, set.contact_batches.size()};
  sg.serial_contact_group_range = {tail, set.contact_groups.size()};
}

}  // namespace kelvo::physics
