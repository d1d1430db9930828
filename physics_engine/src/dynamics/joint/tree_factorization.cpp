#include "kelvo/physics/dynamics/joint/tree_factorization.hpp"

#include <algorithm>
#include <cmath>

#include "fw/core/fatal.hpp"

namespace kelvo::physics {

void TreeFactorization::build_tree(std::span<const std::uint32_t> parent) {
  const std::size_t d = parent.size();
  parents_.assign(parent.begin(), parent.end());
  run_begin_.resize(d + 1);
  runs_.clear();
  for (std::size_t k = 0; k < d; ++k) {
    run_begin_[k] = static_cast<std::uint32_t>(runs_.size());
    if (parent[k] != NONE && parent[k] >= k) {
      parents_.clear();
      fw::fatal("Internal error: a degree of freedom's parent does not come before it.");
    }
    std::uint32_t i = parent[k];
    while (i != NONE) {
      std::uint32_t lo = i;
      while (parent[lo] != NONE && parent[lo] + 1 == lo) lo = parent[lo];
      runs_.push_back({lo, i + 1});
      i = parent[lo];
    }
  }
  run_begin_[d] = static_cast<std::uint32_t>(runs_.size());
  span_end_.resize(d);
  for (std::size_t k = 0; k < d; ++k) span_end_[k] = static_cast<std::uint32_t>(k + 1);
  for (std::size_t k = d; k-- > 0;)
    if (parent[k] != NONE && span_end_[parent[k]] < span_end_[k]) span_end_[parent[k]] = span_end_[k];
}

void TreeFactorization::factorize(const geometry::MatRef& a, std::span<const std::uint32_t> parent) {
  const std::size_t d = a.nrows();
  if (a.ncols() != d || parent.size() != d) fw::fatal("Internal error: a tree factorisation is out of shape.");
  dim_ = d;
  dense_fallback_ = false;

  // The tree rarely changes between assemblies: its runs and spans are
  // only rebuilt when the parents differ from the last ones.
  const bool same_tree = parents_.size() == d && std::equal(parent.begin(), parent.end(), parents_.begin());
  if (!same_tree) build_tree(parent);

  upper_.resize_zeroed(d, d);
  float* m = upper_.data();
  for (std::size_t c = 0; c < d; ++c)
    for (std::size_t r = 0; r < d; ++r) m[r + d * c] = a.at_unchecked(r, c);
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

  // L by columns, zero off the pattern: column j holds L(k, j) for j's
  // descendants k, all within [j, span_end_[j]).
  lower_.resize_zeroed(d, d);
  float* l = lower_.data();
  inv_pivots_.resize(d);
  for (std::size_t k = 0; k < d; ++k) {
    l[k + d * k] = m[k + d * k];
    inv_pivots_[k] = 1.f / m[k + d * k];
    for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t j = lo; j < hi; ++j) l[k + d * j] = m[k + d * j];
    });
  }
}

bool TreeFactorization::solve_mut(const geometry::MatView& b) const {
  if (dense_fallback_) return dense_.solve_mut(b);
  const std::size_t d = dim_;
  if (b.nrows() != d || b.ncols() != 1) geometry::detail::matrix_shape_mismatch();
  if (d == 0) return true;
  // Contiguous columns (every multibody solve) get loops the compiler can
  // vectorise; a strided one takes the same steps.
  if (b.row_stride() == 1) {
    solve_strided<true>(b.data(), 1);
  } else {
    solve_strided<false>(b.data(), b.row_stride());
  }
  return true;
}

template <bool Contiguous>
void TreeFactorization::solve_strided(float* x, std::size_t stride) const {
  const std::size_t s = Contiguous ? 1 : stride;
  const std::size_t d = dim_;
  const float* u = upper_.data();
  const float* l = lower_.data();
  // U·y = b, from the last degree of freedom up: y_k only feeds its
  // ancestors (a row's entries off its link's path stay zero here).
  for (std::size_t k = d; k-- > 0;) {
    const float y = x[k * s];
    if (y == 0.f) continue;
    const float* col = u + d * k;
    for_each_ancestor_run(k, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) x[i * s] -= col[i] * y;
    });
  }
  // L·x = y, from the root down, by columns: x_j feeds its descendants,
  // which lie in [j + 1, span_end_[j]) (zeros between them). The pivots'
  // reciprocals: a division per entry would chain its latency through the
  // whole solve.
  for (std::size_t j = 0; j < d; ++j) {
    const float* col = l + d * j;
    const float xj = x[j * s] * inv_pivots_[j];
    x[j * s] = xj;
    if (xj == 0.f) continue;
    for (std::size_t i = j + 1; i < span_end_[j]; ++i) x[i * s] -= col[i] * xj;
  }
}

}  // namespace kelvo::physics
