/*
 * Checks the soft contact records on hand-built data, without stepping a world. A cache holds
 * manifolds plus optional edge and volume blocks; the tests cover its numbering, clearing and
 * emptiness test, then the iterator and the impulse sum that read it. The last two tests check the
 * weights that spread a point over one to three vertices.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelvo/physics/narrow_phase/contact_pair.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_records.hpp"

namespace kelvo::physics {
namespace {

using geometry::Vec3;

constexpr ColliderHandle FIRST{1, 0};
constexpr ColliderHandle SECOND{2, 0};

SoftVertexContact vertex_contact(Vec3 n, float impulse) {
  SoftVertexContact c;
  c.normal = n;
  c.impulse = impulse;
  return c;
}

// Manifolds of 3 and 0 vertex contacts, 2 edge contacts and a volume block.
SoftContactCache filled_cache() {
  SoftContactCache cache;
  cache.manifolds.resize(2);
  cache.manifolds[0].reset(FIRST, SECOND);
  cache.manifolds[1].reset(SECOND, FIRST);
  // Each impulse is 1, which the impulse sum test further down relies on. The second manifold
  // stays empty on purpose, to exercise a range of length zero.
  for (int i = 0; i < 3; ++i) cache.manifolds[0].vertex_contacts.push_back(vertex_contact({1, 0, 0}, 1.f));
  cache.edge_contacts.emplace();
  cache.edge_contacts->contacts.resize(2);
  cache.volume_contacts.emplace();
  return cache;
}

TEST(SoftContactRecords, numbering_runs_over_manifolds_edges_then_volume) {
  SoftContactCache cache = filled_cache();
  EXPECT_EQ(cache.manifolds[0].constraint_base, -1);
  cache.number_contacts();
  EXPECT_EQ(cache.manifolds[0].constraint_base, 0);
  EXPECT_EQ(cache.manifolds[1].constraint_base, 3);
  // The empty second manifold takes no numbers, so it shares base 3 with the edge block; two edge
  // contacts then put the volume block at 3 + 2 = 5.
  EXPECT_EQ(cache.edge_contacts->constraint_base, 3);
  EXPECT_EQ(cache.volume_contacts->constraint_base, 5);
}

TEST(SoftContactRecords, clear_drops_manifolds_and_both_blocks) {
  SoftContactCache cache = filled_cache();
  cache.clear();
  EXPECT_TRUE(cache.manifolds.empty());
  EXPECT_FALSE(cache.edge_contacts.has_value());
  EXPECT_FALSE(cache.volume_contacts.has_value());
  EXPECT_FALSE(cache.has_contacts());
}

TEST(SoftContactRecords, empty_lists_mean_no_contact_but_an_empty_edge_block_stays) {
  SoftContactCache cache;
  cache.manifolds.resize(2);
  cache.edge_contacts.emplace();
  EXPECT_FALSE(cache.has_contacts());
  EXPECT_TRUE(cache.edge_contacts.has_value());
  // A vertex group alone counts as contact, even with no vertex contact beside it, whereas the
  // empty edge block above did not.
  cache.manifolds[1].vertex_groups.push_back({0, 0, 0, 0});
  EXPECT_TRUE(cache.has_contacts());
}

TEST(SoftContactRecords, manifold_reset_empties_every_list_and_sets_the_sides) {
  SoftContactManifold m;
  m.face_crossings = {1};
  m.crossing_pairs = {{0, 1}};
  m.vertex_contacts.resize(4);
  m.self_guide_flags = {1};
  m.constraint_base = 7;
  m.reset(SECOND, FIRST);
  EXPECT_TRUE(m.face_crossings.empty() && m.crossing_pairs.empty() && m.vertex_contacts.empty() &&
              m.self_guide_flags.empty());
  // Resetting empties the list but keeps its storage, so a manifold reused on later steps need not
  // allocate again.
  EXPECT_GE(m.vertex_contacts.capacity(), 4u);
  EXPECT_EQ(m.face_collider, SECOND);
  EXPECT_EQ(m.vertex_collider, FIRST);
  // -1 marks a manifold that has not been numbered since its last reset.
  EXPECT_EQ(m.constraint_base, -1);
}

TEST(SoftContactIter, reports_vertex_then_edge_contacts_signed_for_the_asker) {
  SoftContactCache cache;
  cache.manifolds.resize(2);
  cache.manifolds[0].reset(FIRST, SECOND);
  cache.manifolds[1].reset(SECOND, FIRST);
  cache.manifolds[0].vertex_contacts = {vertex_contact({1, 0, 0}, 1.f), vertex_contact({0, 1, 0}, 2.f)};
  cache.manifolds[1].vertex_contacts = {vertex_contact({0, 0, 1}, 3.f)};
  cache.edge_contacts.emplace();
  // The asker below is FIRST, the other side of this block, so the edge normals should come back
  // unchanged.
  cache.edge_contacts->first_collider = SECOND;
  for (float i : {4.f, 5.f, 6.f}) {
    SoftEdgeContact e;
    e.normal = {1, 1, 0};
    e.impulse = i;
    e.reserved = {7, 8, 9};
    cache.edge_contacts->contacts.push_back(e);
  }
  cache.volume_contacts.emplace();
  cache.volume_contacts->regions.resize(1);

  soft_contacts::ContactIter it(cache, FIRST);
  std::vector<soft_contacts::ContactReport> reports;
  while (const auto r = soft_contacts::contact_iter_next(it)) reports.push_back(*r);
  // Two vertex contacts, one from the second manifold and three edge contacts make six; the volume
  // region is not reported.
  ASSERT_EQ(reports.size(), 6u);
  // FIRST is the face side of manifold 0, so its normals are negated. In manifold 1 it is the
  // vertex side, and the normal keeps its sign.
  EXPECT_EQ(reports[0].normal, (Vec3{-1, 0, 0}));
  EXPECT_EQ(reports[1].normal, (Vec3{0, -1, 0}));
  EXPECT_EQ(reports[2].normal, (Vec3{0, 0, 1}));
  EXPECT_EQ(reports[3].normal, (Vec3{1, 1, 0}));
  EXPECT_EQ(reports[5].impulse, 6.f);
  EXPECT_EQ(reports[5].reserved, (std::array<std::uint32_t, 3>{7, 8, 9}));
  // An exhausted iterator must stay exhausted, however often it is asked.
  EXPECT_FALSE(it.next().has_value());
  EXPECT_FALSE(it.next().has_value());

  soft_contacts::ContactIter other(cache, SECOND);
  EXPECT_EQ(other.next()->normal, (Vec3{1, 0, 0}));
}

TEST(SoftContactIter, pair_impulse_sums_vertex_and_edge_contacts_not_regions) {
  ContactPair pair;
  pair.kind = ContactPairKind::Soft;
  pair.collider1 = FIRST;
  pair.soft_cache = std::make_unique<SoftContactCache>(filled_cache());
  pair.soft_cache->edge_contacts->contacts[0].impulse = 0.5f;
  pair.soft_cache->volume_contacts->regions.resize(1);
  pair.soft_cache->volume_contacts->regions[0].impulse = 100.f;
  // Three vertex impulses of 1 plus 0.5 from the first edge contact; the second edge contact keeps
  // its default and adds nothing. Counting the region would give 103.5.
  EXPECT_FLOAT_EQ(pair.total_impulse(), 3.5f);
}

TEST(SoftSimplexWeights, table_of_features) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    Vec3 p;
    std::array<float, 3> expected;
  };
  // Unused slots stay 0. In "segment middle" the point projects to 0.5 / 2 = 0.25 of the length,
  // giving 0.75 and 0.25; past the end the fraction is clamped to 1. Degenerate shapes have no
  // usable projection and fall back to equal shares.
  const std::vector<Case> cases = {
      {"no point", {}, {1, 2, 3}, {0, 0, 0}},
      {"one point", {{5, 5, 5}}, {1, 2, 3}, {1, 0, 0}},
      {"segment middle", {{0, 0, 0}, {2, 0, 0}}, {0.5f, 1, 0}, {0.75f, 0.25f, 0}},
      {"beyond the segment's end", {{0, 0, 0}, {1, 0, 0}}, {3, 0, 0}, {0, 1, 0}},
      {"degenerate segment", {{1, 1, 1}, {1, 1, 1}}, {0, 0, 0}, {0.5f, 0.5f, 0}},
      {"triangle inside", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0.25f, 0.25f, 0}, {0.5f, 0.25f, 0.25f}},
      {"collinear triangle", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0.5f, 1, 0}, {1 / 3.f, 1 / 3.f, 1 / 3.f}},
  };
  for (const Case& c : cases) {
    const auto w = soft_contacts::simplex_weights(c.points, static_cast<std::uint32_t>(c.points.size()), c.p);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w[k], c.expected[k], 1e-6f) << c.name << " weight " << k;
  }
}

TEST(SoftSimplexWeights, a_point_beyond_the_long_edge_is_renormalised) {
  const std::vector<Vec3> tri = {{0, 0, 0}, {4, 0, 0}, {0, 1, 0}};
  // The unclamped barycentric weights here are -1.75, 0.75 and 2. The negative one must become 0
  // and the others be scaled back to a sum of 1; how they split that sum is left open.
  const auto w = soft_contacts::simplex_weights(tri, 3, {3, 2, 0});
  for (const float x : w) EXPECT_GE(x, 0.f);
  EXPECT_NEAR(w[0] + w[1] + w[2], 1.f, 1e-6f);
  EXPECT_NEAR(w[0], 0.f, 1e-6f);
}

}  // namespace
}  // namespace kelvo::physics
