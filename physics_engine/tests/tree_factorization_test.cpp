/*
 * Checks a linear solver for matrices whose nonzero entries follow a tree, where an entry may be
 * nonzero only if one index is an ancestor of the other. The tree is a parent list with NONE for a
 * root, and parents come before their children. Results are compared with a dense solve, and the
 * tests also cover the fallback for a zero pivot and the rejection of bad input. One object can be
 * factorized again and again, and a solve uses the latest factorization.
 */
#include "kelvo/physics/dynamics/joint/tree_factorization.hpp"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "fw/testing/fatal.hpp"

namespace kelvo::physics {
namespace {

constexpr std::uint32_t NONE = TreeFactorization::NONE;

// Parents have smaller indices, so only the lower index can be the ancestor, and the walk climbs
// from the higher one. With parents {NONE, 0, NONE, 2, 3}, entry 4 is related to 3 and 2 but not
// to 0 or 1.
bool related(const std::vector<std::uint32_t>& parent, std::size_t r, std::size_t c) {
  auto above = [&](std::size_t lo, std::size_t hi) {
    for (std::uint32_t k = parent[hi]; k != NONE; k = parent[k])
      if (k == lo) return true;
    return false;
  };
  return r == c || (r < c ? above(r, c) : above(c, r));
}

// A matrix with the tree's pattern, diagonally dominant, not symmetric.
geometry::DMatrix tree_matrix(const std::vector<std::uint32_t>& parent, std::mt19937& rng) {
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  const std::size_t n = parent.size();
  // Unrelated entries stay zero. For n = 5 the diagonal lies between 9 and 11 while the rest of a
  // row adds up to at most 4, so no pivot comes near zero and the tree path is kept.
  geometry::DMatrix m(n, n);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c)
      if (related(parent, r, c)) m(r, c) = r == c ? 2.f * static_cast<float>(n) + u(rng) : u(rng);
  return m;
}

TEST(TreeFactorization, solves_match_a_dense_solve_on_chains_and_branching_trees) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> parent;
  };
  const Case cases[] = {
      {"one entry", {NONE}},
      {"chain", {NONE, 0, 1, 2, 3}},
      {"two roots", {NONE, 0, NONE, 2, 3}},
      // A free root, two branches, one of them forked again.
      {"ragdoll-like", {NONE, 0, 1, 2, 3, 4, 5, 6, 5, 8, 9, 5, 11, 12, 13}},
      {"skipping parents", {NONE, 0, 0, 2, 1, 4, 2, 6, 3}},
  };
  std::mt19937 rng(7);
  for (const Case& k : cases) {
    const geometry::DMatrix m = tree_matrix(k.parent, rng);
    TreeFactorization f;
    f.factorize(m, k.parent);
    EXPECT_FALSE(f.dense()) << k.name;
    const auto n = static_cast<Eigen::Index>(k.parent.size());
    // The reference works in double, so its own rounding is negligible against the tolerance of
    // 1e-5.
    Eigen::MatrixXd a(n, n);
    for (Eigen::Index r = 0; r < n; ++r)
      for (Eigen::Index c = 0; c < n; ++c) a(r, c) = m(static_cast<std::size_t>(r), static_cast<std::size_t>(c));
    // A full right-hand side and one with a single entry (a unit row).
    for (const bool unit : {false, true}) {
      geometry::DVector x(k.parent.size());
      Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
      for (Eigen::Index r = 0; r < n; ++r) {
        // The unit case fills only the last entry, which has no children.
        if (unit && r != n - 1) continue;
        b(r) = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
        x[static_cast<std::size_t>(r)] = static_cast<float>(b(r));
      }
      // Solves in place: x goes in as the right-hand side and comes out as the solution, so b
      // keeps the original for the reference.
      ASSERT_TRUE(f.solve_mut(x)) << k.name;
      const Eigen::VectorXd expected = a.partialPivLu().solve(b);
      for (Eigen::Index r = 0; r < n; ++r)
        EXPECT_NEAR(x[static_cast<std::size_t>(r)], expected(r), 1e-5) << k.name << " entry " << r;
    }
  }
}

TEST(TreeFactorization, a_zero_pivot_falls_back_to_the_pivoting_dense_solve) {
  // [[0, 1], [1, 0]]: the last diagonal entry is zero, the matrix is not
  // singular; the dense solve with row pivoting handles it.
  geometry::DMatrix swap(2, 2);
  swap(0, 1) = 1.f;
  swap(1, 0) = 1.f;
  TreeFactorization f;
  f.factorize(swap, std::vector<std::uint32_t>{NONE, 0});
  EXPECT_TRUE(f.dense());
  geometry::DVector x(2);
  x[0] = 3.f;
  x[1] = 5.f;
  EXPECT_TRUE(f.solve_mut(x));
  // Swapping the two rows turns (3, 5) into (5, 3), exactly and without rounding.
  EXPECT_EQ(x[0], 5.f);
  EXPECT_EQ(x[1], 3.f);
  // Singular: the solve says so, as the dense one does.
  const geometry::DMatrix zero(2, 2);
  f.factorize(zero, std::vector<std::uint32_t>{NONE, 0});
  EXPECT_FALSE(f.solve_mut(x));
  // A regular matrix afterwards takes the tree path again.
  geometry::DMatrix diag(2, 2);
  diag(0, 0) = 2.f;
  diag(1, 1) = 4.f;
  // The same object is used again on purpose, to show that the dense fallback does not stick.
  f.factorize(diag, std::vector<std::uint32_t>{NONE, 0});
  EXPECT_FALSE(f.dense());
  x[0] = 2.f;
  x[1] = 2.f;
  EXPECT_TRUE(f.solve_mut(x));
  EXPECT_EQ(x[0], 1.f);
  EXPECT_EQ(x[1], 0.5f);
}

TEST(TreeFactorization, a_parent_after_its_child_is_an_internal_error) {
  const geometry::DMatrix m(2, 2);
  TreeFactorization f;
  // Entry 0 names 1 as its parent, which breaks the order that elimination along the tree relies
  // on.
  EXPECT_FATAL(f.factorize(m, std::vector<std::uint32_t>{1, NONE}),
               "Internal error: a degree of freedom's parent does not come before it.");
  // One parent for a 2x2 matrix: the list must have one entry per row.
  EXPECT_FATAL(f.factorize(m, std::vector<std::uint32_t>{NONE}), "Internal error: a tree factorisation is out of shape.");
}

}  // namespace
}  // namespace kelvo::physics
