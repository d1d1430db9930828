/*
 * Steps small worlds of soft bodies and reads back what the narrow phase stored for their contact
 * pairs. Most tests look a pair up by the two surface colliders and check its soft cache: one
 * manifold per direction, plus optional edge and volume blocks. Parameters, pins and split sources
 * must be set before the step whose result is read, since the cache is filled during that step.
 * The last two tests compare whole caches across insertion orders and check the sibling mark on
 * vertex contacts.
 */
#include <gtest/gtest.h>

#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

// Takes the first mesh of the first cluster, so it suits bodies with a single collision surface. A
// body without a cluster or mesh makes `at` throw instead of yielding a bad handle.
ColliderHandle surface_collider(const PhysicsWorld& world, SoftBodyHandle h) {
  return world.soft_bodies.index(h).clusters.at(0).meshes.at(0)->collider;
}

// Two cubes `gap` apart after one step with a 0.1 prediction distance.
struct PairWorld {
  PhysicsWorld world;
  SoftBodyHandle a, b;
  explicit PairWorld(float gap, void (*tweak)(PhysicsWorld&) = nullptr) {
    world.params.normalized_prediction_distance = 0.1f;
    std::tie(a, b) = scenes::soft_pair(world, gap);
    // Runs after the cubes are inserted but before the only step, so a change to the parameters or
    // bodies still shapes the cache under test. The plain function pointer accepts only lambdas
    // without captures.
    if (tweak) tweak(world);
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed step is
    // recorded here and the test carries on.
    EXPECT_TRUE(world.step());
  }
  const ContactPair* pair() const {
    return world.narrow_phase.contact_pair(surface_collider(world, a), surface_collider(world, b));
  }
};

TEST(SoftContactDriver, cubes_apart_give_vertex_contacts_with_the_gap_and_no_edge_block) {
  PairWorld w(0.05f);
  const ContactPair* pair = w.pair();
  ASSERT_NE(pair, nullptr);
  ASSERT_TRUE(pair->is_soft());
  ASSERT_NE(pair->soft_cache, nullptr);
  const SoftContactCache& cache = *pair->soft_cache;
  // Each direction has its own manifold: the faces of one cube against the vertices of the other,
  // then the roles swapped.
  ASSERT_EQ(cache.manifolds.size(), 2u);
  EXPECT_EQ(cache.manifolds[0].face_collider, pair->collider1);
  EXPECT_EQ(cache.manifolds[0].vertex_collider, pair->collider2);
  EXPECT_EQ(cache.manifolds[1].face_collider, pair->collider2);
  EXPECT_TRUE(pair->had_soft_contact);
  EXPECT_FALSE(cache.edge_contacts.has_value());
  EXPECT_FALSE(cache.volume_contacts.has_value());
  for (const SoftContactManifold& m : cache.manifolds) {
    // The 3 × 3 vertices of each cube's facing side.
    EXPECT_EQ(m.vertex_groups.size(), 9u);
    EXPECT_TRUE(m.crossing_pairs.empty());
    // The stored gap excludes both 1 cm contact skins: 0.05 - 2 * 0.01 = 0.03.
    for (const SoftVertexContact& c : m.vertex_contacts) EXPECT_NEAR(c.gap, 0.03f, 1e-4f);
  }
  const SoftContactCounts counts = count_soft_contacts(w.world.narrow_phase);
  EXPECT_EQ(counts.vertex, cache.manifolds[0].vertex_contacts.size() + cache.manifolds[1].vertex_contacts.size());
  EXPECT_EQ(counts.edge, 0u);
  EXPECT_EQ(counts.volume_regions, 0u);
  // Constraint numbers run on from one manifold to the next, so the second base equals the number
  // of vertex contacts in the first.
  EXPECT_EQ(cache.manifolds[0].constraint_base, 0);
  EXPECT_EQ(cache.manifolds[1].constraint_base, static_cast<std::int32_t>(cache.manifolds[0].vertex_contacts.size()));
}

TEST(SoftContactDriver, overlapping_cubes_cross_and_classify_inside_vertices) {
  // A negative gap makes the cubes overlap: the second one starts at x = 1 - 0.3 = 0.7.
  PairWorld w(-0.3f);
  const ContactPair* pair = w.pair();
  ASSERT_NE(pair, nullptr);
  ASSERT_NE(pair->soft_cache, nullptr);
  const SoftContactCache& cache = *pair->soft_cache;
  ASSERT_EQ(cache.manifolds.size(), 2u);
  EXPECT_TRUE(pair->had_soft_contact);
  for (const SoftContactManifold& m : cache.manifolds) {
    EXPECT_FALSE(m.crossing_pairs.empty());
    // The list of crossing pairs has an upper limit, so its size is no measure of how deep the
    // overlap is.
    EXPECT_LE(m.crossing_pairs.size(), MAX_SOFT_CROSSING_PAIRS);
  }
  // The second cube's corner (0.7, 0.03, 0.35) lies 3 cm inside the
  // first cube's y = 0 face.
  std::uint32_t inside = 0;
  for (const SoftVertexContactGroup& g : cache.manifolds[0].vertex_groups) inside += g.inside;
  EXPECT_GE(inside, 1u);
  // Closed, oriented meshes that cross: the edge pass stands down.
  EXPECT_FALSE(cache.edge_contacts.has_value());
}

TEST(SoftContactDriver, edge_speculation_without_stand_down_keeps_an_edge_block) {
  // Same overlap as in the test above, but with speculation on and the stand-down off, which is
  // what makes the edge block appear.
  PairWorld w(-0.3f, [](PhysicsWorld& world) {
    world.params.soft_bodies.recovery.edge_speculation = true;
    world.params.soft_bodies.recovery.overlap_edge_stand_down = false;
  });
  const ContactPair* pair = w.pair();
  ASSERT_NE(pair, nullptr);
  ASSERT_TRUE(pair->soft_cache->edge_contacts.has_value());
  EXPECT_EQ(pair->soft_cache->edge_contacts->crossings_found, 1);
}

TEST(SoftContactDriver, bodies_with_every_particle_pinned_keep_an_empty_cache) {
  PhysicsWorld world;
  world.params.normalized_prediction_distance = 0.1f;
  const auto [a, b] = scenes::soft_pair(world, 0.05f);
  for (const SoftBodyHandle h : {a, b}) {
    // Pinning has to come before the first step, otherwise that step would already see movable
    // particles and could store contacts.
    SoftBody& body = world.soft_bodies.index_mut(h);
    for (std::uint32_t p = 0; p < body.particles.size(); ++p) (void)body.set_particle_pinned(p, true);
  }
  ASSERT_TRUE(world.step());
  // The second step checks that the result also holds once the first has had its chance to create
  // the pair.
  ASSERT_TRUE(world.step());
  const ContactPair* pair = world.narrow_phase.contact_pair(surface_collider(world, a), surface_collider(world, b));
  if (pair == nullptr) return;  // fixed proxies may never pair at all
  EXPECT_FALSE(pair->had_soft_contact);
  // Both outcomes pass: no cache at all, or a cache without manifolds.
  if (pair->soft_cache) {
    EXPECT_TRUE(pair->soft_cache->manifolds.empty());
  }
}

TEST(SoftContactDriver, soft_bodies_take_solid_from_their_description) {
  struct Case {
    std::uint8_t solid;
    bool expected;
  };
  // The mesh is closed in all three cases, so the differing results come from the description
  // alone: 0 gives a mesh that is not solid, 1 and 2 a solid one.
  for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}}) {
    PhysicsWorld world;
    SoftBodyBuilder d = scenes::tetrahedral_cube(1, 1.f, {});
    d.solid = c.solid;
    d.deformable_collider = ColliderBuilder{};
    const SoftBodyHandle h = *world.insert_soft_body(d);
    ASSERT_TRUE(world.step());
    const CollisionMesh& mesh = *world.soft_bodies.index(h).clusters[0].meshes[0];
    EXPECT_TRUE(mesh.closed);
    // The cast makes a failure print a number; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(mesh.solid, c.expected) << int(c.solid);
  }
}

TEST(SoftContactDriver, clear_contact_pair_empties_a_soft_cache) {
  ContactPair pair;
  pair.kind = ContactPairKind::Soft;
  pair.had_soft_contact = true;
  pair.soft_cache = std::make_unique<SoftContactCache>();
  // Default manifolds and an empty edge block are enough here, because the test asks whether the
  // containers are dropped, not what they held.
  pair.soft_cache->manifolds.resize(2);
  pair.soft_cache->edge_contacts.emplace();
  clear_contact_pair(pair);
  EXPECT_FALSE(pair.had_soft_contact);
  // The cache object itself must survive the clearing, as it is read through the same pointer
  // here.
  EXPECT_TRUE(pair.soft_cache->manifolds.empty());
  EXPECT_FALSE(pair.soft_cache->edge_contacts.has_value());
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

// Everything a soft pair's cache says, keyed by which cube is which
// rather than by handles; crossing pairs sorted (their order follows the
// tree traversal, which insertion order changes).
struct PairRecord {
  // Indices into the corner table of soft_caches_after_one_step, or -1 for a collider that belongs
  // to none of the cubes.
  int face_cube, vertex_cube;
  std::vector<SoftVertexContactGroup> groups;
  std::vector<SoftVertexContact> contacts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> crossings;
  std::vector<std::uint8_t> inside;
  // Memberwise, so groups, contacts and inside marks must also agree in their order, not just in
  // content.
  friend bool operator==(const PairRecord&, const PairRecord&) = default;
  // Ordering by the two cubes is enough, since each ordered pair of cubes should give one
  // manifold; two records with equal keys would have no defined order.
  friend bool operator<(const PairRecord& a, const PairRecord& b) {
    return a.face_cube != b.face_cube ? a.face_cube < b.face_cube : a.vertex_cube < b.vertex_cube;
  }
};

std::vector<PairRecord> soft_caches_after_one_step(const std::vector<int>& order) {
  // Three overlapping 1 m cubes, off each other's grid planes.
  const Vec3 corners[] = {{0.f, 0.f, 0.f}, {0.61f, 0.07f, 0.23f}, {-0.37f, 0.53f, -0.11f}};
  PhysicsWorld w;
  w.gravity = {};
  std::vector<std::pair<ColliderHandle, int>> cube_of;
  for (const int i : order) {
    // The corner is chosen by cube number, not by insertion position, so each order builds the
    // same geometry and only the handles change.
    SoftBodyBuilder d = scenes::tetrahedral_cube(3, 1.f, corners[i]);
    d.solid = 2;
    d.deformable_collider = ColliderBuilder{};
    const SoftBodyHandle h = *w.insert_soft_body(d);
    cube_of.emplace_back(surface_collider(w, h), i);
  }
  EXPECT_TRUE(w.step());
  const auto cube = [&](ColliderHandle c) {
    for (const auto& [h, i] : cube_of)
      if (h == c) return i;
    return -1;
  };
  std::vector<PairRecord> out;
  for (const auto& e : w.narrow_phase.contact_graph().edges()) {
    if (!e.weight.is_soft() || !e.weight.soft_cache) continue;
    for (const SoftContactManifold& m : e.weight.soft_cache->manifolds) {
      // The initialisers follow the field order of PairRecord. The lists are copied, so the
      // records outlive the local world.
      PairRecord r{cube(m.face_collider), cube(m.vertex_collider), m.vertex_groups, m.vertex_contacts,
                   m.crossing_pairs, m.vertex_inside};
      // Only the crossings are sorted; sorting the other lists too would hide a dependence on
      // insertion order.
      std::sort(r.crossings.begin(), r.crossings.end());
      out.push_back(std::move(r));
    }
  }
  // The contact graph may list its edges differently for each insertion order, so the records are
  // put in a common order before comparison.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SoftContactDriver, soft_caches_do_not_depend_on_insertion_order) {
  const std::vector<PairRecord> first = soft_caches_after_one_step({0, 1, 2});
  ASSERT_EQ(first.size(), 6u) << "three pairs, two manifolds each";
  std::size_t contacts = 0, crossings = 0;
  for (const PairRecord& r : first) {
    contacts += r.contacts.size();
    crossings += r.crossings.size();
  }
  // Without these two checks, equal but empty lists would let the comparison below pass.
  EXPECT_GT(contacts, 0u);
  EXPECT_GT(crossings, 0u);
  for (const std::vector<int>& order : {std::vector<int>{2, 1, 0}, std::vector<int>{1, 2, 0}})
    EXPECT_TRUE(soft_caches_after_one_step(order) == first) << order[0] << order[1] << order[2];
}

// Pieces of one torn body (one split from the other, or both from one
// body) meet as siblings; other bodies do not.
TEST(SoftContactDriver, pieces_of_one_torn_body_meet_as_siblings) {
  struct Case {
    const char* name;
    int a_source;  // -1: built; 0: split from a; 1: from b; 2: from a third body
    int b_source;
    std::uint8_t sibling;
  };
  const Case cases[] = {
      {"both built", -1, -1, 0},       {"b split from a", -1, 0, 1},       {"a split from b", 1, -1, 1},
      {"both from one body", 2, 2, 1}, {"from two other bodies", 2, 3, 0}, {"only b split, from another", -1, 2, 0},
  };
  for (const Case& k : cases) {
    PhysicsWorld world;
    world.params.normalized_prediction_distance = 0.1f;
    const auto [a, b] = scenes::soft_pair(world, 0.05f);
    // Turns a table code into the handle stored as split source. Codes from 2 up give made-up
    // handles, 2 becoming index 102 and 3 index 103, so {2, 2} share a source and {2, 3} do not.
    const auto source = [&](int code) -> std::optional<SoftBodyHandle> {
      if (code < 0) return std::nullopt;
      if (code == 0) return a;
      if (code == 1) return b;
      return SoftBodyHandle{static_cast<std::uint32_t>(100 + code), 0};
    };
    // Written by hand in place of a real tear, and before the step, because the contacts receive
    // their sibling mark while the pair is processed.
    world.soft_bodies.get_mut(a)->split_source = source(k.a_source);
    world.soft_bodies.get_mut(b)->split_source = source(k.b_source);
    ASSERT_TRUE(world.step());
    const ContactPair* pair =
        world.narrow_phase.contact_pair(surface_collider(world, a), surface_collider(world, b));
    ASSERT_NE(pair, nullptr) << k.name;
    ASSERT_NE(pair->soft_cache, nullptr) << k.name;
    std::size_t contacts = 0;
    for (const SoftContactManifold& m : pair->soft_cache->manifolds)
      for (const SoftVertexContact& c : m.vertex_contacts) {
        ++contacts;
        EXPECT_EQ(c.sibling, k.sibling) << k.name;
      }
    // Guards against a pass without a single contact, in which case the loop above would have
    // checked nothing.
    EXPECT_GT(contacts, 0u) << k.name;
  }
}

}  // namespace
}  // namespace kelvo::physics
