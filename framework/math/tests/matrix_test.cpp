/*
 * Checks matrices, affine and rigid transforms, projections and simple geometry against algebraic
 * identities and hand-worked values. Inverses are tested by round trips within a tolerance, since
 * their divisions round. Exact equality is used for small-integer arithmetic and where two routes
 * must give the same floats.
 */
#include <gtest/gtest.h>

#include "fw/math.hpp"

namespace {

// Compares entry by entry, so a failure names the column and row that differ.
void expect_mat4_near(const fw::Mat4& a, const fw::Mat4& b, float tol) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a.at(c, r), b.at(c, r), tol) << "col " << c << " row " << r;
}

TEST(Mat4, inverse_round_trips_table) {
  // Covers affine matrices, a general one whose bottom row is not (0, 0, 0, 1), and both
  // projections.
  const fw::Mat4 cases[] = {
      fw::Mat4::IDENTITY,
      fw::Mat4::from_scale_rotation_translation({2, 3, 0.5f}, fw::Quat::from_rotation_y(0.7f), {1, -2, 3}),
      fw::Mat4::from_cols({1, 2, 0, 1}, {0, 1, 3, 0}, {4, 0, 1, 2}, {1, 1, 1, 1}),
      fw::Mat4::perspective_infinite_reverse_rh(1.0f, 1.5f, 0.1f),
      fw::Mat4::orthographic_rh(-2, 4, -1, 3, 0.5f, 100.0f),
  };
  for (const fw::Mat4& m : cases) {
    // Both orders are checked because the two products round differently, though each should be
    // the identity.
    expect_mat4_near(m * m.inverse(), fw::Mat4::IDENTITY, 1e-5f);
    expect_mat4_near(m.inverse() * m, fw::Mat4::IDENTITY, 1e-5f);
  }
  // Small integers are exact in float, so exact equality holds: both determinants work out to 8.
  EXPECT_EQ(fw::Mat4::from_cols({1, 2, 0, 1}, {0, 1, 3, 0}, {4, 0, 1, 2}, {1, 1, 1, 1}).determinant(),
            fw::Mat4::from_cols({1, 2, 0, 1}, {0, 1, 3, 0}, {4, 0, 1, 2}, {1, 1, 1, 1}).transpose().determinant());
  EXPECT_EQ(fw::Mat4::from_scale({2, 3, 4}).determinant(), 24.0f);
  // No singularity check: a singular matrix yields non-finite entries.
  EXPECT_FALSE(fw::Mat4::ZERO.inverse().is_finite());
}

TEST(Mat3, inverse_determinant_transpose) {
  const fw::Mat3 m = fw::Mat3::from_cols({2, 0, 1}, {1, 3, 0}, {0, 1, 4});
  EXPECT_EQ(m.determinant(), 25.0f);  // rows [2 1 0; 0 3 1; 1 0 4]
  const fw::Mat3 p = m * m.inverse();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(p.col(c)[r], c == r ? 1.0f : 0.0f, 1e-6f);
  EXPECT_EQ(m.transpose().row(0), m.col(0));
  const fw::Mat3A ma(m);
  // Exact equality requires the packed and aligned types to perform the same operations in the
  // same order.
  EXPECT_EQ(fw::Mat3(ma.inverse()), m.inverse());
}

TEST(Affine3A, inverse_and_composition) {
  const fw::Affine3A a =
      fw::Affine3A::from_scale_rotation_translation({2, 2, 2}, fw::Quat::from_rotation_z(0.4f), {5, 0, -1});
  const fw::Vec3 p{1, 2, 3};
  const fw::Vec3 back = a.inverse().transform_point3(a.transform_point3(p));
  EXPECT_NEAR(back.x, p.x, 1e-5f);
  EXPECT_NEAR(back.y, p.y, 1e-5f);
  EXPECT_NEAR(back.z, p.z, 1e-5f);
  const fw::Affine3A b = fw::Affine3A::from_translation({0, 1, 0});
  // The composed transform must equal applying b first and then a; swapping the factors would
  // scale and rotate before the shift along y.
  const fw::Vec3 q1 = (a * b).transform_point3(p);
  const fw::Vec3 q2 = a.transform_point3(b.transform_point3(p));
  EXPECT_NEAR(q1.x, q2.x, 1e-6f);
  EXPECT_NEAR(q1.y, q2.y, 1e-6f);
  // The round trip through Mat4 must reproduce the entries exactly, with no tolerance.
  EXPECT_EQ(fw::Affine3A::from_mat4(a.to_mat4()), a);
  const fw::ScaleRotationTranslation srt = a.to_scale_rotation_translation();
  EXPECT_NEAR(srt.scale.x, 2.0f, 1e-6f);
  EXPECT_NEAR(srt.translation.x, 5.0f, 0.0f);
}

TEST(Isometry3, inverse_undoes_transform) {
  // The translation is non-zero, so the inverse has to rotate the negated offset as well as
  // reverse the rotation.
  const fw::Isometry3 iso{fw::Quat::from_rotation_y(1.0f), fw::Vec3A{1, 2, 3}};
  const fw::Vec3 p{-4, 0.5f, 2};
  const fw::Vec3 r = iso.inverse().transform_point(iso.transform_point(p));
  EXPECT_NEAR(r.x, p.x, 1e-5f);
  EXPECT_NEAR(r.y, p.y, 1e-5f);
  EXPECT_NEAR(r.z, p.z, 1e-5f);
}

TEST(Projection, perspective_infinite_reverse_rh_columns) {
  const float fov = 1.2f, aspect = 16.0f / 9.0f, near = 0.1f;
  const fw::Mat4 p = fw::Mat4::perspective_infinite_reverse_rh(fov, aspect, near);
  const float f = 1.0f / std::tan(fov / 2.0f);
  EXPECT_EQ(p.x_axis, (fw::Vec4{f / aspect, 0, 0, 0}));
  EXPECT_EQ(p.y_axis, (fw::Vec4{0, f, 0, 0}));
  EXPECT_EQ(p.z_axis, (fw::Vec4{0, 0, 0, -1}));
  EXPECT_EQ(p.w_axis, (fw::Vec4{0, 0, near, 0}));
  // The near plane maps to depth 1; far away approaches 0.
  EXPECT_NEAR(p.project_point3({0, 0, -near}).z, 1.0f, 1e-6f);
  // At a distance of 1e6 the depth is 0.1 / 1e6 = 1e-7, inside the tolerance.
  EXPECT_NEAR(p.project_point3({0, 0, -1e6f}).z, 0.0f, 1e-6f);
}

TEST(Projection, orthographic_rh_reverse_depth) {
  // Near is 1 and far is 11, so z = -1 and z = -11 are the two depth limits; x = 2 and y = -1 lie
  // on the box edges and must map to 1 and -1.
  const fw::Mat4 o = fw::Mat4::orthographic_rh(-2, 2, -1, 1, 1, 11);
  EXPECT_EQ(o.at(3, 3), 1.0f);
  EXPECT_EQ(o.transform_point3({0, 0, -1}).z, 1.0f);
  EXPECT_EQ(o.transform_point3({0, 0, -11}).z, 0.0f);
  EXPECT_EQ(o.transform_point3({2, 1, -5}).x, 1.0f);
  EXPECT_EQ(o.transform_point3({-2, -1, -5}).y, -1.0f);
}

TEST(Primitives, aabb_ray_plane) {
  const fw::Vec3 pts[] = {{1, 2, 3}, {-1, 5, 0}, {0, 0, 0}};
  const fw::Aabb3d box = fw::Aabb3d::from_point_cloud(pts);
  EXPECT_EQ(fw::Vec3(box.min), (fw::Vec3{-1, 0, 0}));
  EXPECT_EQ(fw::Vec3(box.max), (fw::Vec3{1, 5, 3}));
  // No points must give the empty box, which acts as the neutral element of merge on the next
  // line.
  EXPECT_TRUE(fw::Aabb3d::from_point_cloud({}).is_empty());
  EXPECT_EQ(fw::Aabb3d::empty().merge(box), box);
  const fw::Ray3d ray{{0, 5, 0}, {0, -1, 0}};
  // The ray starts at y = 5 and points down to a plane through y = 1, so the distance is 5 - 1 =
  // 4.
  EXPECT_EQ(ray.intersect_plane({0, 1, 0}, fw::Plane3d{}), 4.0f);
  EXPECT_FALSE(ray.intersect_plane({0, 6, 0}, fw::Plane3d{}).has_value());  // behind
  // This ray runs parallel to the plane and never meets it, so no distance is returned.
  EXPECT_FALSE((fw::Ray3d{{0, 5, 0}, {1, 0, 0}}.intersect_plane({0, 1, 0}, fw::Plane3d{}).has_value()));
}

}  // namespace
