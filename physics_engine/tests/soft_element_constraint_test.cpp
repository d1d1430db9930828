// Kernels of the soft element constraints against hand-derived values and
// double-precision references: the voigt product, the strain inverse mass,
// the masked Cholesky and the LU inverses, impulse application, the
// spring conversions and the shared-index count.

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "kelvo/physics/solver/soft/soft_constraints_set.hpp"

namespace kelvo::physics {
namespace {

using Matrix6d = Eigen::Matrix<double, 6, 6>;

Matrix6d to_eigen(const Mat6& m) {
  Matrix6d e;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) e(r, c) = at6(m, r, c);
  return e;
}

Mat6 diagonal(std::array<float, 6> d) {
  Mat6 m{};
  for (int i = 0; i < 6; ++i) at6(m, i, i) = d[static_cast<std::size_t>(i)];
  return m;
}

void expect_mat6_near(const Mat6& a, const Matrix6d& b, double tol) {
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(at6(a, r, c), b(r, c), tol) << "entry " << r << "," << c;
}

// Voigt index pairs.
constexpr int PI[6] = {0, 1, 2, 0, 0, 1};
constexpr int PJ[6] = {0, 1, 2, 1, 2, 2};

TEST(SoftElementKernels, the_voigt_product_matches_the_symmetrised_tensor_in_double) {
  EXPECT_EQ(soft_neo_hookean::voigt_product_tensor(Mat3::identity()), diagonal({1, 1, 1, 0.5f, 0.5f, 0.5f}));
  // Column c is sym(E M) in voigt order, E the symmetric matrix of the
  // unit strain of component c (shear halved onto both entries).
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.f, 2.f);
  for (int trial = 0; trial < 5; ++trial) {
    Mat3 m;
    for (int r = 0; r < 3; ++r)
      for (int c = r; c < 3; ++c) m(r, c) = m(c, r) = u(rng);
    const Mat6 t = soft_neo_hookean::voigt_product_tensor(m);
    Eigen::Matrix3d md;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) md(r, c) = m(r, c);
    for (int c = 0; c < 6; ++c) {
      Eigen::Matrix3d e = Eigen::Matrix3d::Zero();
      e(PI[c], PJ[c]) = e(PJ[c], PI[c]) = PI[c] == PJ[c] ? 1.0 : 0.5;
      const Eigen::Matrix3d s = 0.5 * (e * md + (e * md).transpose());
      for (int r = 0; r < 6; ++r) EXPECT_NEAR(at6(t, r, c), s(PI[r], PJ[r]), 1e-6) << r << "," << c;
    }
    EXPECT_FLOAT_EQ(at6(t, 0, 0), m(0, 0));
    EXPECT_FLOAT_EQ(at6(t, 3, 3), 0.25f * (m(0, 0) + m(1, 1)));
    EXPECT_FLOAT_EQ(at6(t, 0, 3), 0.5f * m(0, 1));
  }
}

TEST(SoftElementKernels, the_strain_inverse_mass_sums_weighted_gradient_products) {
  const std::array<Vec3, 4> g{Vec3{-1, -1, -1}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  const std::array<float, 4> w{1.f, 2.f, 0.5f, 0.f};
  const Mat6 k = soft_elastic_constraint::strain_inverse_mass(g, w);
  // K(xx, xx) = Σ w gx² = 1 + 2; K(xy, xy) = ¼ Σ w (gx² + gy²) = ¼ (2 + 2 + 0.5).
  EXPECT_FLOAT_EQ(at6(k, 0, 0), 3.f);
  EXPECT_FLOAT_EQ(at6(k, 1, 1), 1.5f);
  EXPECT_FLOAT_EQ(at6(k, 3, 3), 0.25f * 4.5f);
  const std::array<float, 4> none{};
  EXPECT_EQ(soft_elastic_constraint::strain_inverse_mass(g, none), Mat6{});
}

TEST(SoftElementKernels, the_masked_inverse_cuts_inactive_components_and_refuses_indefinite_blocks) {
  const std::array<bool, 6> all_active{};
  const std::array<bool, 6> all_inactive{true, true, true, true, true, true};
  std::array<bool, 6> xy_inactive{};
  xy_inactive[3] = true;
  const Mat6 two = diagonal({2, 2, 2, 2, 2, 2});
  struct Case {
    const char* what;
    Mat6 k;
    std::array<bool, 6> inactive;
    Mat6 expected;
  };
  Mat6 indefinite = two;
  at6(indefinite, 2, 2) = -1.f;
  const Case cases[] = {
      {"zero, all active", Mat6{}, all_active, Mat6{}},
      {"all inactive", two, all_inactive, Mat6{}},
      {"2I with xy inactive", two, xy_inactive, diagonal({0.5f, 0.5f, 0.5f, 0.f, 0.5f, 0.5f})},
      {"indefinite", indefinite, all_active, Mat6{}},
  };
  for (const Case& c : cases) EXPECT_EQ(soft_elastic_constraint::masked_inverse(c.k, c.inactive), c.expected) << c.what;
  // A real cell's regularised block against a double inverse.
  const std::array<Vec3, 4> g{Vec3{-1.2f, -0.7f, -0.4f}, Vec3{1.1f, 0.2f, -0.3f}, Vec3{0.f, 0.9f, 0.2f},
                              Vec3{0.1f, -0.4f, 0.5f}};
  const std::array<float, 4> w{1.f, 0.5f, 2.f, 1.f};
  Mat6 k = soft_elastic_constraint::strain_inverse_mass(g, w);
  for (int i = 0; i < 6; ++i) at6(k, i, i) *= 1.1f;
  expect_mat6_near(soft_elastic_constraint::masked_inverse(k, all_active), to_eigen(k).inverse(), 1e-4);
  // Masking component 4 equals inverting the other five.
  std::array<bool, 6> xz_inactive{};
  xz_inactive[4] = true;
  Matrix6d cut = to_eigen(k);
  cut.row(4).setZero();
  cut.col(4).setZero();
  cut(4, 4) = 1.0;
  Matrix6d expected = cut.inverse();
  expected(4, 4) = 0.0;
  expect_mat6_near(soft_elastic_constraint::masked_inverse(k, xz_inactive), expected, 1e-4);
}

TEST(SoftElementKernels, the_lu_inverse_pivots_and_reports_an_exactly_zero_pivot) {
  Mat6 a{};
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (float& v : a) v = u(rng);
  // A zero leading entry needs a row swap.
  at6(a, 0, 0) = 0.f;
  Mat6 inv{};
  ASSERT_TRUE(soft_elastic_constraint::lu_inverse(a, inv));
  expect_mat6_near(inv, to_eigen(a).inverse(), 1e-3);
  Mat6 singular = a;
  for (int c = 0; c < 6; ++c) at6(singular, 5, c) = 0.f;
  Mat6 out = diagonal({1, 1, 1, 1, 1, 1});
  EXPECT_FALSE(soft_elastic_constraint::lu_inverse(singular, out));
  EXPECT_EQ(out, Mat6{});
}

SolverBodies bodies_with(std::size_t n) {
  SolverBodies b;
  b.resize(n);
  return b;
}

TEST(SoftElementKernels, impulses_reach_only_the_slots_they_name) {
  SolverBodies b = bodies_with(4);
  SoftScalarConstraint q;
  q.solver_indices = {0, 1, 2, 3};
  q.inverse_masses = {1.f, 2.f, 1.f, 1.f};
  q.gradients = {Vec3{-1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  q.particle_count = 2;
  q.apply_impulse(b.velocities, 0.5f);
  EXPECT_EQ(b.velocities[0].linear, (Vec3{0.5f, 0, 0}));
  EXPECT_EQ(b.velocities[1].linear, (Vec3{-1.f, 0, 0}));
  EXPECT_EQ(b.velocities[2].linear, Vec3{}) << "slots at or above the particle count are left alone";
  EXPECT_EQ(b.velocities[3].linear, Vec3{});
  // A slot without solver body or beyond the array is skipped.
  q.solver_indices = {NO_INDEX, 9, 2, 3};
  q.apply_impulse(b.velocities, 1.f);
  EXPECT_EQ(b.velocities[0].linear, (Vec3{0.5f, 0, 0}));

  SolverBodies e = bodies_with(4);
  SoftElasticConstraint c;
  c.solver_indices = {0, NO_INDEX, NO_INDEX, NO_INDEX};
  c.inverse_masses = {3.f, 1.f, 1.f, 1.f};
  c.gradients[0] = {1, 0, 0};
  c.apply_impulse(e.velocities, Vec6{0, 0, 0, 2, 0, 0}, nullptr, 0.f);
  EXPECT_EQ(e.velocities[0].linear, (Vec3{0, -3.f, 0})) << "−w (0, 1, 0): the shear impulse is halved";
  // Rotated velocities: Rᵀ v, and the extra gradients' rate.
  c.rotation_matrix = Quat::from_axis_angle({0, 0, 1}, 1.5707964f).to_mat3();
  const std::array<Vec3, 4> extra{Vec3{0, 2, 0}, Vec3{}, Vec3{}, Vec3{}};
  const SoftElasticConstraint::Rotated r = c.rotated_velocities(e.velocities, &extra);
  EXPECT_NEAR(r.velocities[0].x, -3.f, 1e-6f);
  EXPECT_NEAR(r.velocities[0].y, 0.f, 1e-6f);
  EXPECT_FLOAT_EQ(r.extra_rate, -6.f);
}

TEST(SoftElementKernels, springs_turn_frequency_and_damping_into_bias_rate_and_compliance) {
  // Hand values: f = 1 Hz, ζ = 1, h = 0.1: ω = 2π, b = ω / (2 + 0.1 ω),
  // e = 0.1 b, c = (1/e − 1)² / (4 / e).
  const double w = 2.0 * 3.14159265358979;
  const double b = w / (2.0 + 0.1 * w);
  const double e = 0.1 * b;
  const SoftSpring s = soft_spring_softness(1.f, 1.f, 0.1f);
  EXPECT_NEAR(s.bias_rate, b, 1e-5);
  EXPECT_NEAR(s.compliance, (1.0 / e - 1.0) * (1.0 / e - 1.0) / (4.0 / e), 1e-5);
  // ζ = 0: c = 1 / (h ω · h ω).
  const SoftSpring undamped = soft_spring_softness(1.f, 0.f, 0.1f);
  EXPECT_NEAR(undamped.compliance, 1.0 / (0.1 * w * 0.1 * w), 1e-4);
  // A zero step has no compliance.
  EXPECT_EQ(soft_spring_softness(1.f, 1.f, 0.f).compliance, 0.f);
  // The attachment spring at h 0: ω / 2 and no compliance; at h 1/240 it
  // equals the general spring of ω / 2π and ratio 1.
  EXPECT_EQ(soft_attachment_spring(0.f).bias_rate, 6283185.5f / 2.f);
  EXPECT_EQ(soft_attachment_spring(0.f).compliance, 0.f);
  const SoftSpring a = soft_attachment_spring(1.f / 240.f);
  const SoftSpring g = soft_spring_softness(6283185.5f / 6.2831855f, 1.f, 1.f / 240.f);
  EXPECT_NEAR(a.bias_rate, g.bias_rate, 1e-3f * g.bias_rate);
  EXPECT_NEAR(a.compliance, g.compliance, 1e-3f * g.compliance + 1e-12f);
}

TEST(SoftElementKernels, shared_indices_are_counted_per_entry_of_the_first_list) {
  const std::uint32_t a[] = {1, 2, 2, 7};
  const std::uint32_t b[] = {2, 7, 9};
  EXPECT_EQ(count_shared_indices(a, b, 7), 2u);
  EXPECT_EQ(count_shared_indices(a, b, NO_INDEX), 3u);
  EXPECT_EQ(count_shared_indices({}, b, 0), 0u);
}

}  // namespace
}  // namespace kelvo::physics
