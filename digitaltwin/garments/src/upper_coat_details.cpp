// Detail groups 11 to 13 of tops and coats: the storm flap and the trench's
// back storm shield, the belt with its buckle and hanging ends, and the
// pockets in their four styles.

#include <cmath>
#include <vector>

#include "upper_detail_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::clampf;
using garments::detail::frac;
using garments::detail::PI;

namespace {

constexpr fw::Vec3 BUCKLE_METAL{0.075f, 0.052f, 0.035f};

// Lower edge of the back shield across the back: rises towards the sides.
float shield_edge(float s) noexcept {
  // e is 0 at the back centre and 1 at both ends, and cubing it keeps the middle nearly level: s =
  // 0.5 gives 0.72, s = 0.25 about 0.729, and s = 0 or 1 gives 0.79.
  const float e = std::abs(2.0f * s - 1.0f);
  return 0.72f + 0.07f * e * e * e;
}

}  // namespace

// The strip runs from the front edge at u = 0 to 0.028 of a turn. The callback receives the row
// first and the column second, the reverse of the counts passed to add_grid_patch.
void add_storm_flap(DetailPass& pass) {
  const std::uint32_t n = pass.detail.rings;
  pass.builder.add_grid_patch(4, n, false, GridFacing::Outward, [&](std::uint32_t i, std::uint32_t j) {
    const float t = to_float(i) / to_float(n), s = to_float(j) / 4.0f;
    const patterns::SurfaceSample p = pass.sample(0.028f * s, 0.057f + 0.911f * t);
    // This close to the front centre, outward is almost +z, so a plain z lift is enough: 2 mm at
    // both long edges and 5.5 mm along the middle.
    return GarmentVertex{.position = p.position + fw::Vec3{0.0f, 0.0f, 0.002f + 0.0035f * std::sin(PI * s)},
                         .color = p.color * (0.88f + 0.12f * s),
                         .alpha = p.alpha,
                         .sway = p.sway,
                         .sway_aux = p.sway_aux,
                         .uv = {1.225f * s, 17.5f * (1.0f - t)}};
  });
}

// The panel, its fold and the stitches share the span u = 0.3 to 0.7, centred on the back at 0.5.
// Fold and thread repeat the panel's edge and lift formulas, so a change to one has to be made in
// all three.
void add_back_shield(DetailPass& pass) {
  const std::uint32_t h = pass.detail.segments / 2;
  const fw::Vec3 colour = pass.colour;
  pass.builder.add_grid_patch(h, 4, false, GridFacing::Outward, [&](std::uint32_t f, std::uint32_t c) {
    const float w = to_float(f) / 4.0f, s = to_float(c) / to_float(h);
    const float u = 0.3f + 0.4f * s;
    // Rows blend from the curved lower edge at w = 0 to a level top at 0.94.
    const patterns::SurfaceSample p = pass.sample(u, shield_edge(s) * (1.0f - w) + 0.94f * w);
    // The flare fades with the square of the height: at the back centre the lift is 12 mm at w =
    // 0, 5.25 mm at w = 0.5 and 3 mm at the top. The sides stay at 3 mm throughout.
    const float d = 0.003f + 0.009f * (1.0f - w) * (1.0f - w) * std::sin(PI * s);
    return GarmentVertex{.position = radial_offset(p.position, d, u),
                         .color = colour * (0.86f + 0.14f * w),
                         .alpha = p.alpha,
                         .sway = p.sway,
                         .sway_aux = p.sway_aux,
                         .uv = {5.95f * s, 2.45f * (1.0f - w)}};
  });
  // A small fold under the panel's lower edge.
  pass.builder.add_grid_patch(h, 2, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float k = to_float(r) / 2.0f, s = to_float(c) / to_float(h);
    const float u = 0.3f + 0.4f * s;
    const patterns::SurfaceSample p = pass.sample(u, shield_edge(s));
    // This equals the panel's lift at w = 0, so the fold starts from the panel's edge. Row 0 then
    // drops 1.5 mm, and the last row moves 2.5 mm in +z, which at the back is towards the body.
    fw::Vec3 position = radial_offset(p.position, 0.003f + 0.009f * std::sin(PI * s), u);
    position.y -= 0.0015f * (1.0f - k);
    position.z += 0.0025f * k;
    return GarmentVertex{.position = position,
                         .color = colour * 0.73f,
                         .alpha = p.alpha,
                         .sway = p.sway,
                         .sway_aux = p.sway_aux,
                         .uv = {5.95f * s, 0.28f * (1.0f - k)}};
  });
  if (!pass.detail.finest) return;
  const auto curve = [&pass](float q) {
    const float u = 0.3f + 0.4f * q;
    // The thread follows the panel at w = 0.045. The height is edge * 0.955 + 0.94 * 0.045, hence
    // 0.0423, and the flare is 0.009 * 0.955 * 0.955 = 0.008208225.
    fw::Vec3 p = radial_offset(pass.sample(u, shield_edge(q) * 0.955f + 0.0423f).position,
                               0.003f + 0.008208225f * std::sin(PI * q), u);
    // At the back -z points away from the body, so this raises the thread 1 mm off the panel.
    p.z -= 0.001f;
    return p;
  };
  for (std::uint32_t k = 0; k < 36; ++k) pass.builder.add_stitch_dash(curve, k, 36, 0.0009f, pass.stitch, 1.0f, 0.0f);
}

float belt_height(float hem, float t) noexcept {
  // Torso heights are fractions, so metres are divided by a garment height measured from the hem
  // up to 1.42. The floor keeps the divisor positive for a hem above 1.30.
  const float h = std::max(1.42f - hem, 0.12f);
  const float c = 0.8f * (1.02f - hem) / h;
  // For a hem at 0.6, h is 0.82 and c about 0.41, so the belt runs from about 0.388 to 0.431. A
  // high hem brings c near or below zero, and the clamp then holds rows at 0.12.
  return clampf(c + 0.035f * (t - 0.5f) / h, 0.12f, 0.78f);
}

void add_belt(DetailPass& pass) {
  const std::uint32_t s = pass.detail.segments;
  const float hem = pass.params.hem_height_m;
  const bool open = pass.groups.open_front;
  const fw::Vec3 band = pass.colour * 0.82f;
  // The last column joins the first only on a closed front; on an open one that join would bridge
  // the gap.
  pass.builder.add_grid_patch(s, 3, !open, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t j) {
    const float t = to_float(r) / 3.0f, u = to_float(j) / to_float(s);
    const patterns::SurfaceSample p = pass.sample(u, belt_height(hem, t));
    return GarmentVertex{.position = radial_offset(p.position, 0.0035f + 0.001f * std::sin(PI * t), u),
                         .color = band,
                         .sway = p.sway,
                         .uv = {u * (open ? 24.5f : 25.0f), 2.45f * (1.0f - t)}};
  });
  // Buckle and hanging ends start from the belt's middle line and use the band's peak lift, 0.0035
  // + 0.001 = 0.0045. Changing that lift means changing theirs too.
  const float middle = belt_height(hem, 0.5f);
  if (pass.spec.identifier == "COA-11") {
    const fw::Vec3 b = radial_offset(pass.sample(0.018f, middle).position, 0.0045f, 0.018f);
    const fw::Vec3 corners[4] = {b + fw::Vec3{-0.013f, -0.016f, 0.007f}, b + fw::Vec3{0.013f, -0.016f, 0.007f},
                                 b + fw::Vec3{0.013f, 0.016f, 0.007f}, b + fw::Vec3{-0.013f, 0.016f, 0.007f}};
    // Makes the style callback for a tube with a single length step, where r is just 0 or 1 and
    // needs no division. The count is captured by value because the inner lambda outlives this
    // call.
    const auto metal = [](std::uint32_t segments) {
      return [segments](std::uint32_t r, std::uint32_t j) {
        return CordVertexStyle{.color = BUCKLE_METAL, .uv = {4.0f * to_float(j) / to_float(segments), 3.5f * (1.0f - to_float(r))}};
      };
    };
    const std::uint32_t sides = pass.detail.smooth ? 6 : 4;
    for (std::uint32_t k = 0; k < 4; ++k) {
      // The modulo joins the fourth corner to the first and closes the 26 by 32 mm frame.
      const fw::Vec3 a = corners[k], e = corners[(k + 1) % 4];
      pass.builder.add_cord_tube([a, e](float t) { return a * (1.0f - t) + e * t; }, 1, sides, 0.0024f, metal(sides));
    }
    // A thinner bar crosses the frame level, 2 mm in front of it and 0.5 mm past the corners on
    // both sides.
    const fw::Vec3 a = b + fw::Vec3{-0.0135f, 0.0f, 0.009f}, e = b + fw::Vec3{0.0135f, 0.0f, 0.009f};
    pass.builder.add_cord_tube([a, e](float t) { return a * (1.0f - t) + e * t; }, 1, 4, 0.0012f, metal(4));
  }
  if (!(pass.detail.smooth && open)) return;
  const fw::Vec3 end_colour = pass.colour * 0.84f;
  for (const std::uint32_t e : {0u, 1u}) {
    const float u = to_float(e), m = e == 0 ? 1.0f : -1.0f;
    const fw::Vec3 base = radial_offset(pass.sample(u, middle).position, 0.0045f, u);
    GarmentMeshBuilder& b = pass.builder;
    // Built by hand because the mirrored end needs one facing for its frames and another for its
    // triangles. Vertices go in row by row, four to a row, before the frames and quads of the
    // part.
    const GarmentPart part = b.begin_part(3, 8, false);
    for (std::uint32_t r = 0; r <= 8; ++r)
      for (std::uint32_t k = 0; k <= 3; ++k) {
        const float a = to_float(r) / 8.0f, w = to_float(k) / 3.0f;
        // Each end is 32 mm wide, falls 150 mm and moves forward from 8 to 27 mm. Halfway down it
        // bows 24 mm sideways, towards +x for the end at u = 0 and -x for the one at u = 1.
        b.push_vertex(GarmentVertex{
            .position = {base.x + m * ((w - 0.5f) * 0.032f + 0.024f * std::sin(PI * a)), base.y - 0.15f * a,
                         base.z + 0.008f + 0.019f * a},
            .color = end_colour,
            .sway = 0.28f + 0.32f * a,
            .uv = {1.75f * w, 7.7f * (1.0f - a)}});
      }
    // The mirrored end flips its normals and tangent sign but keeps the
    // outward triangle order.
    b.push_grid_frames(part, m > 0.0f ? GridFacing::Outward : GridFacing::Inward);
    for (std::uint32_t r = 0; r < 8; ++r)
      for (std::uint32_t k = 0; k < 3; ++k) b.push_grid_quad(part, r, k, GridFacing::Outward);
  }
}

void add_pockets(DetailPass& pass) {
  // Places are signed turns from the front centre. The count follows the same rule as pocket_count
  // in DetailGroups, so the two must change together.
  const std::vector<float> places = pass.has("pockets") ? std::vector<float>{-0.105f, 0.105f} : std::vector<float>{0.105f};
  const bool coat = pass.spec.slot == static_cast<std::uint8_t>(GarmentSlot::Coat);
  // p0 is the middle height of welt and patch pockets; the other two styles use fixed heights.
  const float p0 = coat || pass.has("draw") ? 0.3f : 0.6f;
  const bool welt = pass.has("welt"), storm = pass.has("storm");
  const fw::Vec3 colour = pass.colour;
  for (const float p : places) {
    const float sigma = p < 0.0f ? -1.0f : 1.0f;
    // The first match wins: double tailoring overrides the words, "welt" comes before "storm", and
    // the rest get a patch pocket with a flap.
    if (pass.double_tailored) {
      // These centres are already turns between 0 and 1. With a half width of 0.041 the columns
      // stay within 0.107 to 0.189 and 0.815 to 0.897, so no wrap is needed.
      const float c = p > 0.0f ? 0.148f : 0.856f;
      pass.builder.add_grid_patch(6, 3, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t k) {
        const float w = to_float(r) / 3.0f, s = to_float(k) / 6.0f;
        const float u = c + 0.082f * (s - 0.5f);
        const patterns::SurfaceSample q = pass.sample(u, 0.539f + 0.029f * w - 0.003f * std::sin(PI * s));
        return GarmentVertex{.position = radial_offset(q.position, 0.005f + 0.006f * (1.0f - w), u),
                             .color = q.color * (0.84f + 0.12f * w),
                             .alpha = q.alpha,
                             .sway = q.sway,
                             .sway_aux = q.sway_aux,
                             .uv = {5.6f * s, 1.61f * (1.0f - w)}};
      });
    } else if (welt) {
      pass.builder.add_grid_patch(9, 4, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t k) {
        // e is 1 at both long edges and 0 on the middle row, which makes a dark slit 2 mm off the
        // surface between lighter lips at 5 mm.
        const float w = to_float(r) / 4.0f, e = std::abs(2.0f * w - 1.0f), s = to_float(k) / 9.0f;
        const float u = frac(p + 0.092f * (s - 0.5f));
        // sigma mirrors the slope, so on both sides the end farther from the front centre is the
        // higher one.
        const patterns::SurfaceSample q = pass.sample(u, p0 + 0.053f * sigma * (s - 0.5f) + 0.016f * (w - 0.5f));
        return GarmentVertex{.position = radial_offset(q.position, 0.002f + 0.003f * e, u),
                             .color = colour * (0.37f + 0.58f * e),
                             .alpha = q.alpha,
                             .sway = q.sway,
                             .sway_aux = q.sway_aux,
                             .uv = {5.95f * s, 0.77f * (1.0f - w)}};
      });
    } else if (storm) {
      const std::uint32_t h = pass.detail.segments / 2;
      pass.builder.add_grid_patch(3, h, false, GridFacing::Outward, [&](std::uint32_t a, std::uint32_t k) {
        const float t = to_float(a) / to_float(h), b = to_float(k) / 3.0f;
        // The strip climbs from 0.33 to 0.446 while moving away from the front centre, for the
        // right-hand sign from turn 0.0705 to 0.1395. frac brings the negative place into 0 to 1,
        // so -0.105 becomes 0.895.
        const patterns::SurfaceSample q =
            pass.sample(frac(p + 0.069f * sigma * (t - 0.5f)), 0.33f + 0.116f * t + 0.025f * b);
        return GarmentVertex{.position = q.position + fw::Vec3{0.0f, 0.0f, 0.004f + 0.002f * std::sin(PI * b)},
                             .color = q.color * (0.72f + 0.22f * b),
                             .alpha = q.alpha,
                             .sway = q.sway,
                             .sway_aux = q.sway_aux,
                             .uv = {1.155f * b, 4.9f * (1.0f - t)}};
      });
    } else {
      const fw::Vec3 body = colour * 0.82f, flap = colour * 0.94f;
      pass.builder.add_grid_patch(4, 4, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t k) {
        const float t = to_float(r) / 4.0f, s = to_float(k) / 4.0f;
        const patterns::SurfaceSample q = pass.sample(frac(p + 0.087f * (s - 0.5f)), p0 + 0.13f * (t - 0.5f));
        // A pillow shape.
        return GarmentVertex{
            .position = q.position + fw::Vec3{0.0f, 0.0f, 0.005f + 0.003f * std::sin(PI * s) * std::sin(PI * t)},
            .color = body,
            .sway = q.sway,
            .uv = {3.5f * s, 3.5f * (1.0f - t)}};
      });
      pass.builder.add_grid_patch(8, 3, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t k) {
        const float w = to_float(r) / 3.0f, s = to_float(k) / 8.0f;
        // All rows sample one line just under the pocket's top edge at p0 + 0.065; the flap's 16
        // mm height comes from the y offset. Its lift starts at 8 mm, the most the pillow below
        // reaches.
        const patterns::SurfaceSample q = pass.sample(frac(p + 0.087f * (s - 0.5f)), p0 + 0.064f);
        return GarmentVertex{
            .position = q.position + fw::Vec3{0.0f, 0.016f * (w - 0.5f), 0.008f + 0.003f * std::sin(PI * w)},
            .color = flap,
            .sway = 0.14f,
            .uv = {5.25f * s, 1.26f * (1.0f - w)}};
      });
      if (!pass.detail.finest) continue;
      const auto curve = [&pass, p, p0](float q) {
        return pass.sample(frac(p + 0.087f * (q - 0.5f)), p0 + 0.064f).position + fw::Vec3{0.0f, 0.0f, 0.008f};
      };
      const fw::Vec3 thread = colour * 0.55f;
      for (std::uint32_t k = 0; k < 14; ++k) pass.builder.add_stitch_dash(curve, k, 14, 0.0019f, thread, 1.0f, 0.22f);
    }
  }
}

}  // namespace kelvo::garments::apparel::detail
