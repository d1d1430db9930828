#pragma once
// Union-find by size over positions 0..n−1, as the island splits and the
// substep grouping use it: the smaller component's root joins the larger,
// on equal sizes the second joins the first; finds halve paths. Storage is
// the caller's scratch, reused between calls.

#include <cstdint>
#include <vector>

namespace kelvo::physics {

struct UnionBySize {
  std::vector<std::uint32_t>& parent;
  std::vector<std::uint32_t>& size;

  void reset(std::size_t n) {
    parent.resize(n);
    size.assign(n, 1);
    for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::uint32_t>(i);
  }
  std::uint32_t find(std::uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (size[a] < size[b]) {
      parent[a] = b;
      size[b] += size[a];
    } else {
      parent[b] = a;
      size[a] += size[b];
    }
  }
};

}  // namespace kelvo::physics
