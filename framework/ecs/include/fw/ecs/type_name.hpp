#pragma once
// Compile-time type names and dense process-wide type indices. The names are
// read from the compiler's signature string, so they are the qualified C++
// names (`game::vehicle::Car`); the indices are handed out on first use and
// are what a world uses to find a type's component or resource slot with a
// plain vector access.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "fw/core/type_path.hpp"

namespace fw::detail {

template <class T>
constexpr std::string_view raw_type_name() {
  std::string_view s = __PRETTY_FUNCTION__;
  const std::string_view key = "T = ";
  const auto start = s.find(key) + key.size();
  auto end = s.find(';', start);
  if (end == std::string_view::npos) end = s.rfind(']');
  return s.substr(start, end - start);
}

// The type path of T (fw::type_path: the qualified name unless FW_TYPE_PATH
// fixes it), kept as a string for the life of the process.
template <class T>
const std::string& type_name() {
  static const std::string name(::fw::type_path<T>());
  return name;
}

// The last path segment of a qualified name, keeping template arguments
// intact: "fw::Time<fw::Fixed>" -> "Time<fw::Fixed>".
std::string_view short_type_name(std::string_view qualified);

std::size_t next_type_index() noexcept;

// Dense index of T, unique in the process (every framework target is a static
// library, so there is exactly one counter).
template <class T>
std::size_t type_index() noexcept {
  static const std::size_t index = next_type_index();
  return index;
}

// Demangled name of a dynamic type (`typeid(x).name()`).
std::string demangle(const char* mangled);

}  // namespace fw::detail
