/*
 * Dense matrix arithmetic over views, built around one triple loop: gemm does the multiplying,
 * while gemm_tr, the two quadratic forms and mul reach it through transposed views or a scratch
 * product. Shapes are compared before the loops because elements are then read and written
 * unchecked; a mismatch ends in a fatal error naming the operation that found it.
 */
#include "kelvo/geometry/math/dmatrix.hpp"

#include <string>

namespace kelvo::geometry {

namespace detail {
void matrix_index_out_of_bounds() { fw::fatal("Matrix index out of bounds."); }
void matrix_slicing_out_of_bounds() { fw::fatal("Matrix slicing out of bounds."); }
void matrix_shape_mismatch() { fw::fatal("Unable to copy from a matrix with a different shape."); }
}  // namespace detail

namespace {

[[noreturn]] void dimension_mismatch(const char* op) {
  fw::fatal_with_detail("Matrix dimensions do not agree.", op);
}

// out(r, c) = alpha·sum + beta·out(r, c), beta = 0 ignoring the old value.
inline void store(const MatView& out, std::size_t r, std::size_t c, float alpha, float sum, float beta) {
  float& o = out.at_unchecked(r, c);
  // Multiplying by a zero beta would still let a NaN or infinity in the old value through. With
  // alpha 2, sum 3, beta 0.5 and an old 4 the result is 6 + 2 = 8.
  o = beta == 0.f ? alpha * sum : alpha * sum + beta * o;
}

}  // namespace

// Each result is stored while later ones still read the inputs, so out must not overlap a or b.
// With no inner columns the sum stays 0 and out is only scaled by beta.
void gemm(const MatView& out, float alpha, const MatRef& a, const MatRef& b, float beta) {
  if (a.ncols() != b.nrows() || out.nrows() != a.nrows() || out.ncols() != b.ncols()) dimension_mismatch("gemm");
  for (std::size_t c = 0; c < b.ncols(); ++c)
    for (std::size_t r = 0; r < a.nrows(); ++r) {
      float s = 0.f;
      for (std::size_t k = 0; k < a.ncols(); ++k) s += a.at_unchecked(r, k) * b.at_unchecked(k, c);
      store(out, r, c, alpha, s, beta);
    }
}

void gemm_tr(const MatView& out, float alpha, const MatRef& a, const MatRef& b, float beta) {
  gemm(out, alpha, a.transpose(), b, beta);
}

// alpha·jᵀ·m·j + beta·out in two products. For an n×n m and an n×k j, work becomes n×k and out
// must be k×k. work is resized first, so neither j nor m may view it.
void quadform_tr(const MatView& out, float alpha, const MatRef& j, const MatRef& m, float beta, DMatrix& work) {
  if (m.nrows() != m.ncols() || m.ncols() != j.nrows() || out.nrows() != j.ncols() || out.ncols() != j.ncols())
    dimension_mismatch("quadform_tr");
  work.resize_zeroed(m.nrows(), j.ncols());
  gemm(work, 1.f, m, j, 0.f);
  gemm(out, alpha, j.transpose(), work, beta);
}

// The same form with j on the left, k×n here: work holds m·jᵀ, n×k, and out is again k×k.
void quadform(const MatView& out, float alpha, const MatRef& j, const MatRef& m, float beta, DMatrix& work) {
  if (m.nrows() != m.ncols() || m.nrows() != j.ncols() || out.nrows() != j.nrows() || out.ncols() != j.nrows())
    dimension_mismatch("quadform");
  work.resize_zeroed(m.nrows(), j.nrows());
  gemm(work, 1.f, m, j.transpose(), 0.f);
  gemm(out, alpha, j, work, beta);
}

float dot(const MatRef& a, const MatRef& b) {
  if (a.nrows() != b.nrows() || a.ncols() != b.ncols()) dimension_mismatch("dot");
  float s = 0.f;
  for (std::size_t c = 0; c < a.ncols(); ++c)
    for (std::size_t r = 0; r < a.nrows(); ++r) s += a.at_unchecked(r, c) * b.at_unchecked(r, c);
  return s;
}

void axpy(const MatView& y, float a, const MatRef& x, float b) {
  if (y.nrows() != x.nrows() || y.ncols() != x.ncols()) dimension_mismatch("axpy");
  for (std::size_t c = 0; c < x.ncols(); ++c)
    for (std::size_t r = 0; r < x.nrows(); ++r) store(y, r, c, a, x.at_unchecked(r, c), b);
}

DMatrix mul(const MatRef& a, const MatRef& b) {
  DMatrix out(a.nrows(), b.ncols());
  gemm(out, 1.f, a, b, 0.f);
  return out;
}

DMatrix transposed(const MatRef& a) {
  DMatrix out(a.ncols(), a.nrows());
  out.copy_from(a.transpose());
  return out;
}

}  // namespace kelvo::geometry
