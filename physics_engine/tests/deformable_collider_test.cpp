/*
 * Follows a soft body's collision mesh as it becomes a polyline or triangle-mesh collider, is kept
 * in step with the particles, and is removed. The first tests call the shape and vertex functions
 * directly on a tetrahedron; the later ones go through SoftBodySet::insert, which fills the rigid
 * body and collider sets together with the soft body. The link runs both ways: the mesh holds its
 * collider's handle, and the collider holds a reference to the body, cluster and mesh slot. World
 * positions come from the particles, so a collider's local vertices are right only for the pose
 * they were last synced with.
 */
#include "kelvo/physics/geometry/deformable_collider.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kelvo/geometry/shape/polyline.hpp"
#include "kelvo/geometry/shape/tri_mesh.hpp"
#include "kelvo/physics/dynamics/rigid_body_builder.hpp"
#include "kelvo/physics/dynamics/rigid_body_set.hpp"
#include "kelvo/physics/geometry/collider_builder.hpp"
#include "kelvo/physics/geometry/collider_set.hpp"
#include "kelvo/physics/soft/soft_body_invariants.hpp"
#include "kelvo/physics/soft/soft_body_set.hpp"
#include "soft_fixture.hpp"

namespace kelvo::physics {
namespace {

using geometry::Isometry;
using geometry::Polyline;
using geometry::TriMesh;
using geometry::TriMeshFlags;

// Only the faces, the rest volume and the two flags shape the collider.
CollisionMesh mesh_of(std::vector<MeshElement> faces, float rest_volume, bool closed, bool solid) {
  CollisionMesh m;
  m.faces = std::move(faces);
  m.rest_volume = rest_volume;
  m.closed = closed;
  m.solid = solid;
  return m;
}

// The corner tetrahedron of the unit cube, with volume 1/6, which is the rest volume the cases
// below pass in.
const std::vector<geometry::Point3> TETRA = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Wound so that the normals point outwards: for {0, 2, 1} the cross product of the edges from
// vertex 0 is (0, 0, -1), away from vertex 3.
const std::vector<MeshElement> TETRA_FACES = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// NO_INDEX in the third slot makes an element a segment. The first element decides for the whole
// mesh, so the full triangle {1, 2, 3} behind a segment is cut down to the segment 1–2.
TEST(DeformableColliderShape, the_first_element_and_the_mesh_flags_choose_the_shape) {
  // A segment first: a polyline of every element's first two entries.
  const auto line = deformable_collider_shape(TETRA, mesh_of({{0, 1, NO_INDEX}, {1, 2, 3}}, 0.f, false, false));
  ASSERT_TRUE(line.has_value());
  const Polyline* p = (*line)->as<Polyline>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->indices(), (std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(p->flags(), Polyline::DEFORMABLE);

  struct Case {
    const char* name;
    float rest_volume;
    bool closed, solid;
    std::uint32_t flags;
    // The first triangle expected in the shape; comparing it with {0, 2, 1} shows whether the
    // winding was turned over.
    std::array<std::uint32_t, 3> first;
  };
  // ORIENTED needs both closed and solid. A negative rest volume means the faces are wound
  // inwards, so the last two indices are swapped and {0, 2, 1} becomes {0, 1, 2}.
  const Case cases[] = {
      {"closed and solid", 1.f / 6.f, true, true, TriMeshFlags::DEFORMABLE | TriMeshFlags::ORIENTED, {0, 2, 1}},
      {"closed, not solid", 1.f / 6.f, true, false, TriMeshFlags::DEFORMABLE, {0, 2, 1}},
      {"negative volume reverses the winding", -1.f / 6.f, true, true,
       TriMeshFlags::DEFORMABLE | TriMeshFlags::ORIENTED, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shape = deformable_collider_shape(TETRA, mesh_of(TETRA_FACES, c.rest_volume, c.closed, c.solid));
    ASSERT_TRUE(shape.has_value());
    const TriMesh* t = (*shape)->as<TriMesh>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags(), c.flags);
    EXPECT_EQ(t->indices()[0], c.first);
  }
  // Neither a mesh without vertices nor one without elements has a shape; the caller gets an empty
  // result and must test for it.
  EXPECT_FALSE(deformable_collider_shape({}, mesh_of(TETRA_FACES, 0.f, true, true)).has_value());
  EXPECT_FALSE(deformable_collider_shape(TETRA, mesh_of({}, 0.f, false, false)).has_value());
  // A face past the vertices gives no shape rather than a broken one.
  EXPECT_FALSE(deformable_collider_shape(TETRA, mesh_of({{0, 1, 9}}, 0.f, false, false)).has_value());
}

TEST(DeformableColliderShape, a_rebuild_keeps_the_old_settings) {
  // Closed but not solid, so ORIENTED has to go in the rebuild even though the old shape carries
  // it: that flag follows the mesh and not the old settings.
  const CollisionMesh closed = mesh_of(TETRA_FACES, 1.f / 6.f, true, false);
  const auto old = TriMesh::create(TETRA, {TETRA_FACES.begin(), TETRA_FACES.end()},
                                   TriMeshFlags::DEFORMABLE | 0x3u | TriMeshFlags::ORIENTED | 0x10u);
  ASSERT_TRUE(old.has_value());
  const auto rebuilt = rebuild_deformable_collider_shape(geometry::Shape(*old), TETRA, closed);
  ASSERT_TRUE(rebuilt.has_value());
  // Bits 0, 1 and 8 kept; 4 dropped; 3 only when closed and solid.
  EXPECT_EQ((*rebuilt)->as<TriMesh>()->flags(), TriMeshFlags::DEFORMABLE | 0x3u);

  // The same holds for a polyline: its extra bit 0x2 must come through although the mesh now names
  // another segment.
  const geometry::Shape old_line(Polyline(TETRA, {{0, 1}}, Polyline::DEFORMABLE | 0x2u));
  const auto line = rebuild_deformable_collider_shape(old_line, TETRA, mesh_of({{2, 3, NO_INDEX}}, 0.f, false, false));
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ((*line)->as<Polyline>()->flags(), Polyline::DEFORMABLE | 0x2u);
}

TEST(CollisionMeshError, messages) {
  struct Case {
    CollisionMeshError e;
    const char* message;
  };
  // The numbers after the kind are the vertex and then the particle, as {3, 17} shows. Kinds that
  // concern the whole mesh leave them out, and their text has no number.
  const Case cases[] = {
      {{CollisionMeshErrorKind::NotClusterProxy}, "the parent body is not a soft-body cluster proxy"},
      {{CollisionMeshErrorKind::UnsupportedShape}, "a deformable collider must be a polyline or a trimesh"},
      {{CollisionMeshErrorKind::ShapeNotDeformable}, "a deformable collider's shape must have the deformable flag"},
      {{CollisionMeshErrorKind::EmptyMesh}, "the mesh has no vertex or no element"},
      {{CollisionMeshErrorKind::ParticleNotInCluster, 3, 17}, "vertex 3 is bound to particle 17, which is not in the cluster"},
      {{CollisionMeshErrorKind::NoParticleCloseEnough, 5}, "no particle of the cluster is close enough to vertex 5"},
      {{CollisionMeshErrorKind::NoCellForVertex, 12}, "no cell of the cluster can hold vertex 12"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.e), c.message);
}

// Both shapes are built from TETRA first and the particles are moved afterwards, so the expected
// positions can come only from the sync and not from construction.
TEST(DeformableVertexSync, vertices_land_in_the_collider_frame_and_leaf_boxes_follow) {
  SoftBody body = soft_test::single_tetrahedron();
  const CollisionMesh mesh = CollisionMesh::from_own_surface(body, false, true);
  const CollisionMesh segments = CollisionMesh::from_segments(body, std::vector<std::array<std::uint32_t, 2>>{{0, 1}, {2, 3}}, false, true);
  std::vector<geometry::Point3> scratch;

  // Identity pose: the mesh positions as they are.
  auto shape = deformable_collider_shape(TETRA, mesh);
  ASSERT_TRUE(shape.has_value());
  for (SoftParticle& p : body.particles) p.position = p.position * 2.f + Vec3{0, 0, 1};
  TriMesh& tri = *shape->make_mut().as_mut<TriMesh>();
  sync_deformable_trimesh_vertices(tri, mesh, Isometry{}, body, scratch);
  // Exact comparison is fair here because the identity pose leaves the coordinates alone; the
  // rotated pose below needs a tolerance.
  for (std::uint32_t v = 0; v < 4; ++v) EXPECT_EQ(tri.vertices()[v], body.particles[v].position);

  // Rotated and shifted pose: r⁻¹ (x − t); the pose's own origin maps to 0.
  const Isometry pose{Quat::from_axis_angle({0, 1, 0}, 1.2f), body.particles[0].position};
  auto line_shape = deformable_collider_shape(TETRA, segments);
  ASSERT_TRUE(line_shape.has_value());
  Polyline& line = *line_shape->make_mut().as_mut<Polyline>();
  sync_deformable_polyline_vertices(line, segments, pose, body, scratch);
  EXPECT_NEAR(norm(line.vertices()[0]), 0.f, 1e-6f);
  for (std::uint32_t v = 0; v < 4; ++v)
    EXPECT_NEAR(norm(pose.transform_point(line.vertices()[v]) - body.particles[v].position), 0.f, 1e-5f);
  // The sync has to refit the tree as well as write the vertices, or queries would use boxes from
  // the old positions. Leaf s belongs to segment s, and the bounds are inclusive because a
  // segment's ends lie on its box.
  for (std::uint32_t s = 0; s < line.segment_count(); ++s) {
    const geometry::Aabb box = line.bvh().leaf_aabb(s);
    for (const std::uint32_t v : line.indices()[s]) {
      const Vec3 p = line.vertices()[v];
      EXPECT_TRUE(p.x >= box.mins.x && p.y >= box.mins.y && p.z >= box.mins.z && p.x <= box.maxs.x &&
                  p.y <= box.maxs.y && p.z <= box.maxs.z)
          << "segment " << s;
    }
  }
  std::vector<geometry::Point3> out;
  // The list is new, so this shows that a call with 3 and 2 as its first arguments appends no
  // vertex.
  collider_local_vertices(3, 2, mesh, pose, body, out);
  EXPECT_TRUE(out.empty());
}

// Turns the fixture's block back into a builder, taking only positions and tetrahedra; other
// particle settings are left to the builder. Setting deformable_collider is what asks for the
// collider that the tests below look up in mesh slot 0.
SoftBodyBuilder jelly_like(int n, Vec3 origin) {
  const SoftBody b = soft_test::tetrahedral_block(n, 1.f, origin);
  SoftBodyBuilder d;
  for (const SoftParticle& p : b.particles) d.positions.push_back(p.position);
  for (const SoftBodyCell& c : b.cells) d.tetrahedra.push_back(c.particles);
  d.deformable_collider = ColliderBuilder{};
  return d;
}

TEST(DeformableColliderInsertion, a_soft_body_gets_one_deformable_collider_on_its_proxy) {
  // A fixed seed keeps the origins the same from run to run; the block sizes go 1, 2, 3 and round
  // again.
  std::mt19937 rng(116);
  std::uniform_real_distribution<float> unit(-4.f, 4.f);
  RigidBodySet bodies;
  ColliderSet colliders;
  SoftBodySet soft;
  for (int round = 0; round < 6; ++round) {
    const auto h = soft.insert(jelly_like(1 + round % 3, {unit(rng), unit(rng), unit(rng)}), bodies, colliders);
    ASSERT_TRUE(h.has_value());
    const SoftBody& b = soft.index(*h);
    EXPECT_EQ(soft_body_invariant_violation(b, *h, bodies), std::nullopt);
    const CollisionMesh& mesh = *b.clusters[0].meshes[0];
    const Collider* c = colliders.get(mesh.collider);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->parent_handle(), b.clusters[0].proxy);
    // The two zeros are the cluster and the mesh slot, the same path by which the mesh was reached
    // above.
    EXPECT_EQ(c->collision_mesh, (CollisionMeshRef{*h, 0, 0}));
    const TriMesh* t = c->shape->as<TriMesh>();
    ASSERT_NE(t, nullptr);
    // Only the deformable bit is masked out and compared, so the test does not depend on whether
    // the block's surface also earns ORIENTED.
    EXPECT_EQ(t->flags() & TriMeshFlags::DEFORMABLE, TriMeshFlags::DEFORMABLE);
    // Stops the test on a mismatch, because the loop indexes both lists by the mesh's count. The
    // positions are then compared exactly, so insertion may not add any rounding.
    ASSERT_EQ(t->vertices().size(), mesh.vertex_count());
    for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v)
      EXPECT_EQ(c->position.transform_point(t->vertices()[v]), mesh.vertex_position(b, v));
  }
}

// The collider sits at the proxy's pose times the relative pose, so a vertex on the proxy's origin
// has the local position relative⁻¹ · 0. That is zero for the identity; a shift of 0.1 along x
// gives a vector of length 0.1, and the turned case one of length 0.2, both above the 0.05 limit.
TEST(DeformableVertexSync, a_rotated_proxy_puts_the_vertex_at_its_origin_at_the_local_origin_only_without_offset) {
  RigidBodySet bodies;
  ColliderSet colliders;
  SoftBodySet soft;
  const auto h = soft.insert(jelly_like(1, {0.3f, -0.2f, 0.5f}), bodies, colliders);
  ASSERT_TRUE(h.has_value());
  SoftBody& b = soft.index_mut(*h);
  const CollisionMesh& mesh = *b.clusters[0].meshes[0];
  const std::uint32_t v = 2;
  // The proxy turned about a skew axis, its origin on vertex v.
  const Isometry turned{Quat::from_axis_angle(geometry::normalize(Vec3{1, 2, -1}), 0.9f), mesh.vertex_position(b, v)};
  // Writing the pose directly moves only the body; the collider's position and vertices stay
  // behind until the sync in the loop.
  bodies.get_mut(b.clusters[0].proxy)->position = turned;
  struct Case {
    const char* name;
    Isometry relative;
    bool rebuild;
  };
  const Case cases[] = {
      {"identity relative pose, in place", Isometry{}, false},
      {"identity relative pose, rebuilt", Isometry{}, true},
      {"shifted relative pose, in place", Isometry{Quat{}, Vec3{0.1f, 0.f, 0.f}}, false},
      {"turned relative pose, rebuilt", Isometry{Quat::from_axis_angle({0, 0, 1}, 0.4f), Vec3{0.f, 0.2f, 0.f}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The relative pose must be set before the sync, which needs it for the collider's position
    // and for the local vertices.
    colliders.get_mut(mesh.collider)->parent->pose_wrt_parent = c.relative;
    b.sync_deformable_colliders(bodies, colliders, c.rebuild);
    const Collider& col = *colliders.get(mesh.collider);
    // Fetched again after each sync, since a rebuild may replace the shape and leave an earlier
    // pointer dangling.
    const TriMesh* t = col.shape->as<TriMesh>();
    ASSERT_NE(t, nullptr);
    // Only the translation is compared here; a wrong rotation would show in the last loop, which
    // takes every vertex back to world space.
    EXPECT_NEAR(norm(col.position.translation - (turned * c.relative).translation), 0.f, 1e-6f);
    if (c.relative == Isometry::identity())
      EXPECT_NEAR(norm(t->vertices()[v]), 0.f, 1e-6f);
    else
      EXPECT_GT(norm(t->vertices()[v]), 0.05f);
    for (std::uint32_t k = 0; k < mesh.vertex_count(); ++k)
      EXPECT_NEAR(norm(col.position.transform_point(t->vertices()[k]) - mesh.vertex_position(b, k)), 0.f, 1e-5f)
          << "vertex " << k;
  }
}

TEST(DeformableColliderInsertion, a_parent_that_is_not_the_clusters_proxy_gets_none) {
  RigidBodySet bodies;
  ColliderSet colliders;
  SoftBodySet soft;
  const auto h = soft.insert(jelly_like(1, {}), bodies, colliders);
  ASSERT_TRUE(h.has_value());
  const SoftBody& b = soft.index(*h);
  const RigidBodyHandle plain = bodies.insert(RigidBodyBuilder::dynamic().build().value());
  // Counted after the soft body's own collider is in, so an unchanged length shows that the
  // refused call left no half-made collider behind.
  const std::size_t before = colliders.len();
  EXPECT_FALSE(colliders.insert_deformable(ColliderBuilder{}, *h, *b.clusters[0].meshes[0], plain, Isometry{}, b, bodies));
  EXPECT_EQ(colliders.len(), before);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

// Removal has to work in either order. With the body live its mesh slot is emptied too; with the
// body gone there is no slot to update, and the collider is still returned.
TEST(DeformableColliderRemoval, the_slot_empties_with_the_collider_and_a_gone_body_is_no_matter) {
  for (const bool body_first : {false, true}) {
    SCOPED_TRACE(body_first ? "soft body removed first" : "soft body live");
    RigidBodySet bodies;
    ColliderSet colliders;
    SoftBodySet soft;
    const auto h = soft.insert(jelly_like(1, {}), bodies, colliders);
    ASSERT_TRUE(h.has_value());
    // The handle is copied out, because removing the soft body destroys the mesh that holds it.
    const ColliderHandle c = soft.index(*h).clusters[0].meshes[0]->collider;
    if (body_first) {
      // Only the record goes: the collider stays in the set.
      ASSERT_TRUE(soft.remove(*h).has_value());
    }
    const std::optional<Collider> removed = colliders.remove_with_collision_mesh(c, nullptr, bodies, soft, false);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(colliders.get(c), nullptr);
    if (!body_first) {
      const SoftBody& b = soft.index(*h);
      // The slot stays in the list as an empty entry. Colliders refer to meshes by slot number, so
      // erasing it would shift the numbers of the slots behind it; code that walks the meshes must
      // allow for empty ones.
      ASSERT_EQ(b.clusters[0].meshes.size(), 1u);
      EXPECT_FALSE(b.clusters[0].meshes[0].has_value());
    }
    // The handle is stale by now, and a second removal must report nothing instead of failing.
    EXPECT_FALSE(colliders.remove_with_collision_mesh(c, nullptr, bodies, soft, false).has_value());
  }
}

// The kind of shape is judged before its flags: a ball is refused as unsupported, a triangle mesh
// with flags 0 as not deformable. A deformable mesh gives back its vertices and triangles in their
// original order and winding.
TEST(DeformableTriMeshGeometry, only_deformable_triangle_meshes_give_their_lists) {
  const auto ball = deformable_trimesh_geometry(*geometry::make_ball(1.f));
  ASSERT_FALSE(ball.has_value());
  EXPECT_EQ(to_string(ball.error()), "a deformable collider must be a polyline or a trimesh");
  const std::vector<std::array<std::uint32_t, 3>> tris(TETRA_FACES.begin(), TETRA_FACES.end());
  const auto rigid = deformable_trimesh_geometry(geometry::Shape(TriMesh::create(TETRA, tris, 0).value()));
  ASSERT_FALSE(rigid.has_value());
  EXPECT_EQ(rigid.error().kind, CollisionMeshErrorKind::ShapeNotDeformable);
  const auto soft = deformable_trimesh_geometry(geometry::Shape(TriMesh::create(TETRA, tris, TriMeshFlags::DEFORMABLE).value()));
  ASSERT_TRUE(soft.has_value());
  EXPECT_EQ(soft->vertices, TETRA);
  EXPECT_EQ(soft->triangles, tris);
}

}  // namespace
}  // namespace kelvo::physics

namespace kelvo::physics {
namespace {

TEST(DeformableColliderInsertion, a_copy_takes_the_templates_settings_and_starts_enabled) {
  RigidBodySet bodies;
  ColliderSet colliders;
  SoftBodySet soft;
  const auto h = soft.insert(jelly_like(1, {}), bodies, colliders);
  ASSERT_TRUE(h.has_value());
  const SoftBody& b = soft.index(*h);
  const CollisionMesh& mesh = *b.clusters[0].meshes[0];
  Collider& original = *colliders.get_mut(mesh.collider);
  // Both values are changed on the template so that the copy can tell them apart: friction must be
  // carried over, while the disabled state must not.
  original.friction = 0.9f;
  original.enabled = ColliderEnabled::Disabled;
  const RigidBodyHandle proxy = b.clusters[0].proxy;
  const auto copy = colliders.insert_deformable_copy(mesh.collider, *h, mesh, proxy, Isometry{}, b, bodies);
  ASSERT_TRUE(copy.has_value());
  const Collider& c = *colliders.get(*copy);
  EXPECT_NE(*copy, mesh.collider);
  EXPECT_EQ(c.friction, 0.9f);
  EXPECT_EQ(c.enabled, ColliderEnabled::Enabled);
  // Copy and template name the same mesh slot, so the reference alone does not tell which of the
  // two the mesh regards as its own.
  EXPECT_EQ(c.collision_mesh, (CollisionMeshRef{*h, 0, 0}));
  // The shapes must be separate objects; with a shared one, vertices written for one collider's
  // pose would also change the other.
  EXPECT_FALSE(c.shape.ptr_eq(colliders.get(mesh.collider)->shape));
  EXPECT_EQ(c.shape->as<TriMesh>()->flags(), colliders.get(mesh.collider)->shape->as<TriMesh>()->flags());
  // A handle that names no collider offers no settings to copy, so the result is empty.
  EXPECT_FALSE(colliders.insert_deformable_copy(ColliderHandle{77, 3}, *h, mesh, proxy, Isometry{}, b, bodies));
}

}  // namespace
}  // namespace kelvo::physics
