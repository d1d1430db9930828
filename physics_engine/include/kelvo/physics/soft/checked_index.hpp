#pragma once
// Bounds-checked element access for the soft-body code (shared by its
// sources and header templates). Indices come from
// meshes, cells and maps that the builders keep consistent; one out of
// range is a broken invariant and stops with "index out of bounds" rather
// than reading another record's memory.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "fw/core/fatal.hpp"

namespace kelvo::physics::soft_detail {

[[noreturn]] inline void index_out_of_bounds(std::size_t index, std::size_t len) {
  fw::fatal_with_detail("index out of bounds",
                        "the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

template <class T>
const T& at(std::span<const T> s, std::size_t i) {
  if (i >= s.size()) index_out_of_bounds(i, s.size());
  return s[i];
}
template <class T>
T& at(std::span<T> s, std::size_t i) {
  if (i >= s.size()) index_out_of_bounds(i, s.size());
  return s[i];
}
template <class T, class A>
const T& at(const std::vector<T, A>& v, std::size_t i) {
  if (i >= v.size()) index_out_of_bounds(i, v.size());
  return v[i];
}
template <class T, class A>
T& at(std::vector<T, A>& v, std::size_t i) {
  if (i >= v.size()) index_out_of_bounds(i, v.size());
  return v[i];
}

}  // namespace kelvo::physics::soft_detail
