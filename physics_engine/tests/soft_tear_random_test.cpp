/*
 * Cuts random tetrahedral bars at random and checks what the tear pass leaves behind. Each of 24
 * rounds builds a bar, adds clusters, then three times moves particles, marks edges and cells as
 * torn and runs the sync that performs the cuts. After each sync every remaining body must satisfy
 * its invariants, its colliders must refer back to it, and the total mass must be unchanged.
 */
#include <gtest/gtest.h>

#include <random>

#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/soft/soft_body_invariants.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

// Sums over all bodies of the set, since a cut can move particles into new ones. The double total
// keeps rounding well below the relative tolerance of 1e-5.
double total_mass(const SoftBodySet& set) {
  double m = 0.0;
  set.bodies.for_each([&](SoftBodyHandle, const SoftBody& b) {
    for (const SoftParticle& p : b.particles) m += p.mass;
  });
  return m;
}

TEST(SoftTearRandom, random_cuts_on_random_bars_keep_every_invariant_and_the_mass) {
  // The fixed seed makes a failing round repeatable with the same build.
  std::mt19937 rng(104);
  std::size_t splits = 0, copies = 0;
  for (int round = 0; round < 24; ++round) {
    PhysicsWorld w;
    std::uniform_int_distribution<int> length(2, 4), width(1, 2);
    SoftBodyBuilder d = scenes::tetrahedral_bar(length(rng), width(rng), width(rng), 0.5f, {});
    if (round % 2 == 0) d.deformable_collider = ColliderBuilder{};
    d.material.min_piece = std::uniform_int_distribution<std::uint32_t>(1, 6)(rng);
    const SoftBodyHandle h = w.insert_soft_body(d).value();
    // A few extra clusters over random particles.
    std::uniform_int_distribution<std::uint32_t> particle(0, static_cast<std::uint32_t>(d.positions.size() - 1));
    for (int c = 0; c < 2; ++c) {
      std::vector<std::uint32_t> ps;
      // Drawn with replacement, so a cluster may be given the same particle twice.
      for (int k = 0; k < 5; ++k) ps.push_back(particle(rng));
      w.soft_bodies.add_cluster(h, ps, w.bodies);
    }
    const double mass = total_mass(w.soft_bodies);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    for (int pass = 0; pass < 3; ++pass) {
      std::vector<SoftBodyHandle> handles;
      // Gathered afresh in each pass, so that pieces split off by an earlier pass are deformed and
      // cut again.
      w.soft_bodies.bodies.for_each([&](SoftBodyHandle b, const SoftBody&) { handles.push_back(b); });
      for (const SoftBodyHandle b : handles) {
        SoftBody& body = w.soft_bodies.index_mut(b);
        for (SoftParticle& p : body.particles)
          p.position = p.position + Vec3{unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f} * 0.2f;
        for (SoftBodyEdge& e : body.edges)
          if (unit(rng) < 0.15f) {
            // A torn edge gets a damage between 1 and 3.
            e.torn = 1;
            e.damage = 1.f + 2.f * unit(rng);
          }
        for (SoftBodyCell& c : body.cells)
          if (unit(rng) < 0.1f) c.torn = 1;
        // Raised even when the draws above marked nothing, so the sync also meets bodies without a
        // torn edge or cell.
        body.tear_pending = 1;
      }
      struct Count : EventHandler {
        std::size_t pieces = 0, copies = 0;
        void handle_soft_body_tear_event(const SoftBodySet&, const SoftTearEvent& e) override {
          pieces += e.pieces.size();
          copies += e.particle_copies.size();
        }
      } count;
      w.soft_bodies.post_solve_sync(w.bodies, w.colliders, w.impulse_joints, &count);
      splits += count.pieces;
      copies += count.copies;
      w.soft_bodies.bodies.for_each([&](SoftBodyHandle b, const SoftBody& body) {
        EXPECT_EQ(soft_body_invariant_violation(body, b, w.bodies), std::nullopt) << "round " << round;
        for (const SoftCluster& c : body.clusters)
          for (const auto& m : c.meshes) {
            // Empty mesh slots and meshes whose collider is gone are passed over. Any other
            // collider must name this body, cluster and mesh, which would fail if a split left old
            // indices behind.
            if (!m || !w.colliders.contains(m->collider)) continue;
            EXPECT_EQ(w.colliders.get(m->collider)->collision_mesh,
                      (CollisionMeshRef{b, m->cluster_index, m->mesh_index}));
          }
      });
      EXPECT_NEAR(total_mass(w.soft_bodies), mass, 1e-5 * mass) << "round " << round;
    }
  }
  // Without these two totals the test could pass with no cut ever made.
  EXPECT_GT(copies, 0u);
  EXPECT_GT(splits, 0u) << "some cuts separate pieces";
}

}  // namespace
}  // namespace kelvo::physics
