/*
 * Checks the eigen decomposition of a symmetric 3x3 float matrix and the pseudo-inverse for such
 * matrices. Small hand-made inputs pin exact results, and random ones are compared with Eigen's
 * solver in double precision. The pseudo-inverse inverts eigenvalues above a threshold and drops
 * the others, and a decomposition that fails must show up there as a zero matrix.
 */
#include "kelvo/physics/soft/symmetric_eigen3.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>

namespace kelvo::physics {
namespace {

// Mirrors the six stored entries, the upper triangle row by row, into a full matrix for Eigen.
Eigen::Matrix3d dense(const SymMat3& m) {
  Eigen::Matrix3d d;
  d << m.m11, m.m12, m.m13, m.m12, m.m22, m.m23, m.m13, m.m23, m.m33;
  return d;
}

TEST(SymmetricEigen3, a_diagonal_matrix_comes_back_unchanged_with_identity_vectors) {
  const SymmetricEigen3 e = symmetric_eigen3(SymMat3::from_diagonal({3, -1, 2}));
  EXPECT_TRUE(e.converged);
  // Exact comparison is right here: with nothing off the diagonal no rotation is needed. The
  // values also keep their places and are not sorted.
  EXPECT_EQ(e.values, (Vec3{3, -1, 2}));
  EXPECT_EQ(e.vectors, Mat3::identity());
}

TEST(SymmetricEigen3, a_zero_diagonal_still_sweeps) {
  // Only m12 is set, so the block [[0, 1], [1, 0]] gives -1 and 1 and the third axis gives 0.
  const SymmetricEigen3 e = symmetric_eigen3({0.f, 1.f, 0.f, 0.f, 0.f, 0.f});
  EXPECT_TRUE(e.converged);
  std::array<float, 3> v{e.values.x, e.values.y, e.values.z};
  std::sort(v.begin(), v.end());
  EXPECT_NEAR(v[0], -1.f, 1e-6f);
  EXPECT_NEAR(v[1], 0.f, 1e-6f);
  EXPECT_NEAR(v[2], 1.f, 1e-6f);
}

TEST(SymmetricEigen3, random_matrices_match_eigen_and_reconstruct) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-3.f, 3.f);
  for (int i = 0; i < 1000; ++i) {
    const SymMat3 m{u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)};
    const SymmetricEigen3 e = symmetric_eigen3(m);
    ASSERT_TRUE(e.converged) << i;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ref(dense(m));
    std::array<double, 3> got{e.values.x, e.values.y, e.values.z};
    // Eigen lists eigenvalues in ascending order, so a copy is sorted to pair them up. The
    // originals keep their order because values[k] belongs to vectors.cols[k] below.
    std::sort(got.begin(), got.end());
    // Errors grow with the largest eigenvalue. The floor of 1 keeps the tolerance from vanishing
    // for small matrices.
    const double scale = std::max(1.0, ref.eigenvalues().cwiseAbs().maxCoeff());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], ref.eigenvalues()[k], 2e-5 * scale) << i;
    for (int k = 0; k < 3; ++k) {
      const Vec3 v = e.vectors.cols[k];
      EXPECT_NEAR(norm(v), 1.f, 1e-5f);
      const Eigen::Vector3d dv(v.x, v.y, v.z);
      // The sweeps stop once the off-diagonal part is below 1e-4 of the
      // diagonal's norm, which bounds the residual.
      EXPECT_NEAR((dense(m) * dv - e.values[k] * dv).norm(), 0.0, 3e-4 * scale) << i;
    }
  }
}

TEST(SymmetricPseudoInverse, drops_small_eigenvalues) {
  // With tolerance 0 the cut is relative to the largest eigenvalue: 1e-7 lies below 1e-5 * 1 and
  // is dropped, not inverted to 1e7.
  const SymMat3 r = symmetric_pseudo_inverse(SymMat3::from_diagonal({1.f, 1e-7f, 0.f}), 0.f);
  EXPECT_EQ(r, SymMat3::from_diagonal({1.f, 0.f, 0.f}));
  EXPECT_EQ(symmetric_pseudo_inverse(SymMat3::zeros(), 0.f), SymMat3::zeros());
  EXPECT_EQ(symmetric_pseudo_inverse(SymMat3::from_diagonal({2, 2, 2}), 5.f), SymMat3::zeros());
  // Negative eigenvalues are dropped too.
  EXPECT_EQ(symmetric_pseudo_inverse(SymMat3::from_diagonal({2, -4, 0}), 0.f), SymMat3::from_diagonal({0.5f, 0, 0}));
}

TEST(SymmetricPseudoInverse, random_positive_matrices_match_eigen) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (int i = 0; i < 500; ++i) {
    // A Gram matrix: positive semidefinite, sometimes rank deficient.
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) a(r, c) = u(rng);
    if (i % 5 == 0) a.col(2) = a.col(0);
    const Eigen::Matrix3d g = a * a.transpose();
    const SymMat3 m{float(g(0, 0)), float(g(0, 1)), float(g(0, 2)), float(g(1, 1)), float(g(1, 2)), float(g(2, 2))};
    const float tolerance = 1e-4f;
    const SymMat3 got = symmetric_pseudo_inverse(m, tolerance);
    // Built from m and not from g, so that both sides start from the same values after rounding to
    // float.
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> ref(dense(m));
    const double largest = ref.eigenvalues().cwiseAbs().maxCoeff();
    // The entries of a lie within 1 of zero, so the trace of g is at most 9 and the relative part
    // at most about 9e-5. The tolerance of 1e-4 therefore decides in these rounds.
    const double threshold = std::max(1e-5 * largest, double(tolerance));
    Eigen::Matrix3d want = Eigen::Matrix3d::Zero();
    // Kept eigenvalues far below the largest carry the f32 error of the
    // decomposition, amplified by the inverse: compare the others only.
    bool near_threshold = false;
    for (int k = 0; k < 3; ++k) {
      const double l = ref.eigenvalues()[k];
      // For a largest eigenvalue of 4, a kept one of 0.1 is below 0.12 and the matrix is skipped.
      near_threshold = near_threshold || std::fabs(l - threshold) < 1e-3 * largest || (l > threshold && l < 3e-2 * largest);
      if (l > threshold) want += ref.eigenvectors().col(k) * ref.eigenvectors().col(k).transpose() / l;
    }
    if (near_threshold) continue;
    EXPECT_LT((dense(got) - want).norm(), 2e-3 * std::max(1.0, want.norm())) << i;
  }
}

TEST(SymmetricPseudoInverse, a_failed_decomposition_gives_zero_instead_of_stopping) {
  const float nan = std::nanf("");
  EXPECT_FALSE(symmetric_eigen3({nan, 1.f, 0.f, 1.f, 0.f, 1.f}).converged);
  EXPECT_EQ(symmetric_pseudo_inverse({nan, 1.f, 0.f, 1.f, 0.f, 1.f}, 0.f), SymMat3::zeros());
  EXPECT_EQ(symmetric_pseudo_inverse({1.f, nan, 0.f, 1.f, 0.f, 1.f}, 0.f), SymMat3::zeros());
  const float inf = std::numeric_limits<float>::infinity();
  // For an infinite entry the test asks for finite results, not for zero.
  const SymMat3 r = symmetric_pseudo_inverse({inf, 1.f, 0.f, 1.f, 0.f, 1.f}, 0.f);
  EXPECT_TRUE(std::isfinite(r.m11) && std::isfinite(r.m12) && std::isfinite(r.m22) && std::isfinite(r.m33));
}

}  // namespace
}  // namespace kelvo::physics
