/*
 * Turns the stored hair length, colour and sheen into finite values within fixed ranges when they
 * are read, without changing the stored fields.
 */
#include "kelvo/digitaltwin/hair/wardrobe_hair.hpp"

#include <algorithm>
#include <cmath>

namespace kelvo::digitaltwin::hair {

namespace {

// The finite test comes first: clamp alone would turn infinity into a bound, not the fallback.
float used(float v, float lo, float hi, float fallback) { return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback; }

}  // namespace

float WardrobeHair::used_length() const noexcept { return used(length, 0.65f, 1.45f, 1.0f); }

std::array<float, 3> WardrobeHair::used_color() const noexcept {
  return {used(color[0], 0.015f, 1.0f, 0.2f), used(color[1], 0.015f, 1.0f, 0.2f), used(color[2], 0.015f, 1.0f, 0.2f)};
}

float WardrobeHair::used_sheen() const noexcept { return used(sheen, 0.0f, 1.0f, 0.55f); }

}  // namespace kelvo::digitaltwin::hair
