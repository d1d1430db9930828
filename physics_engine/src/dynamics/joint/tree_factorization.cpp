#include "kelvo/physics/dynamics/joint/tree_factorization.hpp"

#include <cmath>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

void TreeFactorization::factorize(const geometry::MatRef& a, std::span<const std::uint32_t> parent) {
  const std::size_t d = a.nrows();
  if (a.ncols() != d || parent.size() != d) fw::fatal("Internal error: a tree factorisation is out of shape.");
  dim_ = d;
  dense_fallback_ = false;

  run_begin_.resize(d + 1);
  runs_.clear();
  for (std::size_t k = 0; k < d; ++k) {
    run_begin_[k] = static_cast<std::uint32_t>(runs_.size());
    if (parent[k] != NONE && parent[k] >= k)
      fw::fatal("Internal error: a degree of freedom's parent does not come before it.");
    std::uint32_t i = parent[k];
    while (i != NONE) {
      std::uint32_t lo = i;
      while (parent[lo] != NONE && parent[lo] + 1 == lo) lo = parent[lo];
      runs_.push_back({lo, i + 1});
      i = parent[lo];
    }
  }
  run_begin_[d] = static_cast<std::uint32_t>(runs_.size());

  upper_.resize_zeroed(d, d);
  upper_.copy_from(a);
  float* m = upper_.data();
  for (std::size_t k = d; k-- > 0;) {
    const float pivot = m[k + d * k];
    if (pivot == 0.f || !std::isfinite(pivot)) {
      dense_fallback_ = true;
      dense_.factorize(a);
      return;
    }
    float* col_k = m + d * k;
    for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) col_k[i] /= pivot;
    });
    for_each_ancestor_run(k, [&](std::size_t jlo, std::size_t jhi) {
      for (std::size_t j = jlo; j < jhi; ++j) {
        const float f = m[k + d * j];
        if (f == 0.f) continue;
        float* col_j = m + d * j;
        for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
          for (std::size_t i = lo; i < hi; ++i) col_j[i] -= col_k[i] * f;
        });
      }
    });
  }

  lower_t_.resize_zeroed(d, d);
  float* lt = lower_t_.data();
  for (std::size_t k = 0; k < d; ++k) {
    lt[k + d * k] = m[k + d * k];
    for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t j = lo; j < hi; ++j) lt[j + d * k] = m[k + d * j];
    });
  }
}

bool TreeFactorization::solve_mut(const geometry::MatView& b) const {
  if (dense_fallback_) return dense_.solve_mut(b);
  const std::size_t d = dim_;
  if (b.nrows() != d || b.ncols() != 1) geometry::detail::matrix_shape_mismatch();
  if (d == 0) return true;
  float* x = b.data();
  const std::size_t s = b.row_stride();
  const float* u = upper_.data();
  const float* lt = lower_t_.data();
  // U·y = b, from the last degree of freedom up: y_k only feeds its
  // ancestors.
  for (std::size_t k = d; k-- > 0;) {
    const float y = x[k * s];
    if (y == 0.f) continue;
    const float* col = u + d * k;
    for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) x[i * s] -= col[i] * y;
    });
  }
  // L·x = y, from the root down.
  for (std::size_t k = 0; k < d; ++k) {
    const float* row = lt + d * k;
    float sum = x[k * s];
    for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t j = lo; j < hi; ++j) sum -= row[j] * x[j * s];
    });
    x[k * s] = sum / row[k];
  }
  return true;
}

}  // namespace kelvo::physics
