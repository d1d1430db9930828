// The binding that finishes a plain neck opening: a narrow band laid from
// the neckline curve down onto the body and rolled up in its middle, with
// two lines of stitching at the finest tier.

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "upper_detail_pieces.hpp"
#include "vector_rules.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::normalise_or;
using garments::detail::PI;

namespace {

constexpr std::array<std::string_view, 11> BOUND_NECKS = {"v",    "one",  "crew",   "boat",   "mock",  "cowl",
                                                          "wrap", "open", "square", "funnel", "halter"};

struct BindingStyle {
  fw::Vec3 trim{};
  // Roll height of the band's middle and its width down the body.
  float roll = 0.0025f;
  float width = 0.011f;
};

BindingStyle binding_style(const DetailPass& pass) {
  const bool ringer = pass.has("ringer"), rib = pass.has("rib");
  BindingStyle style;
  style.trim = ringer || rib ? pass.accent : pass.colour * 0.87f;
  if (rib || ringer || pass.neck == "funnel" || pass.neck == "mock") {
    style.roll = 0.0035f;
    style.width = 0.019f;
  }
  return style;
}

// The neckline point and the unit direction from it down onto the body
// (zero where the body point coincides with the neckline: the band then
// collapses onto the curve instead of failing).
struct BandFoot {
  fw::Vec3 neck{};
  fw::Vec3 down{};
};

BandFoot band_foot(const DetailPass& pass, float q) {
  const fw::Vec3 n = patterns::neckline_point(pass.neckline, q);
  const fw::Vec3 t = pass.sample(q, 0.88f).position;
  return {n, normalise_or(t - n, fw::Vec3{0.0f, 0.0f, 0.0f})};
}

float band_lift(const BindingStyle& style, float h) noexcept {
  return std::sqrt(std::max(std::sin(PI * h), 0.0f)) * style.roll + 0.001f;
}

}  // namespace

bool neckline_binding_applies(const GarmentSpec& spec, std::string_view neck) noexcept {
  if (spec.has_feature("straps") || spec.has_feature("racer")) return false;
  for (const std::string_view word : BOUND_NECKS)
    if (neck == word) return true;
  return false;
}

void add_neckline_binding(DetailPass& pass) {
  const BindingStyle style = binding_style(pass);
  const std::uint32_t s = pass.detail.segments;
  const std::uint32_t bands = pass.detail.smooth ? 4 : 2;
  // Every row samples the same columns: sample each once.
  std::vector<BandFoot> feet(s + 1);
  for (std::uint32_t c = 0; c <= s; ++c) feet[c] = band_foot(pass, static_cast<float>(c) / static_cast<float>(s));
  pass.builder.add_grid_patch(s, bands, !pass.groups.open_front, GridFacing::Inward, [&](std::uint32_t r, std::uint32_t c) {
    const float h = static_cast<float>(r) / static_cast<float>(bands);
    const float q = static_cast<float>(c) / static_cast<float>(s);
    const BandFoot& f = feet[c];
    return GarmentVertex{.position = f.neck + f.down * (style.width * h) + fw::Vec3{0.0f, band_lift(style, h), 0.0f},
                         .color = style.trim,
                         .uv = {28.0f * q, 1.33f * (1.0f - h)}};
  });
  if (!pass.detail.finest) return;
  const fw::Vec3 thread = pass.colour * 0.72f;
  // Both stitch lines sample their feet at the same fractions, and every
  // foot costs a torso sample: the second line reuses the first's feet.
  std::unordered_map<std::uint32_t, BandFoot> stitch_feet;
  const auto foot_at = [&pass, &stitch_feet](float q) -> const BandFoot& {
    const auto [at, fresh] = stitch_feet.try_emplace(std::bit_cast<std::uint32_t>(q));
    if (fresh) at->second = band_foot(pass, q);
    return at->second;
  };
  for (const float h : {0.76f, 0.9f}) {
    const auto curve = [&foot_at, &style, h](float q) {
      const BandFoot& f = foot_at(q);
      return f.neck + f.down * (style.width * h) + fw::Vec3{0.0f, band_lift(style, h) + 0.0011f, 0.0f};
    };
    for (std::uint32_t k = 0; k < 52; ++k) pass.builder.add_stitch_dash(curve, k, 52, 0.0007f, thread, 1.0f, 0.0f);
  }
}

}  // namespace kelvo::garments::apparel::detail
