#pragma once
// Factorisation of a joint-space matrix whose sparsity follows the
// articulation's tree: entry (r, c) can be non-zero only when one degree
// of freedom is an ancestor of the other (`parent[k] < k` gives each
// degree of freedom's nearest ancestor, or NONE). Eliminating from the
// last degree of freedom to the first, each step only touches the
// ancestors of the eliminated one, so nothing fills in outside the
// pattern: A = U·L with U unit upper and L lower triangular, both with
// the pattern of A. Factorising costs O(n·depth²) and a solve O(n·depth)
// against the dense LU's n³ and n² (a ragdoll's 28 degrees of freedom
// have paths of at most 13).
//
// The elimination does not pivot. The multibody matrices it serves are
// the positive definite articulated mass (where diagonal pivots are the
// stable choice) and that mass plus a small velocity-linearised term.
// Failure: a zero or non-finite pivot (a singular or broken matrix) makes
// the factorisation fall back to the dense LU with partial pivoting, so
// singular matrices get the dense solve's behaviour: a zero pivot stops
// the back substitution and the solve returns false.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kelvo/geometry/math/dmatrix.hpp"
#include "kelvo/geometry/math/lu.hpp"

namespace kelvo::physics {

class TreeFactorization {
public:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  // Factorises a copy of the square matrix `a`; `parent` has one entry per
  // row. A parent that is not before its child is an internal error.
  void factorize(const geometry::MatRef& a, std::span<const std::uint32_t> parent);

  std::size_t dim() const { return dim_; }
  // True when the last factorisation fell back to the dense LU.
  bool dense() const { return dense_fallback_; }

  // Replaces the column `b` (dim entries) by A⁻¹·b. False on a zero pivot
  // of the dense fallback (b then partially solved).
  bool solve_mut(const geometry::MatView& b) const;

private:
  void build_tree(std::span<const std::uint32_t> parent);
  template <bool Contiguous>
  void solve_strided(float* x, std::size_t stride) const;

  template <class F>
  void for_each_ancestor_run(std::size_t k, F&& f) const {
    for (std::uint32_t r = run_begin_[k]; r < run_begin_[k + 1]; ++r) f(runs_[r][0], runs_[r][1]);
  }

  std::size_t dim_ = 0;
  // The parents the runs and spans below were built for.
  std::vector<std::uint32_t> parents_;
  // Column k holds U's multipliers in the rows of k's ancestors.
  geometry::DMatrix upper_;
  // Column j holds L's column j: the pivot L(j, j) on the diagonal and
  // L(k, j) in the rows of j's descendants k, zero elsewhere.
  geometry::DMatrix lower_;
  std::vector<float> inv_pivots_;
  // One past the last descendant of each degree of freedom.
  std::vector<std::uint32_t> span_end_;
  // Each degree of freedom's ancestors as runs [lo, hi) of consecutive
  // indices, nearest first: runs_[run_begin_[k] .. run_begin_[k + 1]).
  std::vector<std::uint32_t> run_begin_;
  std::vector<std::array<std::uint32_t, 2>> runs_;
  geometry::LuFactorization dense_;
  bool dense_fallback_ = false;
};

}  // namespace kelvo::physics
