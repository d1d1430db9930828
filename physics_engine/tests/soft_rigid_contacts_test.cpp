// Contacts of a deformable collider against rigid colliders: the rigid
// manifolds the narrow phase keeps for such a pair, and the per-vertex
// soft-rigid contacts built from them.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/soft_scenes.hpp"

namespace kelvo::physics {
namespace {

// The jelly lands on the 20 m ground box after about 18 steps. Its flat
// bottom faces lie a few ulps of the box's far corners from the top face;
// every manifold point of such a face must still lie along a unit normal,
// no deeper than the step's travel (stale directions gave 45-degree
// normals and points 14 m deep).
TEST(SoftRigidContacts, a_jelly_on_the_wide_ground_keeps_its_manifold_points_on_unit_normals) {
  PhysicsWorld w;
  scenes::soft_drop(w);
  std::size_t checked = 0;
  for (int step = 0; step < 60; ++step) {
    ASSERT_TRUE(w.step().has_value());
    for (const auto& edge : w.narrow_phase.contact_graph().edges()) {
      const ContactPair& pair = edge.weight;
      if (pair.is_soft()) continue;
      const bool d1 = w.colliders.index(pair.collider1).is_deformable();
      const bool d2 = w.colliders.index(pair.collider2).is_deformable();
      if (d1 == d2) continue;
      for (const PairManifold& m : pair.manifolds()) {
        if (m.solver_contacts.empty()) continue;
        EXPECT_NEAR(geometry::norm(m.local_n1), 1.f, 1e-4f) << "step " << step;
        for (const ManifoldSolverContact& c : m.solver_contacts) {
          EXPECT_GT(c.dist, -0.05f) << "step " << step << " face " << (d1 ? m.subshape1 : m.subshape2);
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 0u) << "the jelly never touched the ground";
}

}  // namespace
}  // namespace kelvo::physics
