#pragma once
// Interning: equal values share one address for the life of the process, so
// interned values (labels) compare and hash by pointer. Interning takes a
// lock and one hash lookup; compare once interned is a pointer compare.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "fw/core/hash.hpp"

namespace fw {

template <class T>
class Interned {
public:
  constexpr Interned() = default;
  constexpr explicit Interned(const T* p) : p_(p) {}

  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_; }
  const T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  friend bool operator==(Interned a, Interned b) { return a.p_ == b.p_; }
  // Pointer order: stable within a run only. Never let it decide what a user
  // can observe.
  friend bool operator<(Interned a, Interned b) { return std::less<const T*>{}(a.p_, b.p_); }

private:
  const T* p_ = nullptr;
};

template <class T, class Hash = FixedHasher>
class Interner {
public:
  Interned<T> intern(const T& value) {
    std::lock_guard lock(mutex_);
    auto it = set_.find(value);
    if (it == set_.end()) it = set_.insert(value).first;  // node-based: addresses stay put
    return Interned<T>(&*it);
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return set_.size();
  }

private:
  mutable std::mutex mutex_;
  std::unordered_set<T, Hash> set_;
};

}  // namespace fw

template <class T>
struct std::hash<fw::Interned<T>> {
  std::size_t operator()(fw::Interned<T> i) const noexcept { return std::hash<const T*>{}(i.get()); }
};
