/*
 * Decides whether two projection matrices may count as the same lens. Matrices with equal bytes
 * match outright; otherwise, if the caller allows it, both are checked as float arrays, and
 * elements 0 and 5 are the only ones that may differ.
 */
#include "kelvo/lit_renderer/grass_history/continuous_lens.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace kelvo::lit_renderer::grass_history {

namespace {

std::array<float, 16> elements(const fw::Mat4& m) {
  std::array<float, 16> e;
  static_assert(sizeof(fw::Mat4) == sizeof(e));
  std::memcpy(e.data(), &m, sizeof(e));
  return e;
}

}  // namespace

bool matches_continuous_lens(const fw::Mat4& previous, const fw::Mat4& current, bool allow_lens_change) {
  if (std::memcmp(&previous, &current, sizeof(fw::Mat4)) == 0) return true;
  if (!allow_lens_change) return false;
  const auto p = elements(previous), c = elements(current);
  for (std::size_t k = 0; k < 16; ++k)
    if (!std::isfinite(p[k]) || !std::isfinite(c[k])) return false;
  if (!(p[0] > 0.0f && p[5] > 0.0f && c[0] > 0.0f && c[5] > 0.0f)) return false;
  for (std::size_t k : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15})
    if (p[k] != 0.0f) return false;  // either sign of zero
  if (p[11] != -1.0f || !(p[10] >= 0.0f) || !(p[14] > 0.0f)) return false;
  for (std::size_t k = 0; k < 16; ++k) {
    if (k == 0 || k == 5) continue;
    // Bits are compared because == would let 0.0 match -0.0; a previous matrix holding -0.0 needs
    // -0.0 in the current one too.
    if (std::bit_cast<std::uint32_t>(p[k]) != std::bit_cast<std::uint32_t>(c[k])) return false;
  }
  return true;
}

}  // namespace kelvo::lit_renderer::grass_history
