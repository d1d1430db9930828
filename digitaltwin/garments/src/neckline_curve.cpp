/*
 * Maps a position u around the neck, from 0 to 1 starting at the centre front, to a point on the
 * garment's neck edge. The context is built once and passed to every call. A point is found by
 * squeezing u if the front is open, choosing height and width from the neckline word, and placing
 * it on a ring that is then kept in front of the chest.
 */
#include <cmath>

#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"
#include "surface_math.hpp"

namespace kelvo::garments::patterns {

using detail::clamp01;

// Stores a pointer to spec, so spec must outlive the context. The neck word and the shrug flag are
// looked up here once instead of for every point.
NecklineContext make_neckline_context(const FrontOpening& opening, std::string_view neck, const GarmentSpec& spec,
                                      bool double_tailored, float ease, const FitBody& body) noexcept {
  return NecklineContext{.opening = opening,
                         .neck = neck,
                         .spec = &spec,
                         .double_tailored = double_tailored,
                         .ease = ease,
                         .body = body,
                         .word = neck_word_of(neck),
                         .shrug = spec.has_feature("shrug")};
}

namespace {

// Height of the neck edge by neckline word; f is the front weight.
float neck_height(const NecklineContext& ctx, float f, float sin_a) {
  // A higher power confines the drop to the centre front. With power 8, f = 0.9 gives only about
  // 0.10 of the full 0.235. The One case uses the sine instead, so one side sits at 1.396 and the
  // other at 1.312.
  switch (ctx.word) {
    case NeckWord::V:
    case NeckWord::Wrap:
    case NeckWord::Cowl: return 1.407f - 0.142f * std::pow(f, 1.9f);
    case NeckWord::One: return 1.354f + 0.042f * sin_a;
    case NeckWord::Boat: return 1.376f - 0.041f * f;
    case NeckWord::Camp: return 1.412f - 0.152f * std::pow(f, 2.4f);
    case NeckWord::Open: return ctx.shrug ? 1.413f - 0.032f * f : 1.414f - 0.235f * std::pow(f, 8.0f);
    case NeckWord::Mock: return 1.446f - 0.027f * f;
    case NeckWord::Lapel: return ctx.double_tailored ? 1.426f - 0.054f * f : 1.414f - 0.235f * std::pow(f, 8.0f);
    case NeckWord::Square: return 1.38f - 0.093f * std::pow(f, 0.55f);
    case NeckWord::Collar: return 1.422f - 0.091f * std::pow(f, 3.0f);
    case NeckWord::Halter: return 1.435f - 0.029f * f;
    case NeckWord::Funnel: return 1.473f - 0.025f * f;
    case NeckWord::Crew:
    case NeckWord::Hood:
    case NeckWord::Other: break;
  }
  return 1.419f - 0.051f * f;
}

float neck_half_width(NeckWord word) {
  switch (word) {
    case NeckWord::One: return 0.124f;
    case NeckWord::Boat: return 0.137f;
    case NeckWord::Open:
    case NeckWord::Cowl: return 0.105f;
    case NeckWord::Square: return 0.111f;
    case NeckWord::Halter: return 0.071f;
    default: return 0.074f;
  }
}

}  // namespace

fw::Vec3 neckline_point(const NecklineContext& ctx, float u) {
  if (ctx.opening.open) {
    if (ctx.opening.double_tailored) {
      // Full shift at the front edge, none from 0.235 onwards: u = 0 moves to 0.085 and u = 1 to
      // 0.915, while the back stays put.
      const float w = clamp01(1.0f - std::min(u, 1.0f - u) / 0.235f);
      u = u < 0.5f ? u + 0.085f * w : u - 0.085f * w;
    } else {
      // Squeezes the whole range evenly to g..1 - g, for example 0.059 to 0.941, which leaves the
      // gap at the front.
      const float g = ctx.shrug ? 0.006f : 0.059f;
      u = u * (1.0f - 2.0f * g) + g;
    }
  }
  const float a = detail::TWO_PI * u;
  const float s = std::sin(a), c = std::cos(a);
  const float f = std::max(c, 0.0f);
  const float h = neck_height(ctx, f, s);
  const float d = neck_half_width(ctx.word);
  float z = c * (0.3f * ctx.ease + 0.059f) + 0.021f;
  if (f > 0.0f && h < 1.39f) {
    // A front that dips below the collarbone must stay on the chest.
    const float zf = fit::body_outline_at(ctx.body, h).front_z;
    z = std::max(z, f * (0.33f * ctx.ease + zf + 0.004f - 0.021f) + 0.021f);
  }
  // Scaled last: the curve and the chest lookup above both work in unscaled heights.
  const float y = ctx.body.is_female() ? h * FEMALE_HEIGHT_SCALE : h;
  return {(d + 0.24f * ctx.ease) * s, y, z};
}

}  // namespace kelvo::garments::patterns
