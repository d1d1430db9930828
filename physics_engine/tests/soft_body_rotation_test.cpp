#include "kelvo/physics/soft/soft_body_rotation.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

namespace kelvo::physics {
namespace {

using geometry::Mat3;
using geometry::Quat;
using geometry::Vec3;

float length(Quat q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

TEST(ExtractRotation, table_of_fixed_points_and_the_quarter_turn) {
  const Quat q0 = Quat::from_axis_angle(normalize(Vec3{1, 2, 3}), 0.7f);
  struct Case {
    const char* name;
    Mat3 a;
    Quat start;
    Quat expected;
    float tolerance;
  };
  const Case cases[] = {
      {"A = R(q0)", q0.to_mat3(), q0, q0, 0.f},
      {"A = 3 R(q0)", q0.to_mat3() * 3.f, q0, q0, 0.f},
      {"identity", Mat3::identity(), Quat::identity(), Quat::identity(), 0.f},
      {"A = 0", Mat3::zeros(), q0, q0, 0.f},
      // Eight steps fall slightly short of the exact quarter turn.
      {"90 degrees about z", Quat::from_axis_angle({0, 0, 1}, 1.5707964f).to_mat3(), Quat::identity(),
       {0.f, 0.f, 0.70710678f, 0.70710678f}, 2e-4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Quat q = extract_rotation(c.a, c.start);
    if (c.tolerance == 0.f) {
      EXPECT_EQ(q, c.expected);
    } else {
      EXPECT_EQ(q.x, 0.f);
      EXPECT_EQ(q.y, 0.f);
      EXPECT_NEAR(q.z, c.expected.z, c.tolerance);
      EXPECT_NEAR(q.w, c.expected.w, c.tolerance);
    }
    EXPECT_NEAR(length(q), 1.f, 1e-6f);
  }
}

TEST(ExtractRotation, random_deformations_near_the_start_match_the_polar_rotation) {
  std::mt19937 rng(115);
  std::uniform_real_distribution<float> unit(-1.f, 1.f);
  std::uniform_real_distribution<float> stretch(0.7f, 1.4f);
  const float max_angle = 30.f * 3.14159265f / 180.f;
  for (int round = 0; round < 200; ++round) {
    const Quat q0 = Quat::from_axis_angle(normalize(Vec3{unit(rng), unit(rng), unit(rng)}), 3.f * unit(rng));
    // A = R(q0 turned by up to 30°) · S, S symmetric positive definite, so
    // the polar rotation is known up to the stretch's own rotation.
    const Quat turn = Quat::from_axis_angle(normalize(Vec3{unit(rng), unit(rng), unit(rng)}), max_angle * unit(rng));
    const Quat axes = Quat::from_axis_angle(normalize(Vec3{unit(rng), unit(rng), unit(rng)}), 3.f * unit(rng));
    const Mat3 v = axes.to_mat3();
    const Mat3 s = v * Mat3::from_diagonal({stretch(rng), stretch(rng), stretch(rng)}) * v.transpose();
    const Mat3 a = (turn * q0).to_mat3() * s;

    Eigen::Matrix3d ea;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) ea(r, c) = a(r, c);
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(ea, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d polar = svd.matrixU() * svd.matrixV().transpose();

    const Mat3 r = extract_rotation(a, q0).to_mat3();
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) worst = std::max(worst, std::fabs(r(i, j) - polar(i, j)));
    EXPECT_LT(worst, 1e-3) << "round " << round;
  }
}

// The solver reads each cell's rotation twice a substep with a few steps
// only, from the rotation it found last: a stretched cell turning steadily
// (0.03 rad a reading, a block spinning at about 7 rad/s) lags its polar
// rotation by a bounded fraction of the turn per reading (about a sixth
// at two steps), and does not drift away from it.
TEST(ExtractRotation, a_steadily_turning_cell_read_with_the_solvers_steps_follows_its_polar_rotation) {
  const Vec3 axis = normalize(Vec3{0.3f, 1.f, -0.5f});
  const Quat axes = Quat::from_axis_angle(normalize(Vec3{1.f, -1.f, 2.f}), 0.9f);
  const Mat3 v = axes.to_mat3();
  const Mat3 s = v * Mat3::from_diagonal({0.8f, 1.f, 1.3f}) * v.transpose();
  Quat q = Quat::identity();
  double worst = 0.0;
  for (int reading = 1; reading <= 200; ++reading) {
    // s is symmetric positive definite, so R · s has the polar rotation R.
    const Quat turn = Quat::from_axis_angle(axis, 0.03f * static_cast<float>(reading));
    q = extract_rotation(turn.to_mat3() * s, q, SOLVER_ROTATION_STEPS);
    const Mat3 r = q.to_mat3(), expected = turn.to_mat3();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) worst = std::max(worst, static_cast<double>(std::fabs(r(i, j) - expected(i, j))));
    EXPECT_NEAR(length(q), 1.f, 1e-6f) << "reading " << reading;
  }
  EXPECT_LT(worst, 0.2 * 0.03);
}

}  // namespace
}  // namespace kelvo::physics
