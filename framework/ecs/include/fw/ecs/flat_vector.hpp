#pragma once
// A growable array of trivially copyable values that moves its contents
// as one block of bytes when it grows. std::vector moves them one by one when the
// type has a default member initializer (libstdc++ copies in bulk only for
// trivial types), and the entity list and the entity metadata grow through
// every spawn storm: a million rows took ~8 instructions each per growth.

#include <algorithm>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "fw/ecs/fresh_copy.hpp"

namespace fw::detail {

template <class T>
class FlatVector {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "moved and dropped as raw bytes");

public:
  FlatVector() = default;
  FlatVector(FlatVector&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  FlatVector& operator=(FlatVector&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  FlatVector(const FlatVector&) = delete;
  FlatVector& operator=(const FlatVector&) = delete;
  ~FlatVector() { release(); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T& back() noexcept { return data_[size_ - 1]; }
  const T& back() const noexcept { return data_[size_ - 1]; }

  void push_back(const T& v) {
    if (size_ == cap_) [[unlikely]] grow_to(std::max<std::size_t>(1, 2 * cap_));
    ::new (static_cast<void*>(data_ + size_)) T(v);
    ++size_;
  }
  // As push_back when the caller made room (size() < capacity()).
  void push_back_in_room(const T& v) noexcept {
    ::new (static_cast<void*>(data_ + size_)) T(v);
    ++size_;
  }
  template <class... A>
  T& emplace_back(A&&... args) {
    if (size_ == cap_) [[unlikely]] grow_to(std::max<std::size_t>(1, 2 * cap_));
    T* p = ::new (static_cast<void*>(data_ + size_)) T(std::forward<A>(args)...);
    ++size_;
    return *p;
  }
  void pop_back() noexcept { --size_; }
  void clear() noexcept { size_ = 0; }
  // Exactly n when it grows (as std::vector::reserve).
  void reserve(std::size_t n) {
    if (n > cap_) grow_to(n);
  }
  // New elements are value-initialised (their default member initializers).
  void resize(std::size_t n) {
    if (n > cap_) grow_to(std::max(n, 2 * cap_));
    for (std::size_t i = size_; i < n; ++i) ::new (static_cast<void*>(data_ + i)) T();
    size_ = n;
  }

private:
  void grow_to(std::size_t cap) {
    T* fresh = static_cast<T*>(::operator new(cap * sizeof(T), std::align_val_t(alignof(T))));
    if (size_ > 0) copy_to_fresh(fresh, data_, size_ * sizeof(T));
    release();
    data_ = fresh;
    cap_ = cap;
  }
  void release() noexcept {
    if (data_) ::operator delete(data_, std::align_val_t(alignof(T)));
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace fw::detail
