/*
 * Works out how wide a trouser leg is at a given height and how much room other garments must
 * leave around it. The section starts from the body's leg, applies thigh and hem width factors,
 * then widens for footwear, cut and the row's profiles. The clearance radii reuse that section at
 * a fixed list of heights and combine it with the bare leg and the boot. A separate step moves
 * single points in or out around a boot shaft, depending on whether the leg is tucked.
 */
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "vector_rules.hpp"

namespace kelvo::garments {

using detail::clamp01;
using detail::clampf;

namespace apparel {

namespace {
// The room a swinging coat is given over the trousers' widest radius at a
// height (the 7 mm every radius gets comes on top).
constexpr float TROUSER_CLEARANCE = 0.021f;
}  // namespace

TrouserLegSection trouser_leg_section(const FitBody& body, const GarmentSpec& trousers, const TrousersParams& params,
                                      float h, float side) {
  return trouser_leg_section(body, trousers, params, h, side, trousers.has_feature("straight"));
}

TrouserLegSection trouser_leg_section(const FitBody& body, const GarmentSpec& trousers, const TrousersParams& params,
                                      float h, float side, bool straight) {
  return trouser_leg_section(trousers, params, h, trouser_leg_constants(body, trousers, params, side, straight),
                             fit::body_section_at(body, h, side));
}

// Gathers what does not depend on the height, so a caller sampling many rows pays for these body
// lookups once. The tucked test repeats the one in trousers_tucked; the two must stay in step.
TrouserLegConstants trouser_leg_constants(const FitBody& body, const GarmentSpec& trousers,
                                          const TrousersParams& params, float side, bool straight) {
  const float bt = params.outfit.boot_top;
  return {.straight = straight,
          .tucked = trousers.identifier != "TRS-01" && bt > 0.0f && params.hem_width_factor < boot_threshold(bt),
          .knee = fit::body_section_at(body, 0.47f, side),
          .foot = fit::body_section_at(body, params.hem_height_m, side),
          .at_046 = fit::body_section_at(body, 0.46f, side),
          .at_045 = fit::body_section_at(body, 0.45f, side),
          .radius_x_048 = fit::body_section_at(body, 0.48f, side).radius_x,
          .row = garment_data_row(trousers.row_index)};
}

// What the row itself decides (straight legs, tucking, the profiles) comes
// in the constants; the row is kept in the signature for its callers.
TrouserLegSection trouser_leg_section(const GarmentSpec& /*trousers*/, const TrousersParams& params, float h,
                                      const TrouserLegConstants& k, const LegSection& s) {
  const bool straight = k.straight;
  const float waist = params.waist_height_m, hem = params.hem_height_m, thigh = params.thigh_width_factor,
              hemw = params.hem_width_factor;
  const float bt = params.outfit.boot_top, sc = params.outfit.shoe_collar;

  // 1-2. Leg centre and radii; a straight leg runs from the knee to the hem.
  float cx = s.centre_x, cz = s.centre_z;
  float rx = s.radius_x, rz = s.radius_z;
  if (straight && h < 0.47f) {
    // w0 is 1 at the knee and 0 at the hem, so the centre line runs straight between them instead
    // of following the calf.
    const float w0 = clamp01((h - hem) / (0.47f - hem));
    const LegSection& knee = k.knee;
    const LegSection& foot = k.foot;
    cx = knee.centre_x * w0 + foot.centre_x * (1.0f - w0);
    cz = knee.centre_z * w0 + foot.centre_z * (1.0f - w0);
    rx = std::max(rx, 0.051f);
    rz = std::max(rz, 0.061f);
  }

  // 3-4. Blends and width factor.
  const float wl = clamp01((h - hem) / std::max(0.45f - hem, 0.09f));
  const float g = clamp01((h - 0.48f) / 0.24f);
  const float big_h = clamp01((h - 0.42f) / 0.31f);
  const float h2 = big_h * big_h;
  // From 0.73 up, h2 is 1 and the factor is 1.04 whatever the cut; from 0.42 down only the
  // thigh-to-hem mix counts. At h = 0.575 with wl = 1 and thigh = 1.2, h2 is 0.25 and j is 0.26 +
  // 0.9 = 1.16.
  float j = 1.04f * h2 + (1.0f - h2) * (wl * thigh + (1.0f - wl) * hemw);

  // 5. Tucked into a boot.
  const bool tucked = k.tucked;
  // f is 1 up to the boot top and reaches 0 at 0.07 above it. A tucked leg uses it to cap the
  // width factor at 1.055, an untucked one to flare over the boot.
  const float f = (h >= 0.065f && bt > 0.0f) ? clamp01((bt + 0.07f - h) / 0.07f) : 0.0f;
  if (tucked) j = std::min(j, 1.055f) * f + j * (1.0f - f);

  // 6-8. Ease, knee, shoe collar and flare.
  const float k_ease = 0.015f * g + 0.01f - 0.003f * clamp01((1.55f - thigh) / 0.6f);
  const float knee = 0.013f * std::max(1.0f - std::abs((h - 0.42f) / 0.23f), 0.0f);
  const float c = (bt == 0.0f && h > 0.048f && sc > 0.0f) ? clamp01((sc + 0.05f - h) / 0.057f) : 0.0f;
  const float fl = tucked ? 0.0f : 0.017f * c + 0.036f * f;
  // These footwear radii act as a floor for the results below, so a narrow width factor cannot
  // pull the leg inside them.
  const float rpx = rx + fl, rpz = rz + 1.24f * fl;

  // 9. Radii.
  float ox = std::max(j * rx + knee + k_ease, rpx);
  float oz = std::max(j * rz + knee + k_ease, rpz + 0.005f * c);
  const float cy = s.height;
  // A tucked leg stops here, because the remaining steps could widen it again where it has to fit
  // into the boot.
  if (tucked) return {cx, cy, cz, ox, oz, g, j};

  // 11. Straight legs keep the knee's width down to the hem.
  if (straight && h < 0.46f && hem < 0.35f) {
    const LegSection& at = k.at_046;
    ox = std::max(ox, thigh * at.radius_x + 0.019f);
    oz = std::max(oz, thigh * at.radius_z + 0.012f);
  }
  // 12. Flared hems.
  if (h < 0.45f && hem < 0.35f && hemw > thigh + 0.12f) {
    // p grows from 0 at the 0.45 height to 1 at the hem, slowly at first. With wl = 0.5, thigh 1.2
    // and hemw 1.5, p is about 0.39 and q about 1.32.
    const float p = std::pow(1.0f - wl, 1.35f);
    const float q = hemw * p + thigh * (1.0f - p);
    const LegSection& at = k.at_045;
    ox = std::max(ox, q * at.radius_x + 0.01f);
    oz = std::max(oz, q * at.radius_z + 0.01f);
  }
  // 13. Silhouette profiles of the row.
  const GarmentDataRow& row = k.row;
  const float t = (waist - h) / std::max(waist - hem, 0.15f);
  const float a = GarmentDataRow::profile_at(row.width_profile(), t);
  const float b = GarmentDataRow::profile_at(row.depth_profile(), t);
  const float r_blend = clamp01((0.7f - h) / 0.2f);
  const float rx48 = k.radius_x_048;
  // The profile only nudges the width, by -0.012 to +0.034, and not at all from 0.7 up. Since it
  // can also narrow the leg, the footwear floor is applied once more afterwards.
  const float nx = ox + r_blend * clampf(a * (thigh * rx48 + 0.014f) - ox, -0.012f, 0.034f);
  const float nz = oz + r_blend * (0.022f * clampf(b - 1.0f, -0.3f, 0.7f));
  ox = std::max(nx, rpx + 0.004f);
  oz = std::max(nz, rpz + 0.005f);
  return {cx, cy, cz, ox, oz, g, j};
}

std::array<float, 5> leg_clearance_radii(const FitBody& body, const OutfitContext& outfit,
                                         const GarmentCatalog& catalog,
                                         const std::optional<std::array<float, 5>>& drawn_trouser_reach) {
  const GarmentSpec* row = outfit.trousers ? catalog.row(*outfit.trousers) : nullptr;
  // A missing row or one of another kind leaves trousers null, and the radii then come from the
  // bare leg and the boot alone.
  const GarmentSpec* trousers =
      row != nullptr && row->kind == static_cast<std::uint8_t>(GarmentKind::Trousers) ? row : nullptr;
  const float bt = outfit.boot_top;
  float shaft = bt > 0.0f ? bt - 0.026f : 0.0f;
  // Trousers worn over the boot hide its upper part, so the shaft counts only to just above their
  // hem, but never below 0.13. With boot_top 0.35 and a hem at 0.1, the shaft drops from 0.324 to
  // 0.13.
  if (shaft >= 0.13f && trousers != nullptr &&
      (trousers->identifier == "TRS-01" || !(trousers->trousers().hem_ease < boot_threshold(bt))))
    shaft = std::min(shaft, std::max(trousers->trousers().hem_height + 0.005f, 0.13f));
  const float boot_top = bt > 0.0f ? shaft + 0.026f : 0.0f;

  std::array<float, 5> out{};
  for (std::size_t i = 0; i < LEG_CLEARANCE_HEIGHTS.size(); ++i) {
    const float height = LEG_CLEARANCE_HEIGHTS[i];
    const LegSection s = fit::body_section_at(body, height, 1.0f);
    const float d = std::max(s.radius_x, s.radius_z);
    float e = d;
    if (trousers != nullptr && height >= trousers->trousers().hem_height) {
      const TrousersParams params = trousers_params(*trousers, outfit);
      const TrouserLegSection t = trouser_leg_section(body, *trousers, params, height, 1.0f);
      // Fades from the bare leg to the trouser width over the first 0.025 above the hem, which
      // avoids a jump between neighbouring heights.
      const float f = clamp01((height - trousers->trousers().hem_height) / 0.025f);
      e = (std::max(t.radius_x, t.radius_z) + TROUSER_CLEARANCE) * f + d * (1.0f - f);
    }
    // The drawn pair's reach needs no fade at the hem: below its hem it
    // reaches nothing.
    if (trousers != nullptr && drawn_trouser_reach && (*drawn_trouser_reach)[i] > 0.0f)
      e = std::max(e, (*drawn_trouser_reach)[i] + TROUSER_CLEARANCE);
    const float base = height <= boot_top ? d + 0.027f : d;
    out[i] = std::max(base, e) + 0.007f;
  }
  return out;
}

}  // namespace apparel

namespace fit {

fw::Vec3 clear_boot_shaft(const FitBody& body, fw::Vec3 p, float h, float side, float b, bool tucked) {
  // The same range test as in the overload it calls, made early to skip the body lookup for points
  // that will not move.
  if (b == 0.0f || h < 0.065f || h >= b + 0.06f) return p;
  return clear_boot_shaft(p, h, b, tucked, fit::body_section_at(body, h, side));
}

fw::Vec3 clear_boot_shaft(fw::Vec3 p, float h, float b, bool tucked, const LegSection& s) {
  if (b == 0.0f || h < 0.065f || h >= b + 0.06f) return p;
  const float lx = p.x - s.centre_x, lz = p.z - s.centre_z;
  const float ex = tucked ? lx / (s.radius_x + 0.008f) : lx / (s.radius_x + 0.034f);
  const float ez = tucked ? lz / (s.radius_z + 0.009f) : lz / (s.radius_z + 0.04f);
  const float o = std::sqrt(ex * ex + ez * ez);
  // A point on the leg's centre line has no direction to move in, so it stays.
  if (!(o > 0.00001f)) return p;
  // Tucked, m is at most 1 and pulls points outside the ellipse onto it; untucked, m is at least 1
  // and pushes inside points out. An untucked point at o = 0.8 gets m = 1.25.
  const float m = tucked ? std::min(1.0f / o, 1.0f) : std::max(1.0f / o, 1.0f);
  const float x = clamp01((b + 0.06f - h) / 0.052f);
  // The shift is full up to b + 0.008 and eases smoothly to zero at b + 0.06, where the range test
  // stops, so the surface has no step there.
  const float k = (m - 1.0f) * x * x * (3.0f - 2.0f * x);
  return {p.x + lx * k, p.y, p.z + lz * k};
}

}  // namespace fit

}  // namespace kelvo::garments
