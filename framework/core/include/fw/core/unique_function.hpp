/*
 * Pairs a raw byte buffer with a pointer to a static table of functions that know the stored type.
 * The templated constructor fills the buffer and picks the table; calls, moves and destruction
 * then go through that table without naming the type. A null table pointer means empty, and the
 * buffer must not be read in that state.
 */
#pragma once
// A move-only type-erased callable (C++23 std::move_only_function is missing
// from GCC 12 in C++20 mode). Callables up to three pointers in size that move
// without throwing live inline; larger ones cost one heap allocation.
// Calling an empty function is fatal.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "fw/core/fatal.hpp"

namespace fw {

template <class Sig>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
  static constexpr std::size_t INLINE_SIZE = 3 * sizeof(void*);

  // The no-throw condition matters because relocate is noexcept: a throwing move there would end
  // the program. With 8-byte pointers the limit is 24 bytes, so a lambda capturing three pointers
  // fits, while one capturing four (32 bytes) goes to the heap.
  template <class F>
  static constexpr bool stored_inline = sizeof(F) <= INLINE_SIZE && alignof(F) <= alignof(std::max_align_t) &&
                                        std::is_nothrow_move_constructible_v<F>;

  struct Ops {
    R (*call)(void* self, Args&&... args);
    // Moves the callable from `from` into `to` and destroys the source.
    void (*relocate)(void* to, void* from) noexcept;
    void (*destroy)(void* self) noexcept;
  };

  template <class F>
  static const Ops* ops_for() {
    if constexpr (stored_inline<F>) {
      static constexpr Ops ops{
          [](void* self, Args&&... args) -> R {
            return std::invoke(*static_cast<F*>(self), std::forward<Args>(args)...);
          },
          [](void* to, void* from) noexcept {
            ::new (to) F(std::move(*static_cast<F*>(from)));
            static_cast<F*>(from)->~F();
          },
          [](void* self) noexcept { static_cast<F*>(self)->~F(); }};
      return &ops;
    } else {
      // Here the buffer holds only an F*, so a move hands over the pointer and the callable keeps
      // its address.
      static constexpr Ops ops{
          [](void* self, Args&&... args) -> R {
            return std::invoke(**static_cast<F**>(self), std::forward<Args>(args)...);
          },
          [](void* to, void* from) noexcept {
            *static_cast<F**>(to) = *static_cast<F**>(from);
            *static_cast<F**>(from) = nullptr;
          },
          [](void* self) noexcept { delete *static_cast<F**>(self); }};
      return &ops;
    }
  }

public:
  UniqueFunction() noexcept = default;
  UniqueFunction(std::nullptr_t) noexcept {}

  template <class F, class D = std::decay_t<F>>
    requires(!std::is_same_v<D, UniqueFunction> && std::is_invocable_r_v<R, D&, Args...>)
  UniqueFunction(F&& f) {
    // A null function or member pointer leaves the wrapper empty, so operator bool reports false
    // and a call reaches the fatal check.
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D>) {
      if (f == nullptr) return;
    }
    if constexpr (stored_inline<D>) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
    } else {
      *reinterpret_cast<D**>(storage_) = new D(std::forward<F>(f));
    }
    ops_ = ops_for<D>();
  }

  UniqueFunction(UniqueFunction&& other) noexcept : ops_(other.ops_) {
    if (ops_) {
      ops_->relocate(storage_, other.storage_);
      // relocate has already destroyed the source callable; clearing its table stops other's
      // destructor from destroying it again.
      other.ops_ = nullptr;
    }
  }

  UniqueFunction& operator=(UniqueFunction&& other) noexcept {
    if (this != &other) {
      // relocate builds over raw storage, so the old callable must be destroyed first. Without the
      // self check, this would destroy the very callable being moved.
      reset();
      ops_ = other.ops_;
      if (ops_) {
        ops_->relocate(storage_, other.storage_);
        other.ops_ = nullptr;
      }
    }
    return *this;
  }

  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;

  ~UniqueFunction() { reset(); }

  void reset() noexcept {
    if (ops_) {
      ops_->destroy(storage_);
      ops_ = nullptr;
    }
  }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  R operator()(Args... args) {
    if (ops_ == nullptr) fatal("called an empty UniqueFunction");
    // The callable is invoked as an lvalue, so it stays stored and can be called again, keeping
    // any state it changed.
    return ops_->call(storage_, std::forward<Args>(args)...);
  }

private:
  alignas(std::max_align_t) unsigned char storage_[INLINE_SIZE];
  const Ops* ops_ = nullptr;
};

}  // namespace fw
