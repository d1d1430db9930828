/*
 * Pushes one horizontal outline of an upper garment outwards where trousers are worn beneath it,
 * so that the outer layer clears the inner one. The first overload only samples the body outline
 * at height e; the second does the work. It fades the effect in near the hem and waist, estimates
 * how far the trousers reach at e, and blends the section towards that. The result is never
 * narrower than the section passed in.
 */
#include "kelvo/digitaltwin/garments/layering.hpp"

#include <algorithm>

#include "vector_rules.hpp"

namespace kelvo::garments::patterns {

using detail::clamp01;

BodyOutline clear_trouser_waist(BodyOutline section, const FitBody& body, const GarmentSpec& trousers, float e,
                                float r) {
  return clear_trouser_waist(section, body, trousers, e, r, fit::body_outline_at(body, e));
}

BodyOutline clear_trouser_waist(BodyOutline section, const FitBody& body, const GarmentSpec& trousers, float e,
                                float r, const BodyOutline& outline_at_e) {
  if (trousers.kind != static_cast<std::uint8_t>(GarmentKind::Trousers)) return section;
  const TrousersNumbers& numbers = trousers.trousers();
  const float waist = numbers.waist_height, hem = numbers.hem_height, thigh = numbers.leg_ease,
              hem_width = numbers.hem_ease;
  // These limits are where the weights below reach zero, so the outline does not jump at either
  // end.
  if (e < hem - 0.035f || e > waist + 0.055f) return section;
  const float wb = clamp01((e - hem + 0.035f) / 0.035f);
  const float wt = clamp01((waist + 0.055f - e) / 0.055f);
  const float x = wb * wt;
  // Smoothstep of the two fades. At e = waist + 0.0275, well above the hem, wt and x are 0.5 and
  // the weight is 0.5.
  const float weight = x * x * (3.0f - 2.0f * x);
  const bool cargo = trousers.has_feature("cargo");

  BodyOutline o = outline_at_e;
  float margin, back_room;
  if (e >= 0.772f) {
    margin = 0.011f + 0.025f + clamp01((0.93f - e) / 0.21f) * (thigh < 1.08f ? 0.027f : 0.042f);
    if (cargo) margin += 0.008f;
    back_room = 0.012f;
  } else {
    const LegSection leg = fit::body_section_at(body, e, 1.0f);
    const float a = clamp01((e - 0.48f) / 0.24f);
    const float b = clamp01((e - hem) / std::max(0.45f - hem, 0.09f));
    // Leg scale: 1.04 from e = 0.72 upwards, and below 0.48 a blend from hem_width at the hem to
    // thigh. The 0.09 floor keeps the divisor of b positive for hems near or above 0.45.
    const float f = 1.04f * a * a + (1.0f - a * a) * (thigh * b + hem_width * (1.0f - b));
    o.back_z = std::min(o.back_z, leg.centre_z - leg.radius_z * f);
    o.front_z = std::max(o.front_z, leg.centre_z + leg.radius_z * f);
    o.half_width = std::max(o.half_width, leg.centre_x + leg.radius_x * f);
    margin = 0.018f + 0.03f * a;
    if (cargo) margin += 0.014f;
    back_room = 0.0f;
  }
  margin -= r;
  // Each target starts from the section itself, so a small or negative margin cannot pull it
  // inwards.
  const float tx = std::max(section.half_width, o.half_width + margin);
  const float tb = std::min(section.back_z, o.back_z - margin - back_room);
  const float tf = std::max(section.front_z, o.front_z + margin);
  return {weight * tx + (1.0f - weight) * section.half_width, weight * tb + (1.0f - weight) * section.back_z,
          weight * tf + (1.0f - weight) * section.front_z};
}

}  // namespace kelvo::garments::patterns
