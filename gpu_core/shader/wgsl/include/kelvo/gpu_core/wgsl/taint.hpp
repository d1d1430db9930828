#pragma once

// How uniform a value is, as the uniformity analysis follows it: whether it
// may differ between invocations ("non-uniform"), and, inside a function
// that is not an entry point, which of the function's parameters it is as
// uniform as: the value of parameter k, or what pointer parameter k points
// at when the call begins. A function may have 255 parameters, so the set
// has up to 511 members; the first word holds the non-uniform flag and the
// first 31 parameters, which is every function the project's shaders have,
// and only larger functions spill into the heap.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::gpu_core::wgsl {

class Taint {
public:
  Taint() = default;

  static Taint nonuniform() { return bit(0); }
  static Taint value_of(std::uint32_t param) { return bit(1 + 2 * std::size_t{param}); }
  static Taint contents_of(std::uint32_t param) { return bit(2 + 2 * std::size_t{param}); }

  bool is_nonuniform() const { return (first_ & 1u) != 0; }
  bool any() const {
    if (first_ != 0) return true;
    for (std::uint64_t w : more_) {
      if (w != 0) return true;
    }
    return false;
  }
  bool follows_value(std::uint32_t param) const { return test(1 + 2 * std::size_t{param}); }
  bool follows_contents(std::uint32_t param) const { return test(2 + 2 * std::size_t{param}); }

  // The parameters followed, without the non-uniform flag.
  Taint params_only() const {
    Taint t = *this;
    t.first_ &= ~std::uint64_t{1};
    return t;
  }
  // Only what it follows of one parameter (its value and its contents).
  Taint of_param(std::uint32_t param) const {
    Taint t;
    if (follows_value(param)) t |= value_of(param);
    if (follows_contents(param)) t |= contents_of(param);
    return t;
  }
  // The members that `other` lacks.
  Taint minus(const Taint& other) const {
    Taint t = *this;
    t.first_ &= ~other.first_;
    for (std::size_t i = 0; i < t.more_.size() && i < other.more_.size(); ++i) t.more_[i] &= ~other.more_[i];
    return t;
  }
  // Calls `f(param)` for each parameter whose value or contents it follows,
  // in increasing order, once each.
  template <class F>
  void for_each_param(F&& f) const {
    std::uint32_t last = UINT32_MAX;
    for_each_bit([&](std::size_t b) {
      if (b == 0) return;
      const auto param = static_cast<std::uint32_t>((b - 1) / 2);
      if (param != last) f(param);
      last = param;
    });
  }

  Taint& operator|=(const Taint& other) {
    first_ |= other.first_;
    if (more_.size() < other.more_.size()) more_.resize(other.more_.size(), 0);
    for (std::size_t i = 0; i < other.more_.size(); ++i) more_[i] |= other.more_[i];
    return *this;
  }
  friend Taint operator|(Taint a, const Taint& b) { return a |= b; }

  // Adds `other`; whether that added anything.
  bool grow(const Taint& other) {
    const bool adds = other.minus(*this).any();
    if (adds) *this |= other;
    return adds;
  }

  friend bool operator==(const Taint& a, const Taint& b) {
    if (a.first_ != b.first_) return false;
    const std::size_t n = a.more_.size() > b.more_.size() ? a.more_.size() : b.more_.size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t x = i < a.more_.size() ? a.more_[i] : 0;
      const std::uint64_t y = i < b.more_.size() ? b.more_[i] : 0;
      if (x != y) return false;
    }
    return true;
  }

private:
  static Taint bit(std::size_t b) {
    Taint t;
    if (b < 64) {
      t.first_ = std::uint64_t{1} << b;
    } else {
      t.more_.assign(b / 64, 0);
      t.more_[b / 64 - 1] = std::uint64_t{1} << (b % 64);
    }
    return t;
  }
  bool test(std::size_t b) const {
    if (b < 64) return ((first_ >> b) & 1u) != 0;
    const std::size_t w = b / 64 - 1;
    return w < more_.size() && ((more_[w] >> (b % 64)) & 1u) != 0;
  }
  template <class F>
  void for_each_bit(F&& f) const {
    for (std::size_t w = 0; w <= more_.size(); ++w) {
      std::uint64_t bits = w == 0 ? first_ : more_[w - 1];
      while (bits != 0) {
        const auto low = static_cast<std::size_t>(std::countr_zero(bits));
        f(w * 64 + low);
        bits &= bits - 1;
      }
    }
  }

  std::uint64_t first_ = 0;          // bit 0: non-uniform; bit 1 + 2k: value of k; bit 2 + 2k: contents of k
  std::vector<std::uint64_t> more_;  // bits 64 and up, a word each
};

}  // namespace kelvo::gpu_core::wgsl
