/*
 * Turns a raw polyline into one strand of the groom: it is measured, resampled to between 4 and 16
 * points, checked, and stored with the width, twist and shade it is drawn with. A polyline that
 * fails a check is dropped without notice, so a caller cannot count on one strand per call.
 */
#include <cmath>

#include "groom_math.hpp"
#include "kelvo/digitaltwin/hair/strand_polyline.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom {

using fw::Vec3;

namespace {

float base_width(const HaircutStyle& spec, std::uint64_t seed_index, float motion_weight) {
  switch (spec.style_family) {
    case 0: return 0.003f;
    case 1: return spec.id == "textured-crop" ? 0.0058f : 0.0105f;
    case 6: case 7: case 8: case 9: return 0.0121f;
    case 11: case 12: return 0.0071f;
    case 13: return 0.0048f;
    case 14: return 0.0047f;
    case 15: return 0.0046f;
    case 16: return spec.id == "braided-pony" && motion_weight > 0.8f ? 0.0093f : 0.0105f;
    case 18: return seed_index > 67 ? 0.0105f : 0.012f;
    default: return 0.0105f;
  }
}

}  // namespace

void Groom::push_strand(std::vector<Vec3> polyline, const HaircutStyle& spec, std::uint64_t seed_index,
                        float motion_weight) {
  if (polyline.size() < 2) return;
  std::vector<float> cumulative(polyline.size(), 0.0f);
  float total = 0.0f;
  for (std::size_t i = 1; i < polyline.size(); ++i) {
    total += (polyline[i] - polyline[i - 1]).length();
    cumulative[i] = total;
  }
  // Must come before the point count: std::clamp does not stop a NaN, and converting one to an
  // integer is undefined.
  if (!std::isfinite(total) || total < 0.003f) return;
  // A 0.2 m strand gives ceil(4.35) + 3 = 8 points; beyond about 0.55 m the count stays at 16.
  const auto count = static_cast<std::uint32_t>(std::clamp(std::ceil(total / 0.046f) + 3.0f, 4.0f, 16.0f));
  std::vector<Vec3> samples;
  samples.reserve(count);
  resample_strand(polyline, cumulative, total, count, 0, count, samples);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const float seg = (samples[i] - samples[i - 1]).length();
    // Negated range, so that a NaN length is rejected too.
    if (!(seg >= 0.001f && seg <= 0.15f)) return;
  }
  if (strands.size() >= MAX_STRANDS) return;

  const std::uint8_t kind = spec.style_family;
  // Same condition as case 16 of base_width, so the tube and its narrower width go together.
  const bool braided_tube = spec.id == "braided-pony" && motion_weight > 0.8f;
  StrandParams p;
  if (kind == 13) {
    p.tube = true, p.plies = 1;
  } else if (kind == 14) {
    p.tube = true, p.plies = spec.curl > 0.5f ? 2 : 3;
  } else if (kind == 15 || braided_tube) {
    p.tube = true, p.plies = 3;
  }
  const float twist_hash = detail::strand_hash(seed_index, 11);
  p.width = (0.78f + 0.41f * detail::strand_hash(seed_index, 59)) * base_width(spec, seed_index, motion_weight);
  p.twist = p.tube ? detail::TAU * twist_hash : (twist_hash - 0.5f) * 0.92f;
  p.motion_weight = motion_weight;
  p.shade = 0.61f + 0.38f * detail::strand_hash(seed_index, 47);
  // Both lists grow together: one index finds a strand and its parameters.
  strands.push_back(std::move(samples));
  params.push_back(p);
}

}  // namespace kelvo::digitaltwin::hair::groom
