// The torso of a top or coat: front opening, top line, height mapping,
// cross-section with its detail terms, shoulder band and finish.

#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/layering.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"
#include "surface_math.hpp"

namespace kelvo::garments::patterns {

using detail::clamp01;
using detail::PI;
using detail::signed_pow;
using detail::smooth;
using detail::tent;
using detail::TWO_PI;

namespace {

// Whole powers by multiplication: pow's general path per vertex is the
// single largest cost of the torso.
inline float pow3(float x) { return x * x * x; }
inline float pow4(float x) { const float x2 = x * x; return x2 * x2; }
inline float pow5(float x) { return pow4(x) * x; }
inline float pow6(float x) { const float x3 = pow3(x); return x3 * x3; }
inline float pow7(float x) { return pow6(x) * x; }
inline float pow10(float x) { const float x5 = pow5(x); return x5 * x5; }

// Step 1: the turn fraction at which the sample really sits. Open fronts
// squeeze the turn away from the centre front; double-breasted coats let the
// two fronts overlap near the hem and open to the lapel gap above.
float opened_turn(const TorsoSampleContext& ctx, float u, float v) {
  // A closed front returns u unchanged. An open front may return a turn below 0 or above 1, which
  // is harmless to the sines and cosines taken from it.
  float up = u;
  if (ctx.opening.open) {
    if (ctx.opening.double_tailored) {
      // w is 1 at either front edge (u = 0 or 1) and 0 from 0.235 of a turn away, so the back
      // stays put.
      const float w = clamp01(1.0f - std::min(u, 1.0f - u) / 0.235f);
      const float k = clamp01((v - 0.63f) / 0.37f);
      // At the hem (k = 0) u = 0 moves to -0.052 and u = 1 to 1.031, so the fronts cross by 0.083
      // of a turn. At the top (k = 1) they sit at 0.085 and 0.915, which leaves the lapel gap. The
      // two unequal hem shifts put the crossing off centre.
      up = u < 0.5f ? u + w * (0.085f * k - 0.052f * (1.0f - k)) : u - w * (0.085f * k - 0.031f * (1.0f - k));
    } else {
      const float g = ctx.words.shrug
                          ? 0.006f + 0.192f * std::pow(1.0f - v, 1.55f)
                          : 0.022f * pow6(v) + 0.04f * (1.0f - v) * (1.0f - v) + 0.037f;
      // Maps 0..1 linearly onto g..1-g, so u = 0.5 stays at the centre back. With g = 0.05 the
      // edges land at 0.05 and 0.95.
      up = u * (1.0f - 2.0f * g) + g;
    }
  }
  return up;
}

// The raises add up when several words are set. lower_body weights the sum by q, so it is full at
// the hem and gone at the top line. The last term peaks four times a turn, midway between front,
// sides and back.
float hem_raises(const TorsoSampleContext& ctx, const TorsoTurn& an) {
  float r = 0.0f;
  if (ctx.words.shirttail) r += 0.045f * pow3(std::abs(an.s));
  if (ctx.words.shrug) r += 0.051f * std::max(an.c, 0.0f);
  if (ctx.words.points) r += 0.034f * std::abs(std::sin(2.0f * an.a));
  return r;
}

// Step 3: height of the shoulder line at this angle.
float top_line(const TorsoSampleContext& ctx, const TorsoTurn& an) {
  const float as = std::abs(an.s);
  float t;
  if (ctx.racer) {
    // w and this local v are the back-facing and front-facing parts of the cosine; v is not the
    // row coordinate here. m then mixes a back height, which climbs to 1.375 at the centre back,
    // with a separate front height.
    const float w = std::max(-an.c, 0.0f), v = std::max(an.c, 0.0f);
    const float m = smooth((w + 0.1f - v) / 0.35f);
    t = m * (1.267f + 0.108f * pow6(w)) +
        (1.0f - m) * (1.278f + 0.025f * tent((as - 0.61f) / 0.53f) - 0.026f * pow7(v));
  } else if (ctx.straps_or_racer) {
    t = 1.275f - 0.074f * pow4(an.s);
    if (ctx.word == NeckWord::Cowl) t -= 0.035f * std::max(an.c, 0.0f);
  } else if (ctx.sleeveless_no_cape) {
    t = 1.352f - std::pow(as, 5.5f) * (ctx.words.muscle ? 0.165f : 0.102f);
  } else {
    t = 1.389f + 0.011f * as;
    if (ctx.is_coat) t += 0.01f;
  }
  // Comes after the branches so that it lowers whichever line was chosen. The tenth power keeps
  // the drop narrow: 0.134 at the centre front, but only about 0.032 at 30 degrees to either side.
  if (ctx.word == NeckWord::Lapel) t -= 0.134f * pow10(std::max(an.c, 0.0f));
  return t;
}

// The open front lies closer above the chest.
float ease_at(const TorsoSampleContext& ctx, float h) {
  const OpenCoatEase& o = ctx.open_coat_ease;
  // Both the lower body and the shoulder band take their ease from here at the same height, so
  // they agree where they meet at v = 0.8.
  if (o.coat_open && !ctx.words.cape && !ctx.words.puffer)
    return o.ease * (1.0f - 0.38f * smooth((h - 1.15f) / 0.24f));
  return o.ease;
}

float quilt_wave(float u, float v) {
  return 0.0035f * std::abs(std::sin((9.0f * u + 8.0f * v) * PI)) * std::abs(std::sin((9.0f * u - 8.0f * v) * PI));
}

// Radial offset R: folds, ripples, baffles and quilting.
float radial_offset(const TorsoSampleContext& ctx, const TorsoTurn& an, float u, float v, float t, float e) {
  // t is 0 at the hem and 1 at the top line, so terms weighted by q die out upwards. Every
  // multiple of the angle a below is a whole number, which lets a ripple meet itself when a closed
  // front comes full circle; a fractional one would leave a step at the centre front.
  const float q = 1.0f - t;
  const float s = an.s, a = an.a, st = ctx.stiffness;
  float r = 0.0f;
  if (!ctx.is_coat && !ctx.sleeveless_no_cape) {
    const float band = tent((e - 1.04f) / 0.17f);
    const float fold = std::max(std::cos(0.6f * s - 9.0f * t + 3.0f * a), 0.0f);
    r += ((1.0f - st) * 0.006f + 0.003f) * s * s * band * band * fold * fold;
  }
  r += q * q * (0.008f * (ctx.ease_factor - 1.0f) + 0.003f + 0.004f * (1.0f - st)) *
       (0.3f * std::sin(7.0f * a - t) + std::cos(1.8f * t + 4.0f * a));
  if (ctx.detail.smooth) {
    if (ctx.coat_open)
      r += (0.004f * (1.0f - st) + 0.004f) * (0.65f * std::sin(PI * t) + 0.35f) * std::pow(q, 1.35f) *
           std::cos(std::sin(2.5f * t) + 10.0f * a + 0.35f * s);
    const std::uint8_t fabric = ctx.spec->fabric;
    if (fabric == 3 || fabric == 8) r += 0.0025f * std::sin(PI * t) * pow4(s) * std::sin(2.0f * a + 18.0f * t);
  }
  if (ctx.words.peplum) r += 0.062f * pow4(q);
  r += ease_at(ctx, e);
  if (ctx.words.puffer)
    r += 0.007f + 0.011f * std::abs(std::sin(7.0f * PI * v));
  else if (ctx.words.quilt)
    r += quilt_wave(u, v);
  // Takes back part of the ease around a height of 1.03, at most 0.014, and never cuts into the
  // first 0.012 of it. An ease of 0.02 loses up to 0.008, one of 0.03 up to 0.014.
  if (ctx.double_tailored_coat && !ctx.is_coat)
    r -= std::min(std::max(ctx.ease - 0.012f, 0.0f), 0.014f) * tent((e - 1.03f) / 0.24f);
  return r;
}

// Pushes (x, z) outside the superellipse of exponent n around a section
// widened by margin g; points already outside stay.
void push_outside(float& x, float& z, float half_width, float m, float front, float g, float n) {
  const float bx = std::abs(x / (half_width + g)), bz = std::abs((z - m) / (front - m + g));
  // Either ratio at 1 or more puts the point outside (r >= 1): nothing moves.
  if (bx >= 1.0f || bz >= 1.0f) return;
  // r is the point's distance from the centre as a share of the outline in its direction, so
  // dividing by r lands it exactly on the outline. With n = 2, bx = 0.3 and bz = 0.4, r is 0.5 and
  // both offsets double. Points closer than 0.001 are left alone, since they have no usable
  // direction.
  const float r = std::pow(std::pow(bx, n) + std::pow(bz, n), 1.0f / n);
  if (r >= 0.001f && r < 1.0f) {
    x = x / r;
    z = m + (z - m) / r;
  }
}

fw::Vec3 lower_body(const TorsoSampleContext& ctx, const TorsoTurn& an, float u, float v, float top, float& e_out,
                    float& sway) {
  // torso_sample only sends rows with v up to 0.8 here, so q never goes negative. The fractional
  // powers of q further down would give NaN if it did.
  const float t = v / 0.8f, q = 1.0f - t;
  const bool female = ctx.body.is_female();
  float e = top * t + (ctx.hem_height + hem_raises(ctx, an)) * q;
  if (ctx.words.drape) e += 0.027f * an.s * q;
  e_out = e;

  // plain stays the untouched body outline while the three working measures are changed. The later
  // clearance steps need the body itself, not the widened garment.
  const BodyOutline plain = fit::body_outline_at(ctx.body, e);
  float x_half = plain.half_width, back = plain.back_z, front = plain.front_z;
  if (ctx.words.boxy && e < 1.24f) x_half = std::max(x_half, 0.172f - 0.012f * t);
  if (ctx.words.tailored) x_half -= 0.019f * tent((e - 0.98f) / 0.22f);
  if (ctx.hem_height < 0.8f && (e < 0.83f || !ctx.double_tailored)) {
    x_half = std::max(x_half, female ? 0.18225f : 0.1845f);
    if (e < 0.78f) front = std::max(front, 0.111f);
  }
  if (ctx.coat_open) {
    const float r = q * q * (0.028f * (ctx.ease_factor - 1.0f) + 0.012f);
    const float f_target = 0.5f * r + (female ? 0.109857142f : 0.130714267f);
    const float x_target = r + (female ? 0.176428556f : 0.174428552f);
    const float b_target = (female ? -0.116142854f : -0.108999997f) - r;
    const float h0 = ctx.double_tailored ? 1.015f : 1.16f, d0 = ctx.double_tailored ? 0.19f : 0.34f;
    // Brings in the minimum outline gradually as the coat descends: for a single-breasted one k is
    // 0 at 1.16, 0.5 at 0.99 and 1 from 0.82 down. The max and min calls only ever move the
    // outline outwards; back is the smaller z, hence min.
    const float k = clamp01((h0 - e) / d0);
    front = k * std::max(front, f_target) + (1.0f - k) * front;
    x_half = k * std::max(x_half, x_target) + (1.0f - k) * x_half;
    back = k * std::min(back, b_target) + (1.0f - k) * back;
  }
  if (ctx.cape) {
    x_half = std::max(x_half, 0.185f + 0.184f * std::pow(q, 1.05f));
    front += 0.061f * q;
  }

  // The offset is worked out before the trouser and silhouette steps because both have to allow
  // for it. It is added to the outline only when the point is formed.
  const float r = radial_offset(ctx, an, u, v, t, e);
  if (ctx.trousers != nullptr) {
    const BodyOutline cleared = clear_trouser_waist({x_half, back, front}, ctx.body, *ctx.trousers, e, r, plain);
    x_half = cleared.half_width;
    back = cleared.back_z;
    front = cleared.front_z;
  }
  {
    // The row's own silhouette from its data row, faded out above 1.34 m.
    const GarmentDataRow row = garment_data_row(ctx.spec->row_index);
    const float along = (1.42f - e) / std::max(1.42f - ctx.hem_height, 0.12f);
    const float wb = GarmentDataRow::profile_at(row.width_profile(), along);
    const float db = GarmentDataRow::profile_at(row.depth_profile(), along);
    const float fade = clamp01((1.34f - e) / 0.16f);
    float dw = fade * detail::clampf(wb * (ctx.ease + (female ? 0.167f : 0.173f)) - x_half - r, -0.022f, 0.045f);
    // Narrowing may use up the offset only down to 0.01. With r = 0.025 the width can shrink by
    // 0.015 at most, and with r below 0.01 not at all. The depth gets the same guard with 0.012.
    dw = std::max(dw, -std::max(r - 0.01f, 0.0f));
    float dd = fade * detail::clampf((db - 1.0f) * 0.043f, -0.009f, 0.023f);
    dd = std::max(dd, -std::max(r - 0.012f, 0.0f));
    x_half += dw;
    back -= dd;
    front += dd;
  }
  if (ctx.words.backpleats) {
    const float b = std::abs(an.a - PI);
    // n picks the nearest pleat, one every 0.36 radians from the centre back. Each ridge falls to
    // nothing at a fifth of that spacing, and the whole set fades out by 1.03 radians.
    const float n = std::round(b / 0.36f);
    back -= 0.025f * clamp01(1.0f - b / 1.03f) * std::pow(q, 1.25f) *
            std::max(1.0f - 5.0f * std::abs(b / 0.36f - n), 0.0f);
  }

  const float p = ctx.section_exponent;
  const float mid = (back + front) / 2.0f;
  // e stays in the unscaled heights that the body queries and thresholds use; only the output y
  // gets the female scale. Comparing pt.y with those thresholds directly would be off for a female
  // body.
  fw::Vec3 pt{an.s_pow * (x_half + r), female ? e * FEMALE_HEIGHT_SCALE : e, mid + an.c_pow * (front - mid + r)};
  pt = fit::clear_torso(ctx.body, pt, e, an.a, ctx.cling, plain);

  // Point terms.
  if (ctx.word == NeckWord::Cowl) {
    // Folds start above t = 0.48 at the centre front and higher towards the sides. There w reaches
    // 0.52 at the top line, which gives four forward ridges, each deeper than the one below
    // because of the factor w.
    const float w = std::max(t - 0.48f - 0.18f * std::abs(an.s), 0.0f);
    pt.z += 0.045f * pow3(std::max(an.c, 0.0f)) * std::max(std::sin(40.0f * w), 0.0f) * w;
  }
  // Tests u rather than the angle, because where the fronts overlap both have the same angle.
  // Lifting just the u = 0 side by up to 9 mm keeps the two layers from coinciding.
  if (ctx.double_tailored && u < 0.2f) {
    const float k = 1.0f - u / 0.2f;
    pt.z += 0.009f * k * k;
  }
  if (ctx.boxy_rib_crew) {
    float rr = std::pow(q, 0.72f) * (0.009f * std::cos(1.2f * t + 6.0f * an.a + 0.45f * std::sin(2.0f * an.a)) + 0.01f);
    if (ctx.double_tailored_coat) rr *= 0.24f;
    pt.x += rr * an.s;
    pt.z += rr * an.c;
  }
  // The section is drawn with sine and cosine raised to p, so its outline equation has exponent
  // 2/p: p = 1 gives 2, an ellipse, and p = 0.8 gives 2.5, a squarer shape. push_outside needs
  // this form to match the drawn section.
  const float n = 2.0f / p;
  if (ctx.trousers != nullptr) {
    const GarmentSpec& trs = *ctx.trousers;
    const float waist = trs.trousers().waist_height;
    if (e >= 0.772f && trs.trousers().hem_height <= e && e < waist + 0.055f) {
      const BodyOutline w = clear_trouser_waist(plain, ctx.body, trs, e, 0.0f, plain);
      // The margin is 16 mm up to the waist height and shrinks to zero 0.055 above it, where the
      // condition ends, so the extra margin stops without a step.
      const float g = 0.016f * clamp01((waist + 0.055f - e) / 0.055f);
      push_outside(pt.x, pt.z, w.half_width, (w.back_z + w.front_z) / 2.0f, w.front_z, g, n);
    }
  }
  if (ctx.is_coat && ctx.top) {
    const auto& top_row = *ctx.top;
    const float w = clamp01((e - top_row[0] + 0.025f) / 0.055f);
    if (w > 0.0f) {
      // Room for the top worn underneath, faded in by w around the height in top_row[0]. With
      // top_row[1] = 1.2, e at 1.37 or more and w = 1 it is 0.029 + 0.028 + 0.012 = 0.069. Values
      // below 1 add nothing.
      const float g =
          w * (0.145f * std::max(top_row[1] - 1.0f, 0.0f) + 0.028f + 0.012f * clamp01((e - 1.2f) / 0.17f));
      push_outside(pt.x, pt.z, plain.half_width, (plain.back_z + plain.front_z) / 2.0f, plain.front_z, g, n);
    }
  }

  if (ctx.coat_open) {
    sway = smooth((0.97f - e) / 0.32f);
    if (ctx.double_tailored)
      sway *= 1.0f - pow5(std::max(an.c, 0.0f)) * clamp01((e - 0.63f) / 0.22f);
  } else {
    // A closed garment swings most at the hem and not at all at the top line. The shoulder band
    // never sets sway, so it stays at zero there.
    sway = std::pow(q, 1.8f) * (ctx.hem_height < 0.73f ? 0.83f : 0.55f);
  }
  return pt;
}

fw::Vec3 shoulder_band(const TorsoSampleContext& ctx, const TorsoTurn& an, float u, float v, float top) {
  const float h = top, k = (v - 0.8f) / 0.2f;
  const bool female = ctx.body.is_female();
  const BodyOutline o = fit::body_outline_at(ctx.body, h);
  const float e = ease_at(ctx, h);
  float qv = 0.0f;
  // These are the puffer and quilt terms of radial_offset held at v = 0.8: 0.007 + 0.011 *
  // |sin(5.6 pi)| is 0.01746, and 8 * 0.8 is 6.4. Change them together, or the relief jumps where
  // the band begins.
  if (ctx.words.puffer)
    qv = 0.017461624f;
  else if (ctx.words.quilt)
    qv = 0.0035f * std::abs(std::sin((6.4f + 9.0f * u) * PI)) * std::abs(std::sin((9.0f * u - 6.4f) * PI));
  const float x1 = an.s_pow * (o.half_width + e + qv);
  const float y1 = female ? h * FEMALE_HEIGHT_SCALE : h;
  const float mid = (o.back_z + o.front_z) / 2.0f;
  const float z1 = mid + an.c_pow * (o.front_z - mid + e + qv);
  const fw::Vec3 neck = neckline_point(ctx.neckline, u);
  const float fold = (ctx.words.drape || ctx.word == NeckWord::Cowl)
                         ? 0.012f * std::sin(PI * k) * std::max(std::cos(TWO_PI * u), 0.0f)
                         : 0.0f;
  // Lift and fold are both multiplied by sin(PI * k), which vanishes at k = 0 and k = 1. The band
  // therefore still starts on the top line and ends on the neckline.
  const float lift = ctx.sleeveless_no_cape ? 0.012f : 0.015f + 0.008f * ctx.stiffness;
  return {k * neck.x + (1.0f - k) * x1, k * neck.y + (1.0f - k) * y1 + std::sin(PI * k) * lift - fold,
          k * neck.z + (1.0f - k) * z1 + fold};
}

}  // namespace

// The angle comes first and the top line last, since top_line reads the sine and cosine. With a
// closed front v has no influence, so one turn can serve a whole column; an open front needs a new
// one for each v.
TorsoTurn torso_turn(const TorsoSampleContext& ctx, float u, float v) {
  TorsoTurn t;
  t.a = TWO_PI * opened_turn(ctx, u, v);
  t.s = std::sin(t.a);
  t.c = std::cos(t.a);
  t.s_pow = signed_pow(t.s, ctx.section_exponent);
  t.c_pow = signed_pow(t.c, ctx.section_exponent);
  t.top = top_line(ctx, t);
  return t;
}

SurfaceSample torso_sample(const TorsoSampleContext& ctx, float u, float v) {
  return torso_sample(ctx, torso_turn(ctx, u, v), u, v);
}

// an must come from torso_turn for the same u and v. u is still needed beside it for the neckline,
// the quilting, the front overlap and the colour.
SurfaceSample torso_sample(const TorsoSampleContext& ctx, const TorsoTurn& an, float u, float v) {
  const float top = an.top;
  fw::Vec3 pt;
  float sway = 0.0f;
  if (v <= 0.8f) {
    float e = 0.0f;
    pt = lower_body(ctx, an, u, v, top, e, sway);
  } else {
    pt = shoulder_band(ctx, an, u, v, top);
  }
  const bool accent = (ctx.words.rib || ctx.words.ringer) && (v < 0.065f || v > 0.965f);
  if (ctx.sleeve_length > 0.0f && !ctx.coat_open) sway *= clamp01((0.5f - v) / 0.14f);

  // Shoulder lift: the garment rides over the shoulder where a sleeve or a
  // cape hangs from it.
  const float lift_w = clamp01(std::min((v - 0.7f) / 0.13f, (1.0f - v) / 0.09f));
  // lift_w is zero at the neckline and below v = 0.7, and the x factor spares the area near the
  // neck. Only the height of the cleared probe is used, so x and z stay. A point that is already
  // high enough still rises by l.
  if (lift_w > 0.0f && (ctx.sleeve_length > 0.0f || ctx.cape)) {
    fw::Vec3 probe = pt;
    const float lifted = fit::clear_shoulder(ctx.body, probe, 0.5f).y;
    const float l = ctx.words.shrug ? 0.025f : (ctx.is_coat && ctx.top ? 0.013f : 0.004f);
    pt.y += lift_w * (std::max(lifted - pt.y, 0.0f) + l) * clamp01((std::abs(pt.x) - 0.055f) / 0.045f);
  }
  if (ctx.cape && ctx.top) {
    const auto& top_row = *ctx.top;
    const float ws = clamp01(top_row[2] / 0.35f);
    const float wa = clamp01((std::abs(an.s) - 0.36f) / 0.44f);
    // The female scale is taken out again because the limits that follow are unscaled heights.
    const float yb = ctx.body.is_female() ? pt.y / FEMALE_HEIGHT_SCALE : pt.y;
    const float wh = clamp01(std::min((yb - 1.05f) / 0.16f, (1.43f - yb) / 0.13f));
    const float k = wa * wh * ws * (0.04f + 0.1f * std::max(top_row[1] - 1.0f, 0.0f));
    pt.x += k * an.s;
    pt.z += 0.85f * k * an.c;
  }
  // Clearing the back comes last because the shoulder lift and the cape widening above still move
  // the point.
  const float margin = ctx.is_coat ? (ctx.top ? 0.023f : 0.012f) : 0.009f;
  pt = fit::clear_back(ctx.body, pt, margin);
  const fw::Vec3 color = accent ? ctx.spec->accent : surface_colour(*ctx.spec, ctx.words.pattern, u, v, ctx.detail.smooth);
  return {.position = pt, .color = color, .sway = sway, .alpha = 1.0f, .sway_aux = 0.0f};
}

}  // namespace kelvo::garments::patterns
