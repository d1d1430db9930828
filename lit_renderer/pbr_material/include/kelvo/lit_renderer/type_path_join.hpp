#pragma once
// Compile-time type paths of generic types: "prefix<Arg, Arg>" built from
// the arguments' own paths, so a generic component or asset has one stable
// name per instance.

#include <array>
#include <cstddef>
#include <string_view>

#include "fw/core/type_path.hpp"

namespace kelvo::lit_renderer::detail {

template <std::size_t N>
struct JoinedPath {
  std::array<char, N> chars{};
  constexpr std::string_view view() const { return {chars.data(), N}; }
};

template <class... Parts>
constexpr std::size_t joined_length(Parts... parts) {
  return (std::string_view(parts).size() + ...);
}

template <std::size_t N, class... Parts>
constexpr JoinedPath<N> join_path(Parts... parts) {
  JoinedPath<N> out;
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) out.chars[at++] = c;
  };
  (put(std::string_view(parts)), ...);
  return out;
}

}  // namespace kelvo::lit_renderer::detail
