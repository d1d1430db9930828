// Soft contact ordering: groups per body pair, the colour split of big
// self and fixed groups, buckets of independent groups and the serial
// tail.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

// A contact of batch `batch` touching the given solver bodies on its soft
// side; `other_batch` none: against fixed geometry or itself.
SoftContactConstraint contact(std::uint32_t batch, std::vector<std::uint32_t> bodies,
                              std::uint32_t other_batch = SOFT_CONTACT_NONE, std::uint32_t rigid = SOFT_CONTACT_NONE) {
  SoftContactConstraint c;
  c.soft_batch = batch;
  c.other_batch = other_batch;
  c.other_body = rigid;
  for (std::size_t k = 0; k < bodies.size() && k < 4; ++k) c.soft_bodies[k] = bodies[k];
  return c;
}

SoftConstraintsSet ordered(std::vector<SoftContactConstraint> contacts) {
  SoftConstraintsSet s;
  s.contact_constraints = std::move(contacts);
  s.groups.resize(1);
  s.groups[0].contact_range = {0, s.contact_constraints.size()};
  soft_contact_chunks::order_contacts(s, 0);
  return s;
}

std::vector<std::uint64_t> sizes(const SoftConstraintsSet& s) {
  std::vector<std::uint64_t> out;
  for (const SoftContactGroup& g : s.contact_groups) out.push_back(g.end - g.start);
  return out;
}

// n self contacts of one body, contact i on bodies 2i and 2i + 1.
std::vector<SoftContactConstraint> disjoint_self(std::uint32_t n) {
  std::vector<SoftContactConstraint> out;
  for (std::uint32_t i = 0; i < n; ++i) out.push_back(contact(0, {2 * i, 2 * i + 1}));
  return out;
}

TEST(SoftContactChunks, self_groups_of_128_or_more_are_split_by_colour) {
  // 127 stay one group, the whole tail.
  const SoftConstraintsSet a = ordered(disjoint_self(127));
  EXPECT_EQ(sizes(a), std::vector<std::uint64_t>{127});
  EXPECT_EQ(a.contact_batches.size(), 0u);
  // 130 that share no body all take colour 0: subgroups of 32, 32, 32, 32
  // and 2, and the emptied group is still emitted.
  const SoftConstraintsSet b = ordered(disjoint_self(130));
  std::vector<std::uint64_t> got = sizes(b);
  std::multiset<std::uint64_t> counts(got.begin(), got.end());
  EXPECT_EQ(counts, (std::multiset<std::uint64_t>{0, 2, 32, 32, 32, 32}));
  // Subgroups of one colour share no body: they may run side by side.
  ASSERT_EQ(b.contact_batches.size(), 1u);
  EXPECT_EQ(b.contact_batches[0].end - b.contact_batches[0].start, 6u);
  // Every contact is listed once, and each group keeps assembly order.
  std::vector<std::uint32_t> seen(b.contact_order);
  std::sort(seen.begin(), seen.end());
  for (std::uint32_t i = 0; i < 130; ++i) EXPECT_EQ(seen[i], i);
  for (const SoftContactGroup& g : b.contact_groups)
    for (std::uint64_t k = g.start + 1; k < g.end; ++k) EXPECT_LT(b.contact_order[k - 1], b.contact_order[k]);
}

TEST(SoftContactChunks, a_star_of_contacts_on_one_particle_uses_sixteen_colours_and_keeps_the_rest) {
  std::vector<SoftContactConstraint> star;
  for (std::uint32_t i = 0; i < 130; ++i) star.push_back(contact(0, {0, 1 + i}));
  const SoftConstraintsSet s = ordered(star);
  std::vector<std::uint64_t> got = sizes(s);
  std::multiset<std::uint64_t> counts(got.begin(), got.end());
  // 16 subgroups of one contact, the split group keeps the other 114.
  std::multiset<std::uint64_t> expected;
  for (int i = 0; i < 16; ++i) expected.insert(1);
  expected.insert(114);
  EXPECT_EQ(counts, expected);
  // All of them touch body 0: no two can share a batch.
  EXPECT_EQ(s.contact_batches.size(), 0u);
  EXPECT_EQ(s.groups[0].serial_contact_group_range.size(), 17u);
}

TEST(SoftContactChunks, contacts_against_a_rigid_body_form_one_uncoloured_group) {
  std::vector<SoftContactConstraint> cs;
  for (std::uint32_t i = 0; i < 200; ++i) cs.push_back(contact(0, {10 + i}, SOFT_CONTACT_NONE, 5));
  const SoftConstraintsSet s = ordered(cs);
  EXPECT_EQ(sizes(s), std::vector<std::uint64_t>{200});
}

TEST(SoftContactChunks, independent_groups_share_a_batch_and_conflicting_ones_go_to_the_tail) {
  // Two bodies against the ground (bodies 0 and 1), and their pair group
  // touching both: the first two share bucket 0, the pair takes bucket 1
  // alone and so lands in the tail.
  const SoftConstraintsSet s =
      ordered({contact(0, {0}), contact(1, {1}), contact(0, {0}, 1), contact(1, {1}, 0)});
  ASSERT_EQ(s.contact_batches.size(), 1u);
  EXPECT_EQ(s.contact_batches[0].end - s.contact_batches[0].start, 2u);
  EXPECT_EQ(s.groups[0].serial_contact_group_range.size(), 1u);
  EXPECT_EQ(sizes(s), (std::vector<std::uint64_t>{1, 1, 2}));
  // Seventeen groups all on body 0: sixteen fill the buckets alone, the
  // seventeenth overflows; everything is solved in the tail.
  std::vector<SoftContactConstraint> cs;
  for (std::uint32_t r = 0; r < 17; ++r) cs.push_back(contact(0, {0}, SOFT_CONTACT_NONE, 100 + r));
  const SoftConstraintsSet t = ordered(cs);
  EXPECT_EQ(t.contact_batches.size(), 0u);
  EXPECT_EQ(t.groups[0].serial_contact_group_range.size(), 17u);
  // The overflowing group comes last.
  EXPECT_EQ(t.contact_order[t.contact_groups.back().start], 16u);
  // A single group is the whole tail.
  const SoftConstraintsSet one = ordered({contact(0, {3}), contact(0, {4})});
  EXPECT_EQ(one.contact_batches.size(), 0u);
  EXPECT_EQ(one.groups[0].serial_contact_group_range, (IndexRange{0, 1}));
}

}  // namespace
}  // namespace kelvo::physics
