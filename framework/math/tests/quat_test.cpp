#include <gtest/gtest.h>

#include <cmath>

#include "fw/math.hpp"

namespace {

constexpr float PI = 3.14159265358979323846f;

void expect_quat_near(const fw::Quat& a, const fw::Quat& b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

void expect_vec_near(fw::Vec3 a, fw::Vec3 b, float tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Quat, from_axis_angle_table) {
  struct Case {
    fw::Vec3 axis;
    float angle;
    fw::Vec3 in, out;
  };
  const Case cases[] = {
      {{0, 1, 0}, PI / 2, {1, 0, 0}, {0, 0, -1}},  // +X yaws to -Z
      {{1, 0, 0}, PI / 2, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 1}, PI / 2, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 1}, PI, {1, 0, 0}, {-1, 0, 0}},
      {{0, 1, 0}, 0.0f, {1, 2, 3}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    const fw::Quat q = fw::Quat::from_axis_angle(c.axis, c.angle);
    // Components are exactly (axis * sin(a/2), cos(a/2)).
    EXPECT_EQ(q.w, std::cos(c.angle * 0.5f));
    EXPECT_EQ(q.x, c.axis.x * std::sin(c.angle * 0.5f));
    expect_vec_near(q * c.in, c.out, 1e-6f);
    // The matrix form agrees with the quaternion form.
    expect_vec_near(fw::Mat3::from_quat(q) * c.in, c.out, 1e-6f);
    expect_vec_near(fw::Mat3::from_axis_angle(c.axis, c.angle) * c.in, c.out, 1e-6f);
  }
  EXPECT_EQ(fw::Quat::from_rotation_y(0.7f), fw::Quat::from_axis_angle(fw::Vec3::Y, 0.7f));
  EXPECT_EQ(fw::Quat::from_rotation_x(0.7f), fw::Quat::from_axis_angle(fw::Vec3::X, 0.7f));
  EXPECT_EQ(fw::Quat::from_rotation_z(0.7f), fw::Quat::from_axis_angle(fw::Vec3::Z, 0.7f));
}

TEST(Quat, from_euler_yxz_composes_yaw_pitch_roll_and_round_trips) {
  const fw::Quat q = fw::Quat::from_euler(fw::EulerRot::YXZ, 0.5f, -0.3f, 0.2f);
  EXPECT_EQ(q, fw::Quat::from_rotation_y(0.5f) * fw::Quat::from_rotation_x(-0.3f) * fw::Quat::from_rotation_z(0.2f));
  const fw::Vec3 e = q.to_euler(fw::EulerRot::YXZ);
  expect_vec_near(e, {0.5f, -0.3f, 0.2f}, 1e-5f);
}

TEST(Quat, slerp_table) {
  const fw::Quat a = fw::Quat::IDENTITY;
  const fw::Quat b = fw::Quat::from_rotation_y(PI / 2);
  // General case: the spherical form gives the half angle exactly in value.
  expect_quat_near(a.slerp(b, 0.5f), fw::Quat::from_rotation_y(PI / 4), 1e-6f);
  // End points.
  expect_quat_near(a.slerp(b, 0.0f), a, 1e-6f);
  expect_quat_near(a.slerp(b, 1.0f), b, 1e-6f);
  // d < 0: the negated end is the same rotation; the path is the shorter arc.
  const fw::Quat nb = -b;
  expect_quat_near(a.slerp(nb, 0.5f), fw::Quat::from_rotation_y(PI / 4), 1e-6f);
  // Shorter arc across the +-pi seam: 170 deg to -170 deg passes 180, not 0.
  const fw::Quat p = fw::Quat::from_rotation_y(170.0f * PI / 180.0f);
  const fw::Quat m = fw::Quat::from_rotation_y(-170.0f * PI / 180.0f);
  const fw::Quat mid = p.slerp(m, 0.5f);
  EXPECT_NEAR(std::abs(mid.y), 1.0f, 1e-6f);
  // d > 0.9995: the normalised line form exactly.
  const fw::Quat c = fw::Quat::from_rotation_y(0.01f);
  const fw::Quat expected = (a + (c - a) * 0.25f).normalize();
  EXPECT_EQ(a.slerp(c, 0.25f), expected);
  // Near-parallel result stays unit length and finite.
  EXPECT_TRUE(a.slerp(a, 0.3f).is_finite());
  EXPECT_TRUE(a.slerp(a, 0.3f).is_normalized());
}

TEST(Quat, lerp_is_normalised_line_on_shorter_arc) {
  const fw::Quat a = fw::Quat::IDENTITY;
  const fw::Quat b = fw::Quat::from_rotation_x(1.0f);
  EXPECT_EQ(a.lerp(b, 0.5f), (a + (b - a) * 0.5f).normalize());
  EXPECT_EQ(a.nlerp(-b, 0.5f), a.lerp(b, 0.5f));
}

TEST(Quat, from_rotation_arc_table) {
  struct Case {
    fw::Vec3 from, to;
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 1, 0}},
      {{0, 0, 1}, {0.6f, 0.0f, 0.8f}},
      {{1, 0, 0}, {1, 0, 0}},    // parallel: identity
      {{1, 0, 0}, {-1, 0, 0}},   // opposite: half turn
      {{0, 0, -1}, {0, 0, 1}},   // opposite with negative z
      {{0, 1, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    const fw::Quat q = fw::Quat::from_rotation_arc(c.from, c.to);
    expect_vec_near(q * c.from, c.to, 1e-6f);
    EXPECT_TRUE(q.is_normalized());
  }
  EXPECT_EQ(fw::Quat::from_rotation_arc({1, 0, 0}, {1, 0, 0}), fw::Quat::IDENTITY);
  const fw::Vec3 from{0, 1, 0};
  EXPECT_EQ(fw::Quat::from_rotation_arc(from, -from), fw::Quat::from_axis_angle(from.any_orthonormal_vector(), PI));
}

TEST(Quat, from_mat3_round_trips_all_four_branches) {
  const fw::Quat cases[] = {
      fw::Quat::from_rotation_y(0.3f),                                   // w largest
      fw::Quat::from_rotation_x(3.0f),                                   // x largest
      fw::Quat::from_rotation_y(3.0f),                                   // y largest
      fw::Quat::from_rotation_z(3.0f),                                   // z largest
      fw::Quat::from_axis_angle(fw::Vec3{1, 2, 3}.normalize(), 2.5f),
  };
  for (const fw::Quat& q : cases) {
    const fw::Quat r = fw::Quat::from_mat3(fw::Mat3::from_quat(q));
    // q and -q are the same rotation.
    const fw::Quat s = r.dot(q) < 0.0f ? -r : r;
    expect_quat_near(s, q, 1e-6f);
    const fw::Quat r4 = fw::Quat::from_mat4(fw::Mat4::from_quat(q));
    EXPECT_EQ(r4, r);
  }
}

TEST(Quat, look_to_table_with_fallbacks) {
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Case {
    fw::Vec3 dir, up;
    fw::Vec3 forward, up_out;
  };
  const Case cases[] = {
      {{0, 0, -1}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},      // identity
      {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 5}, {0, 3, 0}, {0, 0, 1}, {0, 1, 0}},        // lengths do not matter
      {{0, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},       // zero dir -> -Z
      {{nan, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},     // NaN dir -> -Z
      {{inf, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},     // infinite dir -> -Z
      {{1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},        // zero up -> +Y
  };
  for (const Case& c : cases) {
    const fw::Quat q = fw::Quat::look_to(c.dir, c.up);
    expect_vec_near(q * fw::Vec3{0, 0, -1}, c.forward, 1e-6f);
    expect_vec_near(q * fw::Vec3{0, 1, 0}, c.up_out, 1e-6f);
  }
  // Up parallel to dir: up becomes dir.any_orthonormal_vector().
  const fw::Vec3 dir{0, 1, 0};
  const fw::Quat q = fw::Quat::look_to(dir, {0, 2, 0});
  expect_vec_near(q * fw::Vec3{0, 0, -1}, dir, 1e-6f);
  expect_vec_near(q * fw::Vec3{0, 1, 0}, dir.any_orthonormal_vector(), 1e-6f);
  EXPECT_TRUE(q.is_finite());
  // looking_at is look_to from the translation towards the target.
  const fw::Isometry3 iso = fw::Isometry3::looking_at({1, 0, 0}, {1, 0, -4}, {0, 1, 0});
  expect_quat_near(iso.rotation, fw::Quat::IDENTITY, 1e-7f);
}

TEST(Vec3, any_orthonormal_vector_formula_and_orthogonality) {
  const fw::Vec3 cases[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, fw::Vec3{1, -2, 0.5f}.normalize()};
  for (const fw::Vec3& v : cases) {
    const fw::Vec3 o = v.any_orthonormal_vector();
    EXPECT_NEAR(o.dot(v), 0.0f, 1e-6f);
    EXPECT_NEAR(o.length(), 1.0f, 1e-6f);
  }
  // -0 in z takes the negative branch of copysign.
  EXPECT_EQ(fw::Vec3(0, 0, -1).any_orthonormal_vector(), fw::Vec3(1, 0, 0));
  EXPECT_EQ(fw::Vec3(0, 0, 1).any_orthonormal_vector(), fw::Vec3(1, -0.0f, -0.0f));
}

TEST(Vec3, normalize_variants) {
  const fw::Vec3 zero{};
  const fw::Vec3 v{3, 0, 4};
  EXPECT_EQ(v.normalize(), (fw::Vec3{0.6f * 1.0f, 0.0f, 4.0f * (1.0f / 5.0f)}));
  EXPECT_TRUE(zero.normalize().is_nan());
  EXPECT_EQ(zero.normalize_or_zero(), zero);
  EXPECT_FALSE(zero.try_normalize().has_value());
  EXPECT_EQ(zero.normalize_or(fw::Vec3::Y), fw::Vec3::Y);
  const fw::Vec3 inf{INFINITY, 0, 0};
  EXPECT_EQ(inf.normalize_or(fw::Vec3::Y), fw::Vec3::Y);  // 1/length = 0 is not positive
  EXPECT_FALSE(fw::Vec3(std::nanf(""), 0, 0).try_normalize().has_value());
  EXPECT_EQ(*v.try_normalize(), v.normalize());
  // Vec3A gives the same bits.
  EXPECT_EQ(fw::Vec3(fw::Vec3A(v).normalize()), v.normalize());
}

}  // namespace
