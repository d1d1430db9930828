/*
 * Takes soft bodies through insertion and removal next to the rigid body, collider and joint sets
 * they depend on. Inserting a SoftBodyBuilder makes a soft body whose cluster 0 is tied to a proxy
 * in the rigid body set, and colliders and joints may hang on that proxy. The tests follow these
 * links in both directions, then check that a refused description leaves the sets empty and that
 * removal from either side clears what belonged to the body. soft_body_invariant_violation serves
 * as the common check: it returns nothing for a consistent body, or else a text naming the broken
 * rule.
 */
#include <gtest/gtest.h>

#include <random>

#include "fw/testing/fatal.hpp"
#include "kelvo/geometry/shape/shape.hpp"
#include "kelvo/physics/dynamics/island_manager/island_manager.hpp"
#include "kelvo/physics/dynamics/joint/impulse_joint_set.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_invariants.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

// Owns the sets that a soft body's handles point into. They have to be used together, because a
// handle from one world means nothing in another.
struct SoftWorld {
  RigidBodySet bodies;
  ColliderSet colliders;
  IslandManager islands;
  ImpulseJointSet joints;
  SoftBodySet soft;

  // Reports a refusal as a test failure and returns an invalid handle, so this is for descriptions
  // that should be accepted. Tests that expect a refusal call soft.insert directly to read the
  // error.
  SoftBodyHandle insert(const SoftBodyBuilder& d) {
    auto h = soft.insert(d, bodies, colliders);
    if (!h) ADD_FAILURE() << h.error();
    return h ? *h : SoftBodyHandle::invalid();
  }
  // Passes the island, collider and joint sets along so that removal can also clear what is
  // attached to the proxies. Returns the removed body, or nothing when the handle is stale.
  std::optional<SoftBody> remove(SoftBodyHandle h) {
    return soft.remove(h, &islands, bodies, colliders, &joints, nullptr);
  }
};

// Copies only positions and cells from the fixture block, so masses, settings and colliders keep
// the builder's defaults. A block of n cubes per side has (n + 1)^3 particles, which gives 8 for n
// = 1 and 27 for n = 2. The size is the edge of the whole block, not of one cube.
SoftBodyBuilder block_description(int n, float size = 1.f, Vec3 origin = {}) {
  const SoftBody b = soft_test::tetrahedral_block(n, size, origin);
  SoftBodyBuilder d;
  for (const SoftParticle& p : b.particles) d.positions.push_back(p.position);
  for (const SoftBodyCell& c : b.cells) d.tetrahedra.push_back(c.particles);
  return d;
}

TEST(SoftBodyInsertion, a_new_body_has_one_cluster_0_with_every_particle_and_a_proxy) {
  SoftWorld w;
  SoftBodyBuilder d = block_description(2);
  d.user_data = UserData{7, 9};
  d.settings.min_extra_substeps = 3;
  const SoftBodyHandle h = w.insert(d);
  const SoftBody& b = w.soft.index(h);
  ASSERT_EQ(b.clusters.size(), 1u);
  const SoftCluster& c = b.clusters[0];
  ASSERT_EQ(c.particles.size(), b.particles.size());
  for (std::uint32_t i = 0; i < c.particles.size(); ++i) EXPECT_EQ(c.particles[i], i);
  EXPECT_EQ(c.rotation, Quat::identity());
  // With a single cluster holding every particle, each particle is counted exactly once.
  EXPECT_EQ(b.particle_cluster_counts, std::vector<std::uint32_t>(b.particles.size(), 1u));
  EXPECT_EQ(b.root_proxy, c.proxy);
  const RigidBody& proxy = w.bodies.index(c.proxy);
  EXPECT_EQ(proxy.kind, RigidBodyKind::ClusterProxy);
  EXPECT_EQ(proxy.soft_body, h);
  EXPECT_EQ(proxy.cluster_index, 0u);
  EXPECT_EQ(proxy.gravity_scale, 0.f);
  EXPECT_EQ(proxy.user_data, (UserData{7, 9}));
  EXPECT_EQ(proxy.additional_solver_iterations, 3u);
  EXPECT_FALSE(proxy.gyroscopic_forces_enabled);
  // The proxy stands at the particles' centre of mass.
  EXPECT_EQ(proxy.position.rotation, Quat::identity());
  // The block spans 0 to 1 on each axis and its particles weigh the same, so the centre of mass is
  // its middle.
  EXPECT_NEAR(proxy.position.translation.x, 0.5f, 1e-6f);
  EXPECT_NEAR(proxy.position.translation.y, 0.5f, 1e-6f);
  EXPECT_NEAR(proxy.position.translation.z, 0.5f, 1e-6f);
  // No masses were given, so each particle weighs 1 and the proxy carries their sum: 27 particles
  // give an inverse mass of 1/27.
  EXPECT_NEAR(proxy.effective_inv_mass.x, 1.f / float(b.particles.size()), 1e-7f);
  ASSERT_EQ(c.meshes.size(), 1u);
  ASSERT_TRUE(c.meshes[0].has_value());
  EXPECT_TRUE(c.meshes[0]->closed);
  EXPECT_EQ(w.soft.modified, std::vector<SoftBodyHandle>{h});
  EXPECT_EQ(soft_body_invariant_violation(b, h, w.bodies), std::nullopt);
}

TEST(SoftBodyInsertion, a_refused_description_inserts_nothing) {
  SoftWorld w;
  SoftBodyBuilder d = block_description(1);
  // The block has particles 0 to 7, so 8 is the smallest index out of range. The error names the
  // tetrahedron, 2, and not the corner within it.
  d.tetrahedra[2][3] = static_cast<std::uint32_t>(d.positions.size());
  const auto h = w.soft.insert(d, w.bodies, w.colliders);
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(to_string(h.error()), "tetrahedra[2] must be below the particle count 8, got 8");
  // The sets must be as empty as before the call: a proxy left behind by a refused insert would
  // have no soft body to own it.
  EXPECT_EQ(w.soft.len(), 0u);
  EXPECT_EQ(w.bodies.len(), 0u);
  EXPECT_TRUE(w.soft.modified.empty());
}

TEST(SoftBodyInsertion, removal_takes_the_proxy_its_colliders_and_joints_and_leaves_stale_handles) {
  SoftWorld w;
  SoftBodyBuilder d = block_description(1);
  // The attachment names no live rigid body, and the description is accepted all the same.
  d.attachments = {ParticleAttachment{RigidBodyHandle::invalid(), 0, {}, {}}};
  const SoftBodyHandle h = w.insert(d);
  const RigidBodyHandle proxy = w.soft.index(h).clusters[0].proxy;
  const RigidBodyHandle other = w.bodies.insert(RigidBodyBuilder::dynamic().build().value());
  // The ball and the joint both depend on the proxy, so both must go when it does. The body at the
  // joint's other end has to survive.
  const ColliderHandle ball =
      w.colliders.insert_attached(ColliderBuilder::with_shape(geometry::make_ball(0.1f)).build().value(), proxy, w.bodies)
          .value();
  const ImpulseJointHandle joint = w.joints.insert(proxy, other, GenericJoint{}, false);

  const std::optional<SoftBody> removed = w.remove(h);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->particles.size(), 8u);
  EXPECT_EQ(w.soft.get(h), nullptr);
  EXPECT_EQ(w.bodies.get(proxy), nullptr);
  EXPECT_EQ(w.colliders.get(ball), nullptr);
  EXPECT_EQ(w.joints.get(joint), nullptr);
  EXPECT_NE(w.bodies.get(other), nullptr);
  EXPECT_EQ(w.soft.attachment_index_dirty, 1);
  // The handle went stale with the first removal, so a second one finds nothing and returns an
  // empty optional.
  EXPECT_FALSE(w.remove(h).has_value());

  // The freed slots come back with newer generations.
  const SoftBodyHandle again = w.insert(block_description(1));
  // The slot index is reused but the generation differs. This is what keeps the old handle from
  // reaching the new body.
  EXPECT_EQ(again.index, h.index);
  EXPECT_NE(again.generation, h.generation);
  EXPECT_EQ(w.soft.get(h), nullptr);
}

TEST(SoftBodyInsertion, random_bodies_keep_every_invariant_through_insert_and_remove) {
  // The fixed seed repeats the same sequence of inserts and removals, so a failure can be
  // reproduced by its round number.
  std::mt19937 rng(125);
  std::uniform_real_distribution<float> unit(-5.f, 5.f);
  SoftWorld w;
  std::vector<SoftBodyHandle> live;
  for (int round = 0; round < 40; ++round) {
    // About one round in three removes a body. With none alive the round always inserts, which
    // also keeps the modulo below from dividing by zero.
    if (!live.empty() && (rng() % 3 == 0)) {
      const std::size_t k = rng() % live.size();
      // The proxy handle has to be read before the removal, since the soft body that holds it is
      // gone afterwards.
      const RigidBodyHandle proxy = w.soft.index(live[k]).clusters[0].proxy;
      ASSERT_TRUE(w.remove(live[k]).has_value());
      EXPECT_EQ(w.bodies.get(proxy), nullptr);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    } else {
      // Blocks have one to three cubes per side and an edge of 0.5 to 5.5. The closest particles
      // are thus 0.5 / 3, about 0.17, apart, while the jitter below moves a particle by at most 5
      // * 0.005 = 0.025 per axis.
      SoftBodyBuilder d = block_description(1 + static_cast<int>(rng() % 3), 0.5f + std::fabs(unit(rng)),
                                            {unit(rng), unit(rng), unit(rng)});
      // Jitter keeps cells positive and the block connected.
      for (Vec3& p : d.positions) p = p + Vec3{unit(rng), unit(rng), unit(rng)} * 0.005f;
      // About half of the bodies get an explicit mass per particle, so both the given and the
      // default masses are covered.
      if (rng() % 2) d.masses.assign(d.positions.size(), 0.5f);
      live.push_back(w.insert(d));
    }
    // All living bodies are checked, not just the one touched in this round, because an insert or
    // removal that reuses a slot could damage a neighbour.
    for (const SoftBodyHandle h : live) {
      const SoftBody* b = w.soft.get(h);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(soft_body_invariant_violation(*b, h, w.bodies), std::nullopt) << "round " << round;
      const RigidBody& proxy = w.bodies.index(b->clusters[0].proxy);
      EXPECT_EQ(proxy.soft_body, h);
    }
    EXPECT_EQ(w.soft.len(), live.size());
    // Each soft body here has one cluster and so one proxy. A higher count would mean that a
    // removal left a proxy behind.
    EXPECT_EQ(w.bodies.len(), live.size());
  }
}

TEST(SoftBodyInsertion, an_own_collision_mesh_takes_slot_0_and_the_surface_follows_unless_it_has_the_collider) {
  // A quad over the block's bottom face, its vertices on particles 0, 1, 2, 3.
  SoftBodyBuilder base = block_description(1);
  base.deformable_collider = ColliderBuilder{};
  SoftBodyBuilder::CollisionMeshDescription quad;
  // Entry i of the list is the particle that vertex i follows, so the vertices pushed below must
  // be in the same order.
  quad.binding.binding = BindToParticles{{0, 1, 2, 3}};
  for (const std::uint32_t p : {0u, 1u, 2u, 3u}) quad.vertices.push_back(base.positions[p]);
  quad.faces = {{0, 1, 2}, {1, 3, 2}};
  // One combination of collider settings with the number of mesh slots it should produce and the
  // slot that should hold the collider.
  struct Case {
    const char* name;
    bool mesh_collider, body_collider;
    std::size_t slots;
    int collider_slot;  // -1: no collider
  };
  // The surface mesh is left out only when the own mesh really gets the collider. In the last case
  // the own mesh asks for one, but there is no collider description to build it from, so both
  // meshes are kept and neither has a collider.
  const Case cases[] = {
      {"the own mesh has the collider", true, true, 1, 0},
      {"the own mesh without collider, the surface has it", false, true, 2, 1},
      {"no collider description: both meshes, no collider", true, false, 2, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftWorld w;
    SoftBodyBuilder d = base;
    d.collision_mesh = quad;
    d.collision_mesh->collider = c.mesh_collider;
    if (!c.body_collider) d.deformable_collider.reset();
    const SoftBodyHandle h = w.insert(d);
    const SoftBody& b = w.soft.index(h);
    EXPECT_EQ(soft_body_invariant_violation(b, h, w.bodies, &w.colliders), std::nullopt);
    const auto& meshes = b.clusters[0].meshes;
    ASSERT_EQ(meshes.size(), c.slots);
    EXPECT_EQ(meshes[0]->faces.size(), 2u);
    if (c.slots == 2) {
      EXPECT_EQ(meshes[1]->faces.size(), b.surface_triangles.size());
    }
    for (std::uint32_t slot = 0; slot < meshes.size(); ++slot) {
      EXPECT_EQ(meshes[slot]->mesh_index, slot);
      const Collider* col = w.colliders.get(meshes[slot]->collider);
      // A mesh without a collider holds a handle that the collider set does not resolve, so a null
      // result is the expected answer for every slot but collider_slot.
      EXPECT_EQ(col != nullptr, static_cast<int>(slot) == c.collider_slot) << "slot " << slot;
      if (col != nullptr) {
        // The link runs both ways: the mesh holds the collider's handle, and the collider names
        // the body, cluster 0 and the slot.
        EXPECT_EQ(col->collision_mesh, (CollisionMeshRef{h, 0, slot}));
      }
    }
  }
  // A vertex bound past the particles refuses the description; nothing is inserted.
  SoftWorld w;
  SoftBodyBuilder bad = base;
  bad.collision_mesh = quad;
  bad.collision_mesh->binding.binding = BindToParticles{{0, 1, 2, 17}};
  const auto refused = w.soft.insert(bad, w.bodies, w.colliders);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().field, "collision_mesh");
  // The element is the vertex's place in the binding list, 3, while the value reported at the end
  // of the message is the particle index, 17.
  EXPECT_EQ(refused.error().element, 3u);
  EXPECT_EQ(to_string(refused.error()),
            "collision_mesh[3] must be a mesh cluster 0 can bind (vertex 3 is bound to particle 17, which is not in "
            "the cluster), got 17");
  EXPECT_EQ(w.soft.len(), 0u);
  EXPECT_EQ(w.bodies.len(), 0u);
  EXPECT_EQ(w.colliders.len(), 0u);
}

// A selection of the surface particles: the surface mesh keeps only the
// triangles all of whose particles are selected, and its collider is built
// from them; an empty selection gives an empty mesh without collider; an
// index past the particles refuses the description.
TEST(SoftBodyInsertion, a_surface_selection_keeps_the_surface_triangles_of_its_particles) {
  SoftBodyBuilder base = block_description(2);
  base.deformable_collider = ColliderBuilder{};
  std::vector<std::uint32_t> bottom;
  // Comparing with exactly zero works because the block starts at the origin and its positions are
  // not jittered. The bottom layer of a block with two cubes per side has 3 * 3 = 9 particles.
  for (std::uint32_t i = 0; i < base.positions.size(); ++i)
    if (base.positions[i].y == 0.f) bottom.push_back(i);
  ASSERT_EQ(bottom.size(), 9u);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> selection;
    bool collider;
  };
  // An empty selection is not the same as none: a body without a selection keeps its whole
  // surface, while an empty one keeps no triangle.
  const Case cases[] = {{"the bottom face's particles", bottom, true}, {"nothing selected", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoftWorld w;
    SoftBodyBuilder d = base;
    d.surface_selection = c.selection;
    const SoftBodyHandle h = w.insert(d);
    const SoftBody& b = w.soft.index(h);
    EXPECT_EQ(soft_body_invariant_violation(b, h, w.bodies, &w.colliders), std::nullopt);
    ASSERT_EQ(b.clusters[0].meshes.size(), 1u);
    const CollisionMesh& m = *b.clusters[0].meshes[0];
    // The surface triangles lying wholly in the bottom face, as they are.
    std::vector<MeshElement> expected;
    // The faces are compared as a list, so the mesh must keep the order of the surface triangles
    // as well as the corner order within each, which decides the side a triangle faces.
    for (const auto& t : b.surface_triangles)
      if (!c.selection.empty() && b.particles[t[0]].position.y == 0.f && b.particles[t[1]].position.y == 0.f &&
          b.particles[t[2]].position.y == 0.f)
        expected.push_back({t[0], t[1], t[2]});
    EXPECT_EQ(m.faces, expected);
    if (c.collider) {
      EXPECT_EQ(expected.size(), 8u) << "a 2 x 2 face of two triangles per square";
    }
    // The bottom face alone has an open rim, and an empty mesh encloses nothing, so neither counts
    // as closed.
    EXPECT_FALSE(m.closed);
    EXPECT_EQ(m.collider_requested, c.collider);
    const Collider* col = w.colliders.get(m.collider);
    ASSERT_EQ(col != nullptr, c.collider);
    if (col != nullptr) {
      EXPECT_EQ(col->collision_mesh, (CollisionMeshRef{h, 0, 0}));
    }
  }
  SoftWorld w;
  SoftBodyBuilder bad = base;
  // The body has particles 0 to 26, so 27 is the first index past them. The error gives its place
  // in the selection, 2.
  bad.surface_selection = {0, 1, 27};
  const auto refused = w.soft.insert(bad, w.bodies, w.colliders);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_string(refused.error()), "surface_selection[2] must be below the particle count 27, got 27");
  EXPECT_EQ(w.soft.len(), 0u);
  EXPECT_EQ(w.bodies.len(), 0u);
}

TEST(SoftBodyInvariants, each_broken_rule_is_named) {
  SoftWorld w;
  const SoftBodyHandle h = w.insert(block_description(1));
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(SoftBody&);
    const char* message;
  };
  // Each edit breaks one rule. Index 8 is just past the last particle, 7, and the handle {40, 0}
  // points to a slot that a world with a single proxy does not have.
  const Case cases[] = {
      {"cell index", [](SoftBody& b) { b.cells[1].particles[2] = 8; }, "cell 1 names particle 8 of 8"},
      {"triangle index", [](SoftBody& b) { b.surface_triangles[0][0] = 99; }, "triangle 0 names particle 99 of 8"},
      {"cluster order", [](SoftBody& b) { std::swap(b.clusters[0].particles[0], b.clusters[0].particles[1]); },
       "cluster 0 is not ascending"},
      {"proxy link", [](SoftBody& b) { b.clusters[0].proxy = RigidBodyHandle{40, 0}; }, "cluster 0 has a stale proxy"},
      {"root proxy", [](SoftBody& b) { b.root_proxy = RigidBodyHandle{40, 0}; },
       "root proxy is not the proxy of a cluster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edit is made on a copy, so each case starts from a sound body and the breaks do not add
    // up.
    SoftBody b = w.soft.index(h);
    c.edit(b);
    EXPECT_EQ(soft_body_invariant_violation(b, h, w.bodies), std::optional<std::string>(c.message));
  }
}

TEST(SoftBodyInvariants, a_collider_not_naming_its_mesh_back_is_named_and_stops_the_checked_operations) {
  SoftWorld w;
  SoftBodyBuilder d = block_description(1);
  d.deformable_collider = ColliderBuilder{};
  const SoftBodyHandle h = w.insert(d);
  const ColliderHandle c = w.soft.index(h).clusters[0].meshes[0]->collider;
  EXPECT_EQ(soft_body_invariant_violation(w.soft.index(h), h, w.bodies, &w.colliders), std::nullopt);
  // The mesh sits in slot 0, so a back reference to slot 3 no longer matches it. The mesh's own
  // handle to the collider stays valid.
  w.colliders.get_mut(c)->collision_mesh->slot = 3;
  EXPECT_EQ(soft_body_invariant_violation(w.soft.index(h), h, w.bodies, &w.colliders),
            std::optional<std::string>("cluster 0 mesh 0's collider does not name it back"));
  // Without the collider set the rule is not read.
  EXPECT_EQ(soft_body_invariant_violation(w.soft.index(h), h, w.bodies), std::nullopt);
#ifndef NDEBUG
  // Both forms are covered, the one for a single body and the one that goes through the whole set.
  // The fatal stop is expected only in builds without NDEBUG.
  EXPECT_FATAL(w.soft.check_invariants(h, w.bodies, w.colliders), "soft body invariant broken");
  EXPECT_FATAL(w.soft.check_invariants(w.bodies, w.colliders), "soft body invariant broken");
#endif
  // A collider that is gone is skipped like every stale handle.
  ASSERT_TRUE(w.colliders.remove(c, &w.islands, w.bodies, false).has_value());
  // The mesh still holds the removed collider's handle. That alone breaks no rule, so the checked
  // operation below must pass too.
  EXPECT_EQ(soft_body_invariant_violation(w.soft.index(h), h, w.bodies, &w.colliders), std::nullopt);
  w.soft.check_invariants(w.bodies, w.colliders);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

// Here the removal starts from the rigid body side. The soft body set is passed in so that losing
// the proxy of its last cluster takes the soft body with it, after which the soft handle is stale.
TEST(SoftBodyInsertion, removing_the_proxy_of_the_only_cluster_removes_the_soft_body) {
  SoftWorld w;
  const SoftBodyHandle h = w.insert(block_description(1));
  const RigidBodyHandle proxy = w.soft.index(h).clusters[0].proxy;
  ASSERT_TRUE(w.bodies.remove(proxy, &w.islands, w.colliders, &w.joints, nullptr, &w.soft, true).has_value());
  EXPECT_EQ(w.soft.get(h), nullptr);
  EXPECT_EQ(w.soft.len(), 0u);
  EXPECT_EQ(w.bodies.len(), 0u);
  EXPECT_EQ(w.colliders.len(), 0u);
  EXPECT_FALSE(w.remove(h).has_value());
}

}  // namespace
}  // namespace kelvo::physics
