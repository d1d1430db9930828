#pragma once
// The groom's only source of variation: an integer hash of a strand seed and
// a small salt, so the same haircut always yields the same strands.

#include <cstdint>

namespace kelvo::digitaltwin::hair::groom {

// A number in [0, 1) from a 32-bit seed and a salt; every step is unsigned
// 32-bit arithmetic with wrap-around. The same seed with another salt gives
// an independent value. hash01(i, s) equals the single-argument form that
// hashes the pre-mixed seed i * 0x9E3779B9 + s.
constexpr float hash01(std::uint32_t seed, std::uint32_t salt) noexcept {
  std::uint32_t h = seed * 0x9E3779B9u + salt;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  // (h >> 8) ^ (h >> 23) keeps 24 bits, exact in a float.
  return static_cast<float>((h >> 8) ^ (h >> 23)) * (1.0f / 16777216.0f);
}

}  // namespace kelvo::digitaltwin::hair::groom
