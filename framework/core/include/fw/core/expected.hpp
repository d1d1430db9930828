/*
 * Code that can fail returns either a plain value or an Unexpected wrapper, and both convert
 * implicitly into Expected, which records the side taken. The caller tests has_value() or the bool
 * conversion first, then reads value() or error(). Those accessors repeat the test and call
 * fatal() on a mismatch, while value_or() needs no test beforehand. A specialization for void
 * keeps just the error.
 */
#pragma once
// A small look-alike of C++23 std::expected (GCC 12 in C++20 mode has none):
// the result of a call that can fail in a way the caller is expected to
// handle. Reading the wrong side is a programmer error and stops fatally.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "fw/core/fatal.hpp"

namespace fw {

template <class E>
class Unexpected {
public:
  constexpr explicit Unexpected(E error) : error_(std::move(error)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Decay lets the error be stored by value: unexpected("bad") deduces const char(&)[4] and yields
// Unexpected<const char*>.
template <class E>
constexpr Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
  using value_type = T;
  using error_type = E;

  template <class U = T, std::enable_if_t<std::is_default_constructible_v<U>, int> = 0>
  constexpr Expected() : state_(std::in_place_index<0>) {}
  // Without the two is_same exclusions this would capture copies of a non-const Expected. With T =
  // bool, an Expected holding an error would convert through operator bool and be stored as the
  // value false.
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Expected> &&
                                 !std::is_same_v<std::decay_t<U>, Unexpected<E>>,
                             int> = 0>
  constexpr Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // G may differ from E, so an Unexpected<const char*> can build an Expected whose error is
  // std::string.
  template <class G>
  constexpr Expected(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  constexpr bool has_value() const noexcept { return state_.index() == 0; }
  // Tests success, not the content: an Expected<bool, E> holding false still converts to true.
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { check_value(); return std::get<0>(state_); }
  constexpr const T& value() const& { check_value(); return std::get<0>(state_); }
  // The result refers into this object, so it must not outlive a temporary Expected.
  constexpr T&& value() && { check_value(); return std::get<0>(std::move(state_)); }
  constexpr T& operator*() & { return value(); }
  constexpr const T& operator*() const& { return value(); }
  constexpr T&& operator*() && { return std::move(*this).value(); }
  constexpr T* operator->() { return &value(); }
  constexpr const T* operator->() const { return &value(); }

  constexpr E& error() & { check_error(); return std::get<1>(state_); }
  constexpr const E& error() const& { check_error(); return std::get<1>(state_); }
  constexpr E&& error() && { check_error(); return std::get<1>(std::move(state_)); }

  template <class U>
  constexpr T value_or(U&& fallback) const& {
    // Tests the state directly, so an error gives the fallback instead of a fatal stop. The held
    // value is copied, even from a temporary.
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  friend constexpr bool operator==(const Expected& a, const Expected& b) { return a.state_ == b.state_; }

private:
  constexpr void check_value() const {
    if (!has_value()) fatal("Expected holds an error, not a value");
  }
  constexpr void check_error() const {
    if (has_value()) fatal("Expected holds a value, not an error");
  }
  // Index 0 is the value and index 1 the error. Access goes by index, so T and E may be the same
  // type.
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
  using value_type = void;
  using error_type = E;

  constexpr Expected() = default;
  template <class G>
  constexpr Expected(Unexpected<G> error) : error_(std::in_place, std::move(error).error()) {}

  // The sense is inverted here: an empty optional means success, so a default-constructed object
  // is a success.
  constexpr bool has_value() const noexcept { return !error_.has_value(); }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  constexpr void value() const {
    if (error_) fatal("Expected holds an error, not a value");
  }
  constexpr const E& error() const& {
    if (!error_) fatal("Expected holds a value, not an error");
    return *error_;
  }
  constexpr E& error() & {
    if (!error_) fatal("Expected holds a value, not an error");
    return *error_;
  }
  constexpr E&& error() && {
    if (!error_) fatal("Expected holds a value, not an error");
    return std::move(*error_);
  }

  // Two successes compare equal, since both optionals are empty; a success never equals an error.
  friend constexpr bool operator==(const Expected& a, const Expected& b) { return a.error_ == b.error_; }

private:
  // Optional so that error types need no default constructor.
  std::optional<E> error_;
};

}  // namespace fw
