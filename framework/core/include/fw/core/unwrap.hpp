#pragma once
// Helpers that turn an unexpected outcome into the fatal stop, with the
// error's debug form as the detail so the message names what went wrong.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "fw/core/expected.hpp"
#include "fw/core/fatal.hpp"
#include "fw/core/text.hpp"

namespace fw {

inline constexpr std::string_view UNWRAP_FAILED = "called `Result::unwrap()` on an `Err` value";
inline constexpr std::string_view UNWRAP_NONE = "called `Option::unwrap()` on a `None` value";

template <class T, class E>
T unwrap(Expected<T, E>&& e, std::source_location loc = std::source_location::current()) {
  if (!e.has_value()) fatal_with_detail(std::string(UNWRAP_FAILED), debug(e.error()), loc);
  if constexpr (!std::is_void_v<T>) return std::move(e).value();
}

template <class T, class E>
  requires(!std::is_void_v<T>)
T& unwrap(Expected<T, E>& e, std::source_location loc = std::source_location::current()) {
  if (!e.has_value()) fatal_with_detail(std::string(UNWRAP_FAILED), debug(e.error()), loc);
  return e.value();
}

template <class T, class E>
  requires(!std::is_void_v<T>)
const T& unwrap(const Expected<T, E>& e, std::source_location loc = std::source_location::current()) {
  if (!e.has_value()) fatal_with_detail(std::string(UNWRAP_FAILED), debug(e.error()), loc);
  return e.value();
}

template <class T>
T unwrap(std::optional<T>&& o, std::source_location loc = std::source_location::current()) {
  if (!o) fatal(std::string(UNWRAP_NONE), loc);
  return std::move(*o);
}

template <class T>
T& unwrap(std::optional<T>& o, std::source_location loc = std::source_location::current()) {
  if (!o) fatal(std::string(UNWRAP_NONE), loc);
  return *o;
}

// Fatal with `text` when the option is empty.
template <class T>
T expect(std::optional<T>&& o, std::string_view text, std::source_location loc = std::source_location::current()) {
  if (!o) fatal(std::string(text), loc);
  return std::move(*o);
}

template <class T>
T& expect(std::optional<T>& o, std::string_view text, std::source_location loc = std::source_location::current()) {
  if (!o) fatal(std::string(text), loc);
  return *o;
}

// Fatal with `text` when the pointer is null (get_resource and friends).
template <class T>
T& expect(T* p, std::string_view text, std::source_location loc = std::source_location::current()) {
  if (p == nullptr) fatal(std::string(text), loc);
  return *p;
}

// Fatal with `text` and the error's debug form as detail.
template <class T, class E>
T expect(Expected<T, E>&& e, std::string_view text, std::source_location loc = std::source_location::current()) {
  if (!e.has_value()) fatal_with_detail(std::string(text), debug(e.error()), loc);
  if constexpr (!std::is_void_v<T>) return std::move(e).value();
}

// Fatal with `text` and detail "left: {a}, right: {b}" (debug forms) unless
// a == b.
template <class A, class B>
void assert_eq(const A& a, const B& b, std::string_view text = "assertion `left == right` failed",
               std::source_location loc = std::source_location::current()) {
  if (!(a == b)) fatal_with_detail(std::string(text), "left: " + debug(a) + ", right: " + debug(b), loc);
}

}  // namespace fw
