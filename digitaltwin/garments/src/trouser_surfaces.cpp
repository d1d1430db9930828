// Seat-and-hip and leg surfaces of trousers, the pleat offset and the pocket
// curves.

#include "kelvo/digitaltwin/garments/trouser_surfaces.hpp"

#include <algorithm>
#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"
#include "surface_math.hpp"

namespace kelvo::garments::patterns {

using garments::detail::clamp01;
using garments::detail::clampf;
using garments::detail::frac;
using garments::detail::PI;
using garments::detail::signed_pow;
using garments::detail::smooth;
using garments::detail::tent;
using garments::detail::TWO_PI;

TrouserWords TrouserWords::of(const GarmentSpec& spec) noexcept {
  const auto has = [&](std::string_view w) { return spec.has_feature(w); };
  TrouserWords w;
  w.forwardpleat = has("forwardpleat");
  w.pleat = has("pleat");
  w.liner = has("liner");
  w.cargo = has("cargo");
  w.pockets = has("pockets");
  w.fly = has("fly");
  w.zip = has("zip");
  w.loops = has("loops");
  w.draw = has("draw");
  w.rib = has("rib");
  w.straight = has("straight");
  w.puffer = has("puffer");
  w.pattern = PatternWords::of(spec);
  return w;
}

float trouser_pleat_offset(const PleatFrame& pf, float theta, float h) noexcept {
  if (pf.forwardpleat) {
    const float t = clamp01((h - pf.crotch) / (pf.waist - pf.crotch));
    const float w = std::max(0.0f, 1.0f - std::abs((std::abs(std::sin(theta)) - 0.43f) - 0.14f * (1.0f - t)) / 0.12f);
    return 0.01f * std::sin(PI * t) * std::max(std::cos(theta), 0.0f) * w;
  }
  if (pf.pleat) {
    const float t = clamp01((pf.waist - h) / (pf.waist - pf.crotch));
    return 0.008f * std::abs(std::sin(7.0f * theta)) * t;
  }
  return 0.0f;
}

float trouser_pleat_offset(std::string_view features, float theta, float h, float crotch, float waist) noexcept {
  const bool forward = feature_list_has(features, "forwardpleat");
  const PleatFrame pf{.forwardpleat = forward, .pleat = !forward && feature_list_has(features, "pleat"),
                      .crotch = crotch, .waist = waist};
  return trouser_pleat_offset(pf, theta, h);
}

namespace {

// The hip point before the torso clearance, from the angle's sine and cosine.
fw::Vec3 unfitted_hip_point(const TrouserHipContext& hip, float s, float c, float h, float offset,
                            const BodyOutline& o) {
  const float m = (o.back_z + o.front_z) / 2.0f;
  const float w = clamp01((0.93f - h) / 0.21f);
  const float ease = offset + 0.011f + w * (hip.leg_ease < 1.08f ? 0.027f : 0.042f);
  const float p = 0.91f - 0.15f * w;
  const float back = std::max(-c, 0.0f);
  return {signed_pow(s, p) * (o.half_width + ease), hip.body.is_female() ? h * FEMALE_HEIGHT_SCALE : h,
          m + signed_pow(c, p) * (o.front_z - m + ease) - 0.012f * back * back};
}

}  // namespace

fw::Vec3 trouser_hip_point(const TrouserHipContext& hip, float theta, float h, float offset) {
  const BodyOutline o = fit::body_outline_at(hip.body, h);
  const float s = std::sin(theta), c = std::cos(theta);
  const fw::Vec3 pt = unfitted_hip_point(hip, s, c, h, offset, o);
  // The torso clearance's turn reuses the sine and cosine; its powers are
  // only worked out inside the torso's band, where the clearance applies.
  if (!fit::in_torso_band(h)) return pt;
  return fit::clear_torso(hip.body, pt, h, fit::TorsoTurn::of_sine_cosine(s, c), hip.cling, o);
}

fw::Vec3 trouser_hip_point(const TrouserHipContext& hip, const fit::TorsoTurn& turn, float h, float offset,
                           const BodyOutline& o) {
  const fw::Vec3 pt = unfitted_hip_point(hip, turn.s, turn.c, h, offset, o);
  return fit::clear_torso(hip.body, pt, h, turn, hip.cling, o);
}

TrouserLegRow trouser_leg_row(const TrouserLegContext& leg, float v, bool bridge) {
  TrouserLegRow row;
  const float h = leg.hem * (1.0f - v) + leg.crotch * v;
  const float o = 1.0f - v;
  row.v = v;
  row.h = h;
  row.o = o;
  row.body = fit::body_section_at(leg.body, h, leg.side);
  row.section = apparel::trouser_leg_section(*leg.spec, leg.params, h, leg.constants, row.body);
  row.fold = (0.0045f - 0.002f * leg.stiffness) * clampf(row.section.width_factor, 1.0f, 1.8f);
  row.power = 1.0f - 0.26f * row.section.knee_blend;
  const float knee = tent((h - 0.43f) / 0.16f);
  row.knee = knee * knee;
  row.denim_fade_knee = 0.045f * row.knee;
  row.denim_fade_rise = 0.08f * std::sqrt(clamp01((h - 0.22f) / 0.48f));

  if (h >= 0.075f && h < 0.755f) {
    const float steps = (h - 0.075f) / 0.02f;
    const float i = std::min(garments::detail::exact_floor(steps), 33.0f);
    row.ring_clearance = true;
    row.ring = (leg.side < 0.0f ? 39 : 74) + static_cast<std::int32_t>(i);
    row.ring_fraction = steps - i;
  }
  row.leg_band = fit::leg_clearance_band(leg.body, h, leg.side);
  row.fade = clamp01((h - leg.hem) / 0.075f);
  row.blend = smooth((h - (leg.crotch - 0.16f)) / 0.16f);
  if (row.blend > 0.0f) {
    row.has_outline = true;
    row.outline = fit::body_outline_at(leg.hip.body, h);
  }
  if (bridge && row.blend > 0.0f) {
    row.has_bridge = true;
    row.bridge_back = trouser_hip_point(leg.hip, PI, h, trouser_pleat_offset(leg.pleats, PI, h));
    row.bridge_front = trouser_hip_point(leg.hip, 0.0f, h, trouser_pleat_offset(leg.pleats, 0.0f, h));
  }

  const float bt = leg.params.outfit.boot_top;
  const float q = (h >= 0.065f && bt > 0.0f) ? clamp01((bt + 0.07f - h) / 0.07f) : 0.0f;
  const float t = leg.tucked ? 1.0f : 0.72f;
  row.sway = (o * o) * clampf((row.section.width_factor - 1.0f) * 1.3f + 0.07f, 0.0f, 0.75f) * (1.0f - t * q);
  return row;
}

SurfaceSample trouser_leg_sample(const TrouserLegContext& leg, float u, float v) {
  // One sample: the bridge points are only worked out if it needs them.
  return trouser_leg_sample(leg, trouser_leg_row(leg, v, false), u);
}

SurfaceSample trouser_leg_sample(const TrouserLegContext& leg, const TrouserLegRow& row, float u) {
  TrouserLegColumn column = trouser_leg_column(leg, u);
  raise_trouser_leg_column(column, row);
  return trouser_leg_sample(leg, row, column);
}

TrouserLegColumn trouser_leg_position_column(const TrouserLegContext& leg, float u) {
  TrouserLegColumn col;
  col.u = u;
  col.a = TWO_PI * u;
  col.s = std::sin(col.a);
  col.c = std::cos(col.a);
  col.inner = std::max(-col.s * leg.side, 0.0f);
  return col;
}

TrouserLegColumn trouser_leg_column(const TrouserLegContext& leg, float u) {
  TrouserLegColumn col = trouser_leg_position_column(leg, u);
  col.shade = leg.smooth ? 0.985f + 0.017f * std::cos(3.0f * col.a) : 1.0f;
  if (col.inner > 0.0001f) col.inner_drop = std::pow(col.inner, 0.7f);
  return col;
}

void raise_trouser_leg_column(TrouserLegColumn& column, const TrouserLegRow& row) {
  if (column.raised && column.power == row.power) return;
  column.raised = true;
  column.power = row.power;
  // Below the knee blend the exponent is exactly one, and powf(x, 1) is x
  // for every float in [0, 1] (checked over all of them), so the sign
  // carried back gives s and c themselves, down to a signed zero. The two
  // powf calls are skipped for those rows.
  if (row.power == 1.0f) {
    column.sx = column.s;
    column.cz = column.c;
    return;
  }
  column.sx = signed_pow(column.s, row.power);
  column.cz = signed_pow(column.c, row.power);
}

SurfaceSample trouser_leg_sample(const TrouserLegContext& leg, const TrouserLegRow& row,
                                 const TrouserLegColumn& col) {
  const float u = col.u, a = col.a, s = col.s, c = col.c;
  const float h = row.h, v = row.v, o = row.o;
  const bool female = leg.body.is_female();
  const float hs = female ? FEMALE_HEIGHT_SCALE : 1.0f;
  const TrouserLegSection& sec = row.section;

  // Folds, and the knee crease at the finer tiers.
  float fold = row.fold * std::sin(2.0f * v + 3.0f * a) * (o * o);
  // Away from the knee the crease is a signed zero, which leaves a nonzero
  // fold as it is: its sine is skipped there.
  if (leg.smooth && (row.knee != 0.0f || fold == 0.0f)) {
    const float ac = std::abs(c);
    fold += 0.0033f * (ac * ac * ac) * std::sin(1.7f * s + 39.0f * h) * row.knee;
  }
  float baffle = 0.0f;
  if (leg.words.puffer) {
    baffle = 0.007f + 0.011f * std::abs(std::sin(7.0f * PI * v));
  } else if (leg.words.pattern.quilt) {
    baffle = 0.0035f * std::abs(std::sin((9.0f * u + 8.0f * v) * PI)) * std::abs(std::sin((9.0f * u - 8.0f * v) * PI));
  }

  fw::Vec3 pt{sec.centre_x + col.sx * (sec.radius_x + fold), h * hs,
              sec.centre_z + col.cz * (sec.radius_z + fold + baffle)};

  // Fit over the body's leg, fading the leg clearance out towards the hem,
  // then over or into a boot shaft. The ring pull towards the body's own leg
  // section has gain 1 on both legs: the two legs' rings mirror each other,
  // and a gain of the leg's side (-1 on the first leg) would push the first
  // leg away from its section, leaving the legs up to 4.6 cm apart at the hem.
  if (row.ring_clearance) {
    pt = fit::clear_ring(row.leg_band, pt, row.body.centre_x + row.body.radius_x * s,
                         row.body.centre_z + row.body.radius_z * c, TROUSER_RING_GAIN, 0.025f);
  }
  const fw::Vec3 cleared = fit::clear_leg(pt, row.body, row.leg_band);
  pt = cleared * row.fade + pt * (1.0f - row.fade);
  pt = fit::clear_boot_shaft(pt, h, leg.params.outfit.boot_top, leg.tucked, row.body);
  pt.x = leg.side * std::max(pt.x * leg.side, 0.002f);

  // Near the crotch the leg blends into the seat: a bridge at the centre
  // line on the inner side, the hip point on the outer side. Below the
  // blend the target has no weight and is not computed.
  const float b = row.blend;
  if (b > 0.0f) {
    const float k = col.inner;
    fw::Vec3 target;
    if (k > 0.0001f) {
      float front_z = row.bridge_front.z, back_z = row.bridge_back.z;
      if (!row.has_bridge) {
        back_z = trouser_hip_point(leg.hip, PI, h, trouser_pleat_offset(leg.pleats, PI, h)).z;
        front_z = trouser_hip_point(leg.hip, 0.0f, h, trouser_pleat_offset(leg.pleats, 0.0f, h)).z;
      }
      target = {0.0f, (h - 0.046f * col.inner_drop) * hs, (0.5f + 0.5f * c) * front_z + (0.5f - 0.5f * c) * back_z};
    } else {
      const float offset = trouser_pleat_offset(leg.pleats, a, h);
      target = col.has_turn ? trouser_hip_point(leg.hip, col.turn, h, offset, row.outline)
                            : trouser_hip_point(leg.hip, a, h, offset);
    }
    pt = pt * (1.0f - b) + target * b;
  }

  // Colour: rib cuffs and stripes in the accent, otherwise the shaded
  // colour (denim fades at the front of the thighs and knees).
  const GarmentSpec& spec = *leg.spec;
  const bool rib = leg.words.rib && v < 0.145f;
  const bool stripe = leg.words.pattern.stripe;
  bool accent;
  if (spec.fabric == 4 && stripe) {
    accent = rib || frac(16.0f * u) < 0.075f;
  } else {
    const float m = leg.side > 0.0f ? 0.25f : 0.75f;
    accent = (stripe && std::abs(u - m) < 0.061f) || rib;
  }
  fw::Vec3 colour = spec.accent;
  if (!accent) {
    const float shade = col.shade;
    float d = 0.0f;
    if (leg.denim) {
      const float front = std::max(c, 0.0f);
      d = row.denim_fade_knee * (front * front) + row.denim_fade_rise * ((front * front) * (front * front));
    }
    const fw::Vec3 base = spec.color;
    colour = (base * (1.0f - d) + (base * 0.56f + fw::Vec3{0.2244f, 0.2244f, 0.2244f}) * d) * shade;
  }
  return {.position = pt, .color = colour, .sway = row.sway, .alpha = 1.0f, .sway_aux = 0.0f};
}

TurnAndHeight front_pocket_curve(float p, float sigma, bool denim) noexcept {
  if (denim) return {frac(sigma * (0.116f * p + 0.068f)), 0.77f - 0.25f * std::sin(PI * p) - 0.05f * p};
  return {frac(sigma * (0.135f * p + 0.068f)), 0.8f - 0.47f * p};
}

TurnAndHeight back_pocket_map(float u, float v, float sigma) noexcept {
  const float cb = 0.5f + 0.093f * sigma;
  return {cb + (u - 0.5f) * 0.143f * (0.7f + 0.3f * v),
          0.29f + 0.38f * v - 0.06f * (1.0f - v) * (1.0f - std::abs(2.0f * u - 1.0f))};
}

}  // namespace kelvo::garments::patterns
