// Contacts of a deformable collider against rigid colliders: the rigid
// manifolds the narrow phase keeps for such a pair, and the per-vertex
// soft-rigid contacts built from them.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/narrow_phase/soft_contact_driver.hpp"
#include "kelvo/physics/soft/soft_body.hpp"
#include "kelvo/physics/world/scenes.hpp"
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

// A weightless soft cube (0.6 m, four cells a side) 5 mm over a rigid box.
struct CubeOnBox {
  PhysicsWorld world;
  SoftBodyHandle cube;
  ColliderHandle soft_collider;
  ColliderHandle box_collider;
  soft_contacts::SoftPassScratch scratch;

  CubeOnBox() {
    // A fixed 1 m box whose top face is y = 0.
    const RigidBodyHandle box = scenes::add_ground(world, 0.5f);
    SoftBodyBuilder d = scenes::tetrahedral_cube(4, 0.6f, {-0.3f, 0.005f, -0.3f});
    d.uniform_mass = 0.02f;
    d.solid = 2;
    d.gravity_scale = 0.f;
    d.deformable_collider = ColliderBuilder{};
    cube = *world.insert_soft_body(d);
    soft_collider = world.soft_bodies.index(cube).clusters.at(0).meshes.at(0)->collider;
    box_collider = world.bodies.index(box).colliders.at(0);
    EXPECT_TRUE(world.step().has_value());
  }
  ContactPair* pair() {
    const std::optional<std::uint32_t> e = world.narrow_phase.contact_edge(soft_collider, box_collider);
    return e ? &world.narrow_phase.contact_graph_mut().edge_mut(*e).weight : nullptr;
  }
  SoftContactDriver driver() { return SoftContactDriver(world.soft_bodies, world.bodies, world.params, scratch); }
  // Runs the soft-rigid update of the pair again with `rigid` standing in
  // for the box collider.
  void rerun(ContactPair& p, const Collider& rigid) {
    const bool soft_first = p.collider1 == soft_collider;
    const Collider& soft = world.colliders.index(soft_collider);
    SoftContactDriver d = driver();
    if (soft_first)
      d.soft_rigid_pair_contacts(p, p.collider1, soft, p.collider2, rigid, world.bodies, 0.05f);
    else
      d.soft_rigid_pair_contacts(p, p.collider1, rigid, p.collider2, soft, world.bodies, 0.05f);
  }
  const SoftBody& body() const { return world.soft_bodies.index(cube); }
  const CollisionMesh& mesh() const { return *body().clusters.at(0).meshes.at(0); }
};

TEST(SoftRigidContacts, a_soft_cube_on_a_box_gets_vertex_contacts_only_on_its_bottom_face) {
  CubeOnBox s;
  ContactPair* p = s.pair();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->soft_rigid_contacts, nullptr);
  const std::vector<SoftRigidVertexContact>& vc = p->soft_rigid_contacts->vertex_contacts;
  ASSERT_FALSE(vc.empty());
  float bottom = 1e30f;
  for (const SoftParticle& q : s.body().particles) bottom = std::min(bottom, q.position.y);
  std::uint32_t previous = NO_INDEX;
  for (const SoftRigidVertexContact& c : vc) {
    if (previous != NO_INDEX) {
      EXPECT_LT(previous, c.vertex) << "sorted by vertex, one contact each";
    }
    previous = c.vertex;
    EXPECT_NEAR(s.mesh().vertex_position(s.body(), c.vertex).y, bottom, 1e-3f) << "vertex " << c.vertex;
    EXPECT_NEAR(c.normal.y, 1.f, 1e-4f);
    EXPECT_NEAR(c.point.y, 0.5f, 1e-4f) << "on the box's top face, in its frame";
    EXPECT_LT(c.gap, 0.05f);
    EXPECT_LT(c.manifold, p->raw_manifolds.size());
  }
  // A 4 x 4 bottom face has 25 vertices; its 9 inner ones have no
  // neighbour nearer the box, its rim has neighbours on the sides, which
  // are farther: every one is foremost.
  EXPECT_EQ(vc.size(), 25u);
  const SoftContactCounts counts = count_soft_contacts(s.world.narrow_phase);
  EXPECT_EQ(counts.vertex, vc.size()) << "the game's count includes soft-rigid contacts";
}

TEST(SoftRigidContacts, pairs_of_two_rigid_or_two_deformable_colliders_are_left_untouched) {
  CubeOnBox s;
  ContactPair p;
  p.soft_rigid_contacts = std::make_unique<SoftRigidContactCache>();
  p.soft_rigid_contacts->vertex_contacts.push_back(SoftRigidVertexContact{7, 0, {}, {0.f, 1.f, 0.f}, 0.01f, 2.f, {}});
  const SoftRigidContactCache before = *p.soft_rigid_contacts;
  const Collider& box = s.world.colliders.index(s.box_collider);
  const Collider& soft = s.world.colliders.index(s.soft_collider);
  SoftContactDriver d = s.driver();
  d.soft_rigid_pair_contacts(p, s.box_collider, box, s.box_collider, box, s.world.bodies, 0.05f);
  ASSERT_NE(p.soft_rigid_contacts, nullptr);
  EXPECT_EQ(p.soft_rigid_contacts->vertex_contacts, before.vertex_contacts);
  d.soft_rigid_pair_contacts(p, s.soft_collider, soft, s.soft_collider, soft, s.world.bodies, 0.05f);
  ASSERT_NE(p.soft_rigid_contacts, nullptr);
  EXPECT_EQ(p.soft_rigid_contacts->vertex_contacts, before.vertex_contacts);
}

TEST(SoftRigidContacts, a_non_convex_rigid_shape_drops_the_vertex_contacts) {
  CubeOnBox s;
  ContactPair* p = s.pair();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->soft_rigid_contacts, nullptr);
  Collider mesh_box = s.world.colliders.index(s.box_collider);
  const std::vector<geometry::Point3> v = {{-1.f, 1.f, -1.f}, {1.f, 1.f, -1.f}, {0.f, 1.f, 1.f}};
  mesh_box.shape = geometry::SharedShape(geometry::Shape(geometry::TriMesh::create(v, {{{0, 2, 1}}}).value()));
  s.rerun(*p, mesh_box);
  // No overlap regions either: the cache goes.
  EXPECT_EQ(p->soft_rigid_contacts, nullptr);
}

TEST(SoftRigidContacts, vertices_on_and_inside_the_surface) {
  CubeOnBox s;
  ContactPair* p = s.pair();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->soft_rigid_contacts, nullptr);
  const std::uint32_t probe = p->soft_rigid_contacts->vertex_contacts.at(12).vertex;
  const float y = s.mesh().vertex_position(s.body(), probe).y;
  Collider moved = s.world.colliders.index(s.box_collider);
  const Vec3 at = moved.position.translation;
  struct Case {
    float lift;  // box top minus the probe vertex's height
    bool contact;
    float gap;
  };
  // The top face through the vertex (within an ulp); 1 cm above it (the
  // vertex 1 cm inside); 2 cm below it.
  for (const Case c : {Case{0.f, false, 0.f}, Case{0.01f, true, -0.01f}, Case{-0.02f, true, 0.02f}}) {
    moved.position.translation = {at.x, y - 0.5f + c.lift, at.z};
    s.rerun(*p, moved);
    // With the whole bottom face on the surface only the overlap regions
    // may keep the cache.
    const std::vector<SoftRigidVertexContact> none;
    const auto& vc = p->soft_rigid_contacts ? p->soft_rigid_contacts->vertex_contacts : none;
    const auto it = std::find_if(vc.begin(), vc.end(), [&](const SoftRigidVertexContact& k) { return k.vertex == probe; });
    ASSERT_EQ(it != vc.end(), c.contact) << c.lift;
    if (!c.contact) continue;
    EXPECT_NEAR(it->gap, c.gap, 1e-5f) << c.lift;
    EXPECT_NEAR(it->normal.y, 1.f, 1e-5f) << "out of the shape, inside or not";
  }
}

TEST(SoftRigidContacts, a_manifold_must_line_up_with_the_vertex_normal_to_0_7) {
  for (const float alignment : {0.69f, 0.71f}) {
    CubeOnBox s;
    ContactPair* p = s.pair();
    ASSERT_NE(p, nullptr);
    const bool soft_first = p->collider1 == s.soft_collider;
    const Collider& first = s.world.colliders.index(p->collider1);
    // Every manifold's normal out of the box tilted to `alignment` with +y.
    const Vec3 tilted{std::sqrt(1.f - alignment * alignment), alignment, 0.f};
    for (PairManifold& m : p->raw_manifolds)
      m.local_n1 = first.position.rotation.inverse().rotate(soft_first ? -tilted : tilted);
    s.rerun(*p, s.world.colliders.index(s.box_collider));
    const std::size_t n = p->soft_rigid_contacts ? p->soft_rigid_contacts->vertex_contacts.size() : 0;
    if (alignment < 0.7f)
      EXPECT_EQ(n, 0u);
    else
      EXPECT_EQ(n, 25u);
  }
}

TEST(SoftRigidContacts, impulses_carry_over_by_vertex) {
  CubeOnBox s;
  ContactPair* p = s.pair();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->soft_rigid_contacts, nullptr);
  auto& vc = p->soft_rigid_contacts->vertex_contacts;
  ASSERT_GE(vc.size(), 3u);
  const std::uint32_t kept = vc[1].vertex;
  for (SoftRigidVertexContact& c : vc) c.normal_impulse = c.vertex == kept ? 3.f : 0.f;
  vc[1].tangent_impulse = {0.5f, 0.f, -0.25f};
  // The old list misses its first vertex: the rest still pair by vertex.
  vc.erase(vc.begin());
  s.rerun(*p, s.world.colliders.index(s.box_collider));
  ASSERT_NE(p->soft_rigid_contacts, nullptr);
  for (const SoftRigidVertexContact& c : p->soft_rigid_contacts->vertex_contacts) {
    EXPECT_EQ(c.normal_impulse, c.vertex == kept ? 3.f : 0.f) << c.vertex;
    if (c.vertex == kept) {
      EXPECT_EQ(c.tangent_impulse, (Vec3{0.5f, 0.f, -0.25f}));
    }
  }
}

TEST(SoftRigidContacts, total_order_of_floats) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float ordered[] = {-nan, -inf, -1.f, -0.f, 0.f, 1e-30f, 0.7f, inf, nan};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(soft_contacts::total_order_less(ordered[i], ordered[i + 1])) << i;
    EXPECT_FALSE(soft_contacts::total_order_less(ordered[i + 1], ordered[i])) << i;
  }
}

}  // namespace
}  // namespace kelvo::physics
