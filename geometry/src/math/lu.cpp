/*
 * Solves square linear systems by LU factorization with row pivoting. factorize packs both
 * triangles into lu_ and records its row exchanges in swaps_; solve_mut then replays those
 * exchanges and substitutes forward and backward in place, so one factorization serves many
 * right-hand sides.
 */
#include "kelvo/geometry/math/lu.hpp"

#include <cmath>

namespace kelvo::geometry {

void LuFactorization::factorize(const MatRef& a) {
  if (a.nrows() != a.ncols()) detail::matrix_shape_mismatch();
  const std::size_t n = a.nrows();
  lu_.resize_zeroed(n, n);
  lu_.copy_from(a);
  swaps_.assign(n, 0);
  MatView m = lu_.as_view();
  for (std::size_t k = 0; k < n; ++k) {
    // Pivot: the largest magnitude at or below the diagonal; the first on ties.
    std::size_t p = k;
    float best = std::fabs(m.at_unchecked(k, k));
    for (std::size_t r = k + 1; r < n; ++r) {
      const float v = std::fabs(m.at_unchecked(r, k));
      if (v > best) {
        best = v;
        p = r;
      }
    }
    // An exchange made at step k, not a finished permutation: the entries only make sense replayed
    // in ascending k.
    swaps_[k] = p;
    // Whole rows move, multipliers left of column k included, which lets the solve apply every
    // exchange before its forward pass.
    if (p != k)
      for (std::size_t c = 0; c < n; ++c) std::swap(m.at_unchecked(k, c), m.at_unchecked(p, c));
    const float pivot = m.at_unchecked(k, k);
    // A zero column leaves nothing to eliminate; the zero pivot is reported
    // by is_invertible and by the solve.
    if (pivot == 0.f) continue;
    const float inv = 1.f / pivot;
    // The multipliers take the place of the zeros they create; the lower triangle's unit diagonal
    // is implied. For rows (2, 1), (4, 3) the pivot is 4, the multiplier 0.5, and the last entry 1
    // − 0.5·3 = −0.5.
    for (std::size_t r = k + 1; r < n; ++r) m.at_unchecked(r, k) *= inv;
    for (std::size_t c = k + 1; c < n; ++c) {
      const float f = m.at_unchecked(k, c);
      if (f == 0.f) continue;
      for (std::size_t r = k + 1; r < n; ++r) m.at_unchecked(r, c) -= m.at_unchecked(r, k) * f;
    }
  }
}

// Only an exact zero pivot counts, so a nearly singular matrix still passes.
bool LuFactorization::is_invertible() const {
  for (std::size_t k = 0; k < dim(); ++k)
    if (lu_(k, k) == 0.f) return false;
  return true;
}

// Works column by column in b. On false, b is left partly overwritten: the failing column is
// already permuted and forward-substituted, and earlier columns may have been solved.
bool LuFactorization::solve_mut(const MatView& b) const {
  const std::size_t n = dim();
  if (b.nrows() != n) detail::matrix_shape_mismatch();
  const MatRef m = lu_.as_view();
  for (std::size_t c = 0; c < b.ncols(); ++c) {
    for (std::size_t k = 0; k < n; ++k)
      if (swaps_[k] != k) std::swap(b.at_unchecked(k, c), b.at_unchecked(swaps_[k], c));
    // Forward: unit lower triangle.
    for (std::size_t k = 0; k < n; ++k) {
      const float v = b.at_unchecked(k, c);
      for (std::size_t r = k + 1; r < n; ++r) b.at_unchecked(r, c) -= m.at_unchecked(r, k) * v;
    }
    // Backward: upper triangle.
    for (std::size_t kk = n; kk-- > 0;) {
      const float d = m.at_unchecked(kk, kk);
      if (d == 0.f) return false;
      const float v = b.at_unchecked(kk, c) / d;
      b.at_unchecked(kk, c) = v;
      for (std::size_t r = 0; r < kk; ++r) b.at_unchecked(r, c) -= m.at_unchecked(r, kk) * v;
    }
  }
  return true;
}

}  // namespace kelvo::geometry
