/*
 * Compares computed mass, centre of mass and inertia with closed forms, or with a second shape
 * that fills the same solid, then checks bounds, ccd thickness and copy-on-write sharing. The mass
 * tests take a record from a Shape at a given density, rebuild the inertia matrix from it and
 * mostly pass that to one diagonal check, so the expected moments belong to shapes aligned with
 * their axes. Cuboids are given by half extents: 1, 2, 3 stands for a box of 2×4×6.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kelvo/geometry/shape/shape.hpp"
#include "test_shapes.hpp"

namespace kelvo::geometry {
namespace {

constexpr float PI = std::numbers::pi_v<float>;

// Inertia tensor in the shape's local frame, from what the record keeps.
SymMat3 inertia(const MassProperties& m) { return m.reconstruct_inertia_matrix(); }

// The tolerance is relative to each expected moment. An expected zero gives no scale of its own,
// so the off-diagonal terms are judged against the largest moment. With moments 416, 320, 160 and
// rel 1e-5, m33 may be off by 0.0016 and m12 by 0.00416.
void expect_diag(const SymMat3& i, Vec3 d, float rel) {
  EXPECT_NEAR(i.m11, d.x, rel * std::fabs(d.x));
  EXPECT_NEAR(i.m22, d.y, rel * std::fabs(d.y));
  EXPECT_NEAR(i.m33, d.z, rel * std::fabs(d.z));
  EXPECT_NEAR(i.m12, 0.f, rel * max_component(d));
  EXPECT_NEAR(i.m13, 0.f, rel * max_component(d));
  EXPECT_NEAR(i.m23, 0.f, rel * max_component(d));
}

TEST(MassProperties, cuboid_ball_and_capsule_match_closed_forms) {
  const float rho = 2.f;
  const MassProperties box = Shape(Cuboid{{1.f, 2.f, 3.f}}).mass_properties(rho);
  // Half extents 1, 2, 3 give a volume of 8·1·2·3 = 48, hence a mass of 96.
  const float mb = rho * 48.f;
  EXPECT_FLOAT_EQ(box.mass(), mb);
  // A solid box has m/3 times the sum of the squares of the other two half extents: about x that
  // is 32·(4 + 9) = 416.
  expect_diag(inertia(box), Vec3{4.f + 9.f, 1.f + 9.f, 1.f + 4.f} * (mb / 3.f), 1e-5f);

  const MassProperties ball = Shape(Ball{0.5f}).mass_properties(rho);
  // 0.125 is r³; the 0.25 below is r² in the solid ball's 2/5·m·r².
  const float mball = rho * 4.f / 3.f * PI * 0.125f;
  EXPECT_NEAR(ball.mass(), mball, 1e-5f);
  expect_diag(inertia(ball), Vec3::splat(0.4f * mball * 0.25f), 1e-5f);

  // Capsule along y: cylinder (h = 2, r = 0.5) plus a ball.
  const MassProperties cap = Shape(Capsule::y_axis(1.f, 0.5f)).mass_properties(1.f);
  const float r = 0.5f, h = 2.f;
  const float mc = PI * r * r * h, ms = 4.f / 3.f * PI * r * r * r;
  EXPECT_NEAR(cap.mass(), mc + ms, 1e-5f);
  const float axial = mc * r * r / 2.f + ms * 0.4f * r * r;
  // Each hemisphere's centre of mass lies 3r/8 beyond the end of the segment. Moving its moment
  // out to the capsule's centre leaves 2/5·r² + h²/4 + 3hr/8 per unit mass, here 0.1 + 1 + 0.375 =
  // 1.475.
  const float perp = mc * (r * r / 4.f + h * h / 12.f) + ms * (0.4f * r * r + h * h / 4.f + 3.f * h * r / 8.f);
  expect_diag(inertia(cap), {perp, axial, perp}, 1e-5f);
  // Along x, the axial moment moves to the x axis; the centre follows the segment.
  const MassProperties capx = Shape(Capsule{{{1.f, 0.f, 0.f}, {3.f, 0.f, 0.f}}, 0.5f}).mass_properties(1.f);
  EXPECT_NEAR(capx.local_com.x, 2.f, 1e-6f);
  expect_diag(inertia(capx), {axial, perp, perp}, 1e-4f);
}

TEST(MassProperties, closed_mesh_equals_the_solid_it_bounds) {
  const TriMesh mesh = test::box_mesh({1.f, 2.f, 3.f});
  // The comparison below means something only for a closed mesh, since an open one reports zero
  // mass.
  ASSERT_TRUE(mesh.is_closed());
  const MassProperties m = Shape(mesh).mass_properties(2.f);
  const MassProperties c = Shape(Cuboid{{1.f, 2.f, 3.f}}).mass_properties(2.f);
  EXPECT_NEAR(m.mass(), c.mass(), 1e-3f);
  expect_diag(inertia(m), c.principal_inertia(), 1e-4f);
  EXPECT_NEAR(norm(m.local_com), 0.f, 1e-5f);
  // An open surface has no volume.
  auto open = TriMesh::create(mesh.vertices(), {mesh.indices().begin(), mesh.indices().end() - 2});
  // Without the last two index entries the surface has a hole. The result must be the exact zero
  // record, not a small or partial volume.
  EXPECT_EQ(Shape(open.value()).mass_properties(1.f), MassProperties::zero());
}

TEST(MassProperties, shifted_mesh_and_inward_winding) {
  // A box mesh translated away from the origin keeps mass and central
  // inertia; the covariance is moved to the centre correctly.
  TriMesh mesh = test::box_mesh({0.5f, 0.5f, 1.f});
  std::vector<Point3> moved = mesh.vertices();
  for (Point3& p : moved) p += Vec3{10.f, -4.f, 2.f};
  // Only the vertices change; the mesh keeps its indices.
  mesh.set_vertices_and_refit(moved);
  const MassProperties m = Shape(mesh).mass_properties(1.f);
  EXPECT_NEAR(m.mass(), 2.f, 1e-3f);
  EXPECT_NEAR(m.local_com.x, 10.f, 1e-4f);
  EXPECT_NEAR(m.local_com.y, -4.f, 1e-4f);
  // Mass 2 with squared half extents 0.25, 0.25, 1 gives 2/3·1.25 about x. The shift alone would
  // add 2·(100 + 16) = 232 about z, where the central moment is only 1/3, so a wrong move to the
  // centre shows up at once.
  expect_diag(inertia(m), Vec3{0.25f + 1.f, 0.25f + 1.f, 0.5f} * (2.f / 3.f), 2e-3f);
}

TEST(MassProperties, add_transform_and_rescale) {
  // Two unit cubes side by side make a 2×1×1 box.
  const MassProperties cube = Shape(Cuboid{Vec3::splat(0.5f)}).mass_properties(1.f);
  // Each cube has a central moment of 1/6. About y the sum must also add 1·0.5² for each offset:
  // 2·(1/6 + 1/4) = 5/6, the same as the long box's 2/3·(1 + 0.25).
  const MassProperties sum = cube.transform_by(Isometry::from_translation({-0.5f, 0.f, 0.f})) +
                             cube.transform_by(Isometry::from_translation({0.5f, 0.f, 0.f}));
  const MassProperties two = Shape(Cuboid{{1.f, 0.5f, 0.5f}}).mass_properties(1.f);
  EXPECT_NEAR(sum.mass(), 2.f, 1e-6f);
  expect_diag(inertia(sum), two.principal_inertia(), 1e-5f);
  // The same through a compound.
  const Shape comp(Compound({{Isometry::from_translation({-0.5f, 0.f, 0.f}), make_cuboid(Vec3::splat(0.5f))},
                             {Isometry::from_translation({0.5f, 0.f, 0.f}), make_cuboid(Vec3::splat(0.5f))}}));
  expect_diag(inertia(comp.mass_properties(1.f)), two.principal_inertia(), 1e-5f);
  // Adding zero changes nothing.
  EXPECT_EQ(cube + MassProperties::zero(), cube);
  // Rotating moves the principal frame, not the principal values.
  const Quat q = Quat::from_axis_angle(normalize(Vec3{1.f, 1.f, 0.f}), 0.7f);
  const MassProperties rot = two.transform_by(Isometry::from_rotation(q));
  // Compared as matrices because the principal frame is not unique: this box has equal moments
  // about y and z, so different frames can describe the same tensor.
  const SymMat3 world = inertia(rot);
  const SymMat3 expect = SymMat3::from_rotated_diagonal(q.to_mat3(), two.principal_inertia());
  EXPECT_NEAR(world.m12, expect.m12, 1e-5f);
  EXPECT_NEAR(world.m33, expect.m33, 1e-5f);
  // Rescale to mass 5: inverse mass 1/5, inertia scaled by 5 / 2.
  const MassProperties five = two.with_mass(5.f);
  EXPECT_FLOAT_EQ(five.inv_mass, 0.2f);
  expect_diag(inertia(five), two.principal_inertia() * 2.5f, 1e-5f);
  // A zero record has no inertia to scale, so asking for a mass of 3 still gives zero.
  EXPECT_EQ(MassProperties::zero().with_mass(3.f), MassProperties::zero());
}

TEST(MassProperties, surfaces_have_none_and_voxels_add_up) {
  EXPECT_EQ(Shape(HeightField(2, 2, {0, 0, 0, 0}, {1, 1, 1})).mass_properties(1.f), MassProperties::zero());
  EXPECT_EQ(Shape(Polyline({{0, 0, 0}, {1, 0, 0}})).mass_properties(1.f), MassProperties::zero());
  // Cell k spans k to k + 1 along x, so the two centres are at 0.5 and 1.5 and their mean is 1.
  const MassProperties vox = Shape(Voxels({1.f, 1.f, 1.f}, {{0, 0, 0}, {1, 0, 0}})).mass_properties(1.f);
  const MassProperties two = Shape(Cuboid{{1.f, 0.5f, 0.5f}}).mass_properties(1.f);
  EXPECT_NEAR(vox.mass(), 2.f, 1e-6f);
  EXPECT_NEAR(vox.local_com.x, 1.f, 1e-6f);
  expect_diag(inertia(vox), two.principal_inertia(), 1e-5f);
}

TEST(ShapeBounds, boxes_spheres_and_ccd_thickness) {
  const Shape cap(Capsule::y_axis(1.f, 0.5f));
  EXPECT_EQ(cap.local_aabb(), (Aabb{{-0.5f, -1.5f, -0.5f}, {0.5f, 1.5f, 0.5f}}));
  // The quarter turn about z lays the capsule's half length of 1.5 along x, and the shift centres
  // it at 1: x runs from -0.5 to 2.5, while y shrinks to the radius.
  const Isometry rot{Quat::from_axis_angle(Vec3::unit_z(), std::numbers::pi_v<float> / 2.f), {1.f, 0.f, 0.f}};
  const Aabb w = cap.world_aabb(rot);
  EXPECT_NEAR(w.mins.x, -0.5f, 1e-5f);
  EXPECT_NEAR(w.maxs.x, 2.5f, 1e-5f);
  EXPECT_NEAR(w.maxs.y, 0.5f, 1e-5f);
  EXPECT_FLOAT_EQ(cap.local_bounding_sphere().radius, 1.5f);
  const Shape box(Cuboid{{1.f, 2.f, 3.f}});
  // The thickness is the full width across the thinnest direction: twice the least half extent
  // here, and the diameter for the ball and the capsule.
  EXPECT_FLOAT_EQ(box.ccd_thickness(), 2.f);
  EXPECT_FLOAT_EQ(box.local_bounding_sphere().radius, std::sqrt(14.f));
  EXPECT_FLOAT_EQ(Shape(Ball{0.3f}).ccd_thickness(), 0.6f);
  EXPECT_FLOAT_EQ(cap.ccd_thickness(), 1.f);
  EXPECT_TRUE(Shape(test::box_mesh({1, 1, 1})).is_composite_surface());
  // A rotated cuboid's world box holds all its corners.
  const Aabb wb = box.world_aabb(rot);
  // The low three bits of i pick the signs of x, y and z; i = 5 gives the corner (1, -2, 3).
  for (int i = 0; i < 8; ++i) {
    const Point3 c{(i & 1) ? 1.f : -1.f, (i & 2) ? 2.f : -2.f, (i & 4) ? 3.f : -3.f};
    // The corners that set the bounds lie on the box's faces, so rounding could put them just
    // outside without the slack.
    EXPECT_TRUE(wb.loosened(1e-5f).contains_point(rot.transform_point(c)));
  }
}

TEST(SharedShape, copy_on_write_leaves_other_holders_alone) {
  SharedShape a = make_ball(1.f);
  SharedShape b = a;
  EXPECT_EQ(a.use_count(), 2);
  // The shape has two holders, so b must get its own copy before the radius is written.
  b.make_mut().as_mut<Ball>()->radius = 2.f;
  EXPECT_FALSE(a.ptr_eq(b));
  EXPECT_EQ(a->as<Ball>()->radius, 1.f);
  EXPECT_EQ(b->as<Ball>()->radius, 2.f);
  // A sole holder edits in place.
  const Shape* before = &*b;
  b.make_mut().as_mut<Ball>()->radius = 3.f;
  EXPECT_EQ(&*b, before);
}

}  // namespace
}  // namespace kelvo::geometry
