// The shoe builder: the per-call measures, flags and colours, the per-foot
// contexts and the order of the pieces (foot -1 whole before foot +1).

#include <cmath>

#include "kelvo/digitaltwin/garments/accessory_rules.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "shoe_pieces.hpp"

namespace kelvo::garments {

namespace accessories {

namespace {

fw::Vec3 lerp(fw::Vec3 x, fw::Vec3 y, float t) noexcept { return x + (y - x) * t; }
fw::Vec3 grey(float g) noexcept { return {g, g, g}; }

// The first match wins, so a listed row keeps its tan sole even on a sporty or open shoe. It reads
// number, sporty and open from the frame, which must be filled in before the call.
fw::Vec3 sole_colour_of(const ShoeFrame& fr) {
  const GarmentSpec& spec = *fr.spec;
  if (row_is(fr.number, {"02", "03", "05", "15", "41", "44", "48"}))
    return lerp({0.51f, 0.31f, 0.14f}, spec.color, 0.2f);
  if (fr.sporty || spec.has_feature("stripe")) return lerp(grey(0.28f), spec.accent, 0.64f);
  if (fr.open) return lerp({0.21f, 0.115f, 0.059f}, spec.accent, 0.45f);
  return lerp({0.039f, 0.028f, 0.021f}, spec.accent, 0.25f);
}

}  // namespace

ShoeFrame derive_shoe_frame(const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                            std::string_view shape, float sole_height, float collar_height, float width_scale) {
  ShoeFrame fr;
  fr.spec = &spec;
  fr.body = body;
  fr.detail = detail;
  fr.shape = shape;
  fr.number = spec.row_number();
  fr.sole_height = sole_height;
  fr.collar_height = collar_height;
  fr.width_scale = width_scale;
  fr.segments = detail.segments;
  fr.rings = detail.rings;
  fr.half = detail.segments / 2;
  // Multiplies before dividing, so the integer result loses less: 32 segments give 21, where
  // dividing first would give 20.
  fr.two_thirds = 2 * detail.segments / 3;
  const bool female = body.is_female();
  fr.heel_z = fit::last_heel_z(female);
  fr.toe_z = female ? 0.166f : 0.162f;
  fr.foot_offset = female ? 0.126f : 0.179f;
  // The forefoot turns out by toe_out at the toe; the body surface's foot
  // fields turn out with it, so the last follows the foot it is fitted over.
  fr.toe_out = fit::foot_toe_out(body.female);
  fr.half_width_factor = female ? 0.054f : 0.066f;
  fr.foot_mid_z = (fr.heel_z + fr.toe_z) / 2.0f;
  // The extra 0.012 carries the last past both heel_z and toe_z, since it is measured from the
  // midpoint between them.
  fr.half_length = (fr.toe_z - fr.heel_z) / 2.0f + 0.012f;
  // Open shoes get straps in place of an upper, and rows 25 and 43 count as open whatever their
  // shape.
  fr.open = shape == "sandal" || shape == "wedge" || row_is(fr.number, {"25", "43"});
  fr.heel_block = shape == "heel" || row_is(fr.number, {"35", "46", "50"});
  fr.sporty = shape == "runner" || shape == "trail" || shape == "court";
  fr.tall = collar_height > 0.1f;
  fr.textured = detail.smooth && spec.fabric != 2;
  // Must follow the flags above, which choose the colour.
  fr.sole_colour = sole_colour_of(fr);
  fr.data = garment_data_row(spec.row_index);
  fr.words = AccessoryWords::of(spec);
  return fr;
}

// Besides pointing into itself, the record keeps a pointer to the frame's words and copies its
// spec pointer, so the frame and the spec must outlive the foot. The members are initialised in
// declaration order, with last ahead of the two contexts that refer to it.
ShoeFoot::ShoeFoot(const ShoeFrame& fr, float s)
    : side(s),
      last{.number = fr.number,
           .length_centre = fr.foot_mid_z,
           .half_length = fr.half_length,
           .toe_out = fr.toe_out,
           .shape = fr.shape,
           .foot_x = fr.foot_offset,
           .side = s,
           .half_width = fr.half_width_factor,
           .size = fr.width_scale,
           .clears_foot = true,
           .female = fr.body.female,
           .heel_depth = fr.heel_z + FOOT_HEEL_AHEAD},
      sole{.last = &last,
           .toe_spring = fr.sporty,
           .number = fr.number,
           .heeled = fr.heel_block,
           .sole_height = fr.sole_height,
           .spec = fr.spec,
           .sole_colour = fr.sole_colour},
      upper{.last = &last,
            .shape = fr.shape,
            .foot_x = fr.foot_offset,
            .side = s,
            .half_width = fr.half_width_factor,
            .shaft = fr.collar_height,
            .boot = fr.tall,
            .body = fr.body,
            .spec = fr.spec,
            .number = fr.number,
            .detail = fr.detail,
            .words = &fr.words} {}

fw::Vec3 leg_point(const ShoeFrame& fr, float side, float h, float a, float dx, float dz) {
  // The y comes from the section's own height and not from h, because h is unscaled and the body
  // may not be.
  const LegSection leg = fit::body_section_at(fr.body, h, side);
  return {leg.centre_x + std::sin(a) * (leg.radius_x + dx), leg.height, leg.centre_z + std::cos(a) * (leg.radius_z + dz)};
}

fw::Vec3 clear_leg_at(const ShoeFrame& fr, float side, float h, fw::Vec3 p) {
  // Written as a negated range so that a NaN height also returns p untouched.
  if (!(h >= 0.075f && h < 0.755f)) return p;
  // The table has a row every 0.02 of height. For h = 0.1 steps is 1.25: slot 1, a quarter of the
  // way to the next row.
  const float steps = (h - 0.075f) / 0.02f;
  // The range holds 34 slots, 0 to 33; the cap stops rounding just below 0.755 from giving slot
  // 34.
  const float slot = std::min(std::floor(steps), 33.0f);
  // The rows of side -1 start at 39 and those of side +1 at 74, so h = 0.1 picks row 40 or 75.
  const auto row = static_cast<std::int32_t>(slot) + (side < 0.0f ? 39 : 74);
  return fit::clear_ring(body_surface(fr.body.is_female()), row, steps - std::floor(steps), p, p.x, p.z, 1.0f,
                         0.025f);
}

}  // namespace accessories

namespace apparel {

void build_shoes(GarmentMeshBuilder& builder, const FitBody& body, const MeshDetail& detail, const GarmentSpec& spec,
                 std::string_view shape, float sole_height, float collar_height, float width_scale) {
  using namespace accessories;
  // One frame serves both feet and must stay alive through the loop, because each foot points into
  // it.
  const ShoeFrame fr = derive_shoe_frame(body, detail, spec, shape, sole_height, collar_height, width_scale);
  // Matters only for closed shoes; an open shoe gets its straps regardless.
  const bool straps = spec.has_feature("strap") || row_is(fr.number, {"14", "23", "41"});
  // Sized once: sole, caps, heel, upper and shaft per foot, and a bound on
  // the fixed-size trims (52 stitches, 18 lugs, laces, bars).
  const std::size_t cols = fr.segments + 1, per_foot = 13 * cols + 8 * (fr.half + 1) +
                                                       2 * std::size_t{fr.rings + 1} * cols + 1500;
  // Doubled for the two feet. With 24 segments and 10 rings per_foot is 325 + 104 + 550 + 1500 =
  // 2479. A new piece with a segment-dependent size should be added to the sum.
  builder.reserve(2 * per_foot, 4 * per_foot);
  if (fr.textured) builder.detail_uvs.reserve(2 * per_foot);
  for (const float side : {-1.0f, 1.0f}) {
    // Built afresh for each side, since the side is baked into its contexts.
    const ShoeFoot foot(fr, side);
    build_sole(builder, fr, foot);
    if (fr.heel_block) build_heel(builder, fr, foot);
    if (fr.open) {
      // The two branches keep the straps from being emitted twice. The shaft sits in the closed
      // branch, so an open shoe gets none even with a collar above 0.1.
      build_shoe_straps(builder, fr, foot);
    } else {
      build_upper(builder, fr, foot);
      if (fr.tall) build_boot_shaft(builder, fr, foot);
      if (straps) build_shoe_straps(builder, fr, foot);
    }
    if (spec.has_feature("ankle")) build_ankle_strap(builder, fr, foot);
    if (fr.number == "29") build_toe_loop(builder, fr, foot);
    // Smooth and finest are tested separately, so the outsole details do not depend on the trims
    // having been built.
    if (detail.smooth) build_shoe_trims(builder, fr, foot);
    if (detail.finest) build_outsole_details(builder, fr, foot);
  }
}

}  // namespace apparel

}  // namespace kelvo::garments
