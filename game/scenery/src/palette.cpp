/*
 * Converts a colour from sRGB to linear light, one component at a time; zero, negative and NaN
 * components pass through unchanged.
 */
#include "kelvo/game/scenery/palette.hpp"

#include <cmath>

namespace kelvo::game::scenery {
namespace {

float channel(float c) {
  if (!(c > 0.0f)) return c;
  if (c <= 0.04045f) return c / 12.92f;
  return std::pow((c + 0.055f) / 1.055f, 2.4f);
}

}  // namespace

fw::Vec3 palette_to_linear(fw::Vec3 srgb) { return {channel(srgb.x), channel(srgb.y), channel(srgb.z)}; }

}  // namespace kelvo::game::scenery
