#pragma once
// LU factorisation with partial (row) pivoting: P·A = L·U with unit lower L.
// Multibody mass matrices are factorised once per assembly and solved many
// times per step, so the factors are kept and the solve works in place.

#include <cstddef>
#include <vector>

#include "kelvo/geometry/math/dmatrix.hpp"

namespace kelvo::geometry {

class LuFactorization {
public:
  LuFactorization() = default;
  // Factorises a copy of the square matrix `a` (usually the leading d×d
  // block of a larger one). A non-square input stops with
  // "Unable to copy from a matrix with a different shape.".
  explicit LuFactorization(const MatRef& a) { factorize(a); }
  void factorize(const MatRef& a);

  std::size_t dim() const { return lu_.nrows(); }
  // False when a pivot is exactly zero.
  bool is_invertible() const;
  const DMatrix& packed() const { return lu_; }

  // Replaces b (dim rows, any number of columns) by A⁻¹·b. A zero pivot
  // stops the back substitution and returns false, leaving b partially
  // solved; the caller decides whether that matters.
  bool solve_mut(const MatView& b) const;

private:
  DMatrix lu_;
  // Row swapped with row k at elimination step k.
  std::vector<std::size_t> swaps_;
};

}  // namespace kelvo::geometry
