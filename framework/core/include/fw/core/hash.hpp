#pragma once
// Hashing. FNV-1a 64 is the stable hash (type ids, asset paths): slow per byte
// but fixed forever. FixedHasher is the default hasher of framework hash maps:
// fast, with a fixed seed so that runs are reproducible (no hash map decides
// an observable order anyway, see IndexMap).

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace fw {

inline constexpr std::uint64_t FNV1A64_OFFSET = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t FNV1A64_PRIME = 0x100000001b3ull;

constexpr std::uint64_t hash_fnv1a64(std::string_view bytes, std::uint64_t seed = FNV1A64_OFFSET) {
  std::uint64_t h = seed;
  for (char c : bytes) {
    h ^= static_cast<std::uint8_t>(c);
    h *= FNV1A64_PRIME;
  }
  return h;
}

inline std::uint64_t hash_fnv1a64(const void* data, std::size_t size, std::uint64_t seed = FNV1A64_OFFSET) {
  return hash_fnv1a64(std::string_view(static_cast<const char*>(data), size), seed);
}

namespace detail {

// 64x64 -> 128 multiply folded to 64 bits; the mixing step of the fixed
// hasher (two multiplies per 16 bytes).
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
  __extension__ using U128 = unsigned __int128;
  U128 r = static_cast<U128>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline constexpr std::uint64_t FIXED_SEED = 0x243f6a8885a308d3ull;
inline constexpr std::uint64_t FIXED_K1 = 0x13198a2e03707344ull;
inline constexpr std::uint64_t FIXED_K2 = 0xa4093822299f31d0ull;

inline std::uint64_t fixed_hash_u64(std::uint64_t v) { return fold_mul(v ^ FIXED_SEED, FIXED_K1); }

inline std::uint64_t fixed_hash_bytes(const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = FIXED_SEED ^ fold_mul(n, FIXED_K2);
  while (n >= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = fold_mul(a ^ FIXED_K1, b ^ h);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n > 0) {
    std::memcpy(&a, p, n);
  }
  return fold_mul(a ^ FIXED_K1 ^ n, b ^ h ^ FIXED_K2);
}

inline std::uint64_t hash_combine(std::uint64_t seed, std::uint64_t v) { return fold_mul(seed ^ v, FIXED_K1); }

}  // namespace detail

// Transparent hasher: heterogeneous lookup of std::string keys by
// std::string_view works with it.
struct FixedHasher {
  using is_transparent = void;

  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(detail::fixed_hash_bytes(s.data(), s.size()));
  }
  std::size_t operator()(const std::string& s) const noexcept { return (*this)(std::string_view(s)); }
  std::size_t operator()(const char* s) const noexcept { return (*this)(std::string_view(s)); }

  template <class T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  std::size_t operator()(T v) const noexcept {
    return static_cast<std::size_t>(detail::fixed_hash_u64(static_cast<std::uint64_t>(v)));
  }
  template <class T>
  std::size_t operator()(T* p) const noexcept {
    return static_cast<std::size_t>(detail::fixed_hash_u64(reinterpret_cast<std::uintptr_t>(p)));
  }
  template <class A, class B>
  std::size_t operator()(const std::pair<A, B>& p) const noexcept {
    return static_cast<std::size_t>(detail::hash_combine((*this)(p.first), (*this)(p.second)));
  }
  template <class... Ts>
  std::size_t operator()(const std::tuple<Ts...>& t) const noexcept {
    std::uint64_t h = detail::FIXED_SEED;
    std::apply([&](const auto&... xs) { ((h = detail::hash_combine(h, (*this)(xs))), ...); }, t);
    return static_cast<std::size_t>(h);
  }
  // Any other type goes through its std::hash, remixed: std::hash of
  // integers is the identity, which clusters badly in open addressing.
  template <class T>
    requires(!std::is_integral_v<T> && !std::is_enum_v<T> && !std::is_pointer_v<T> &&
             !std::is_convertible_v<const T&, std::string_view> &&
             requires(const T& t) { std::hash<T>{}(t); })
  std::size_t operator()(const T& v) const noexcept {
    return static_cast<std::size_t>(detail::fixed_hash_u64(std::hash<T>{}(v)));
  }
};

}  // namespace fw
