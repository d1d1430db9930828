#pragma once
// Dynamically sized single-precision matrices and vectors (column-major),
// with strided views. Every element access and every slice is bounds
// checked: a bad index is an internal error of the caller and stops with
// "Matrix index out of bounds." or "Matrix slicing out of bounds.".

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include "fw/core/fatal.hpp"

namespace kelvo::geometry {

namespace detail {
[[noreturn]] void matrix_index_out_of_bounds();
[[noreturn]] void matrix_slicing_out_of_bounds();
[[noreturn]] void matrix_shape_mismatch();
// start + count <= len, without overflow.
constexpr bool slice_fits(std::size_t start, std::size_t count, std::size_t len) {
  return start <= len && count <= len - start;
}
}  // namespace detail

// A window on matrix storage. T is float for a mutable view, const float
// for a read-only one. Row r, column c lives at data[r*row_stride + c*col_stride].
template <class T>
class MatrixView {
public:
  MatrixView() = default;
  MatrixView(T* data, std::size_t rows, std::size_t cols, std::size_t row_stride, std::size_t col_stride)
      : data_(data), rows_(rows), cols_(cols), row_stride_(row_stride), col_stride_(col_stride) {}
  // A mutable view converts to a read-only one.
  template <class U, class = std::enable_if_t<std::is_same_v<T, const float> && std::is_same_v<U, float>>>
  MatrixView(const MatrixView<U>& o)  // NOLINT: implicit by design
      : data_(o.data()), rows_(o.nrows()), cols_(o.ncols()), row_stride_(o.row_stride()), col_stride_(o.col_stride()) {}

  std::size_t nrows() const { return rows_; }
  std::size_t ncols() const { return cols_; }
  // Element count; for a vector view, its length.
  std::size_t len() const { return rows_ * cols_; }
  std::size_t row_stride() const { return row_stride_; }
  std::size_t col_stride() const { return col_stride_; }
  T* data() const { return data_; }

  T& operator()(std::size_t r, std::size_t c) const {
    if (r >= rows_ || c >= cols_) detail::matrix_index_out_of_bounds();
    return data_[r * row_stride_ + c * col_stride_];
  }
  // Linear index: down the column for a column vector, along the row for a
  // row vector, column-major for a matrix.
  T& operator[](std::size_t i) const {
    if (i >= rows_ * cols_) detail::matrix_index_out_of_bounds();
    return data_[(i % rows_) * row_stride_ + (i / rows_) * col_stride_];
  }
  // Unchecked access for inner loops whose bounds were checked once.
  T& at_unchecked(std::size_t r, std::size_t c) const { return data_[r * row_stride_ + c * col_stride_]; }

  MatrixView view(std::size_t r0, std::size_t c0, std::size_t nr, std::size_t nc) const {
    if (!detail::slice_fits(r0, nr, rows_) || !detail::slice_fits(c0, nc, cols_)) detail::matrix_slicing_out_of_bounds();
    return MatrixView(data_ + r0 * row_stride_ + c0 * col_stride_, nr, nc, row_stride_, col_stride_);
  }
  MatrixView rows(std::size_t r0, std::size_t n) const { return view(r0, 0, n, cols_); }
  MatrixView columns(std::size_t c0, std::size_t n) const { return view(0, c0, rows_, n); }
  MatrixView row(std::size_t r) const { return view(r, 0, 1, cols_); }
  MatrixView column(std::size_t c) const { return view(0, c, rows_, 1); }
  MatrixView transpose() const { return MatrixView(data_, cols_, rows_, col_stride_, row_stride_); }

  // Copies `src` element by element; shapes must agree exactly.
  void copy_from(const MatrixView<const float>& src) const {
    if (src.nrows() != rows_ || src.ncols() != cols_) detail::matrix_shape_mismatch();
    for (std::size_t c = 0; c < cols_; ++c)
      for (std::size_t r = 0; r < rows_; ++r) at_unchecked(r, c) = src.at_unchecked(r, c);
  }
  void fill(float v) const {
    for (std::size_t c = 0; c < cols_; ++c)
      for (std::size_t r = 0; r < rows_; ++r) at_unchecked(r, c) = v;
  }
  void scale(float s) const {
    for (std::size_t c = 0; c < cols_; ++c)
      for (std::size_t r = 0; r < rows_; ++r) at_unchecked(r, c) *= s;
  }

private:
  T* data_ = nullptr;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  std::size_t row_stride_ = 1;
  std::size_t col_stride_ = 0;
};

using MatView = MatrixView<float>;
using MatRef = MatrixView<const float>;

// Owned column-major matrix, zero-filled on creation and on growth.
class DMatrix {
public:
  DMatrix() = default;
  DMatrix(std::size_t rows, std::size_t cols) : data_(rows * cols, 0.f), rows_(rows), cols_(cols) {}
  static DMatrix identity(std::size_t n) {
    DMatrix m(n, n);
    for (std::size_t i = 0; i < n; ++i) m.data_[i * n + i] = 1.f;
    return m;
  }

  std::size_t nrows() const { return rows_; }
  std::size_t ncols() const { return cols_; }
  std::size_t len() const { return data_.size(); }
  float* data() { return data_.data(); }
  const float* data() const { return data_.data(); }

  // Resizes to rows × cols and zeroes every entry; reuses the storage
  // when it is large enough, so steady-state resizing does not allocate.
  void resize_zeroed(std::size_t rows, std::size_t cols) {
    rows_ = rows;
    cols_ = cols;
    data_.assign(rows * cols, 0.f);
  }

  MatView as_view() { return MatView(data_.data(), rows_, cols_, 1, rows_); }
  MatRef as_view() const { return MatRef(data_.data(), rows_, cols_, 1, rows_); }
  operator MatView() { return as_view(); }        // NOLINT: views are the common currency
  operator MatRef() const { return as_view(); }   // NOLINT

  float& operator()(std::size_t r, std::size_t c) { return as_view()(r, c); }
  float operator()(std::size_t r, std::size_t c) const { return as_view()(r, c); }
  float& operator[](std::size_t i) { return as_view()[i]; }
  float operator[](std::size_t i) const { return as_view()[i]; }

  MatView view(std::size_t r0, std::size_t c0, std::size_t nr, std::size_t nc) { return as_view().view(r0, c0, nr, nc); }
  MatRef view(std::size_t r0, std::size_t c0, std::size_t nr, std::size_t nc) const { return as_view().view(r0, c0, nr, nc); }
  MatView rows(std::size_t r0, std::size_t n) { return as_view().rows(r0, n); }
  MatRef rows(std::size_t r0, std::size_t n) const { return as_view().rows(r0, n); }
  MatView columns(std::size_t c0, std::size_t n) { return as_view().columns(c0, n); }
  MatRef columns(std::size_t c0, std::size_t n) const { return as_view().columns(c0, n); }
  MatView row(std::size_t r) { return as_view().row(r); }
  MatRef row(std::size_t r) const { return as_view().row(r); }
  MatView column(std::size_t c) { return as_view().column(c); }
  MatRef column(std::size_t c) const { return as_view().column(c); }

  void copy_from(const MatRef& src) { as_view().copy_from(src); }
  void fill(float v) { std::fill(data_.begin(), data_.end(), v); }

protected:
  std::vector<float> data_;
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
};

// Growable column vector.
class DVector : public DMatrix {
public:
  DVector() = default;
  explicit DVector(std::size_t n) : DMatrix(n, 1) {}
  void resize_zeroed(std::size_t n) { DMatrix::resize_zeroed(n, 1); }
  // Resizes keeping the leading entries; new entries are zero.
  void resize_keep(std::size_t n) {
    data_.resize(n, 0.f);
    rows_ = n;
    cols_ = 1;
  }
};

// out = alpha·a·b + beta·out. With beta = 0 the old contents of `out` are
// ignored (even NaN). Shapes must agree.
void gemm(const MatView& out, float alpha, const MatRef& a, const MatRef& b, float beta);
// out = alpha·aᵀ·b + beta·out.
void gemm_tr(const MatView& out, float alpha, const MatRef& a, const MatRef& b, float beta);
// out = alpha·jᵀ·m·j + beta·out, with `work` (resized as needed) holding m·j.
void quadform_tr(const MatView& out, float alpha, const MatRef& j, const MatRef& m, float beta, DMatrix& work);
// out = alpha·j·m·jᵀ + beta·out.
void quadform(const MatView& out, float alpha, const MatRef& j, const MatRef& m, float beta, DMatrix& work);
// Sum of products of all entries, column by column; shapes must agree.
float dot(const MatRef& a, const MatRef& b);
// y = a·x + b·y.
void axpy(const MatView& y, float a, const MatRef& x, float b);
DMatrix mul(const MatRef& a, const MatRef& b);
DMatrix transposed(const MatRef& a);

}  // namespace kelvo::geometry
