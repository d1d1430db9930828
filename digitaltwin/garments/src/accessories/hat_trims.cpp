// The hat's trims: knit cables, brim and crown seam stitching, back strap
// with snap, eyelets and label, mask neck, flaps, drawstrings, beret stalk,
// side eyelets and the top button, pom-pom or knot.

#include <cmath>
#include <vector>

#include "../surface_math.hpp"
#include "hat_pieces.hpp"

namespace kelvo::garments::accessories {

using garments::detail::frac;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

// The direction is radial in the horizontal plane, using the crown's convention for u; it is not
// the surface normal, so it suits small lifts off the crown. The parameter by is the distance.
fw::Vec3 outward(float u, float by, float up = 0.0f) noexcept {
  return {by * std::sin(TWO_PI * u), up, by * std::cos(TWO_PI * u)};
}

}  // namespace

// Lays eight cables around the crown, each made of two strands half a period apart, so sixteen
// narrow strips in total.
void build_hat_cables(GarmentMeshBuilder& builder, const HatFrame& fr) {
  const fw::Vec3 main = fr.spec->color;
  const std::uint32_t k_count = fr.detail.finest ? 36 : 22;
  const auto fk = static_cast<float>(k_count);
  for (std::uint32_t c = 0; c < 8; ++c)
    for (const float phase : {0.0f, PI}) {
      // The patch takes its counts as columns then rows, while the sampler gets row then column: k
      // runs up the cable to k_count and m across the strand to 4.
      builder.add_grid_patch(4, k_count, false, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t m) {
        const float t = static_cast<float>(k) / fk, s = static_cast<float>(m) / 4.0f;
        // Four full swings fit between v = 0.22 and v = 0.87.
        const float a = 8.0f * PI * t + phase, v = 0.22f + 0.65f * t;
        // The strand's centre swings 0.0096 turns to either side of its column, and the strip is
        // about 0.0091 turns wide. Column 0 swings below zero, so u is wrapped.
        const float u = frac(0.125f * static_cast<float>(c) + 2.4f * ((s - 0.5f) * 0.0038f + 0.004f * std::sin(a)));
        // The cosine puts one strand over the other where they cross. There a differs by pi, so
        // the centre lines lift by 0.0030 and 0.0016 and trade places at the next crossing. The
        // strand's edges stay 0.0007 off the crown.
        const float lift = 0.0007f + std::sin(PI * s) * (0.0016f + 0.0007f * std::cos(a));
        const patterns::SurfaceSample p = hat_crown_sample(*fr.crown, u, v);
        return GarmentVertex{.position = p.position + fw::Vec3{lift * std::sin(TWO_PI * u), lift * 0.36f * t,
                                                               lift * std::cos(TWO_PI * u)},
                             .color = main * 0.9f * (0.85f + 0.15f * std::sin(PI * s)),
                             .alpha = p.alpha,
                             .sway = p.sway,
                             .uv = {1.225f * s, 11.2f * (1.0f - t)}};
      });
    }
}

// Needs frame.brim, which is null for a hat without a brim, so the caller must check first.
void build_brim_stitching(GarmentMeshBuilder& builder, const HatFrame& fr) {
  const GarmentSpec& spec = *fr.spec;
  const fw::Vec3 colour = spec.color * 0.52f + spec.accent * 0.48f;
  // Each value is a position from band to rim. Every line is cut into 56 slots with the thread
  // filling the first 0.62 of a slot, so dash 0 ends at 0.011 and dash 1 starts at 0.018. The drop
  // of -0.0007 raises the thread above the brim, because the sampler subtracts it.
  const std::vector<float> lines =
      fr.number == "01" ? std::vector<float>{0.43f, 0.56f, 0.70f, 0.84f} : std::vector<float>{0.63f, 0.84f};
  for (const float l : lines)
    for (std::uint32_t q = 0; q < 56; ++q)
      accessory_ribbon(
          builder,
          [&](float t) { return hat_brim_sample(*fr.brim, (static_cast<float>(q) + 0.62f * t) / 56.0f, l, -0.0007f); },
          1, 0.0014f, colour, 0.39f * l);
}

// The blocks are independent tests on row, shape and feature, so one hat can collect several
// trims. They need the frame's spec, words and crown set, but do not read its brim.
void build_hat_trims(GarmentMeshBuilder& builder, const HatFrame& fr) {
  const GarmentSpec& spec = *fr.spec;
  const AccessoryWords& w = *fr.words;
  const std::string_view num = fr.number;
  const fw::Vec3 main = spec.color, accent = spec.accent, c = fr.centre;
  const std::uint32_t s_count = fr.detail.segments, b_rows = fr.brim_rows;
  const bool detailed = fr.detail.smooth;

  // These are the rows whose hem hat_crown_sample arches at the back; the strap bridges that gap.
  if (row_is(num, {"01", "02", "03", "04", "05", "06", "41"})) {
    const std::uint32_t cols = s_count / 3;
    const auto fc = static_cast<float>(cols);
    builder.add_grid_patch(cols, 3, false, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t i) {
      // Centred on the back and reaching 0.82 radians to each side, just past the 0.795 where the
      // arch begins, so the strap's ends tuck in beside the raised hem. It stands from 0.01 to
      // 0.024 above the hem, below the arch's peak of 0.038.
      const float b = (static_cast<float>(i) / fc - 0.5f) * 1.64f + PI;
      const float f = static_cast<float>(k) / 3.0f;
      return GarmentVertex{.position = {c.x + fr.fit * fr.head_radius * std::sin(b), c.y + 0.01f + 0.014f * f,
                                        c.z + 0.11f * fr.fit * std::cos(b)},
                           .color = accent,
                           .uv = {3.5f * static_cast<float>(i) / fc, 3.5f * (1.0f - f)}};
    });
    if (detailed) {
      builder.add_ellipsoid({fr.pivot.x + 0.037f, c.y + 0.016f, c.z - 0.11f * fr.fit}, {0.011f, 0.01f, 0.004f},
                            num == "03" ? accent : fw::Vec3{0.38f, 0.27f, 0.12f}, 6, 0.0f);
      if (num == "01") {
        // The four positions are mirrored pairs, 0.205 with 0.795 and 0.314 with 0.686; keep each
        // pair adding up to 1 when moving them.
        for (const float u : {0.205f, 0.314f, 0.686f, 0.795f})
          builder.add_ellipsoid(fr.crown_at(u, 0.57f) + outward(u, 0.0016f), {0.0026f, 0.0026f, 0.0026f}, main * 0.53f,
                                5, 0.0f);
        // A narrow upright strip, with e choosing its left or right edge. At this x the strap has
        // curved in to a depth of about 0.106 for the default head radius and a fit of 1, so 0.108
        // keeps the label outside it.
        builder.add_grid_patch(1, 2, false, GridFacing::Outward, [&](std::uint32_t l, std::uint32_t e) {
          const float f = static_cast<float>(l) / 2.0f;
          return GarmentVertex{.position = {c.x - 0.027f + (e == 0 ? -0.0011f : 0.0011f), c.y + 0.015f + 0.012f * f,
                                            c.z - 0.108f * fr.fit},
                               .color = {0.48f, 0.2f, 0.085f},
                               .uv = {e == 0 ? 0.0f : 3.5f, 3.5f * (1.0f - f)}};
        });
      }
    }
  }

  if (fr.shape == "mask") {
    const auto fb = static_cast<float>(b_rows), fs = static_cast<float>(s_count);
    builder.add_grid_patch(s_count, b_rows, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t i) {
      // t runs from the neck's lower edge at 0 to its join with the mask at 1, so the sway is
      // greatest at the bottom and nothing at the join.
      const float t = static_cast<float>(k) / fb, a = TWO_PI * static_cast<float>(i) / fs;
      // Equals 1 at the front and 0 from the sides round the back. At the front it pulls the top
      // edge down by 0.037, under the face opening, and pushes the cloth forward by 0.014.
      const float front = std::pow(std::max(std::cos(a), 0.0f), 3.0f);
      return GarmentVertex{.position = {c.x + std::sin(a) * (0.086f - 0.012f * t),
                                        c.y - 0.108f * (1.0f - t) - 0.037f * t * front,
                                        c.z + std::cos(a) * (0.099f + 0.007f * t) + 0.014f * front},
                           .color = t > 0.91f ? accent : main,
                           .sway = 0.3f * (1.0f - t),
                           .uv = {14.0f * static_cast<float>(i) / fs, 7.0f * (1.0f - t)}};
    });
  }

  if (spec.has_feature("flap")) {
    // These shapes get a curtain over the neck; any other shape with the feature gets a flap over
    // each ear.
    const bool neck = fr.shape == "cap" || fr.shape == "wrap" || fr.shape == "visor";
    const std::uint32_t cols = s_count / 3;
    const auto fc = static_cast<float>(cols), fb = static_cast<float>(b_rows);
    for (const float side : {-1.0f, 1.0f}) {
      // Sign -side, so both halves face out.
      builder.add_grid_patch(cols, b_rows, false, side < 0.0f ? GridFacing::Outward : GridFacing::Inward,
                             [&](std::uint32_t k, std::uint32_t i) {
                               const float t = static_cast<float>(k) / fb, e = static_cast<float>(i) / fc;
                               float b = 0.0f, d = 0.0f;
                               if (neck) {
                                 // Both halves start at the centre back, where they share an edge,
                                 // and sweep 1.07 radians forward.
                                 b = PI + 1.07f * side * e;
                                 // Row 33 is longest at the centre back, 0.21, and tapers to 0.09
                                 // at its front ends.
                                 d = num == "33" ? 0.21f - 0.12f * e
                                                 : (num == "40" ? 0.073f : (num == "43" ? 0.085f : 0.133f));
                               } else {
                                 // An ear flap covers angles 0.73 to 2.23 from the front on its
                                 // side. Its length peaks at 0.124 in the middle, and the 0.18
                                 // floor leaves about 0.022 at the ends instead of a point.
                                 b = side * (0.73f + 1.5f * e);
                                 d = 0.124f * std::max(std::sin(PI * e), 0.18f);
                               }
                               return GarmentVertex{.position = {c.x + std::sin(b) * (fr.fit * fr.head_radius - 0.022f * t),
                                                                 c.y + 0.013f - d * t,
                                                                 c.z + std::cos(b) * (0.11f * fr.fit + 0.014f * t)},
                                                    .color = t > 0.8f ? accent : main,
                                                    .sway = 0.77f * t,
                                                    .uv = {8.05f * e, 5.6f * (1.0f - t)}};
                             });
    }
  }

  // Row 31 is not listed, so its own route inside the cord applies only when the draw word is set.
  if (detailed && (w.draw || row_is(num, {"19", "37", "39", "44"}))) {
    const float drop = row_is(num, {"19", "37", "39"}) ? 0.132f : 0.184f;
    for (const float side : {-1.0f, 1.0f}) {
      const auto cord = [&](float t) {
        if (num == "31")
          return fw::Vec3{c.x + side * (0.012f + 0.047f * t), c.y - 0.109f * t, c.z - 0.11f * fr.fit - 0.021f * t};
        // The cord starts at the side of the head and runs down and inwards, ending 0.067 nearer
        // the middle. The sine bows it forward by 0.024 halfway and leaves both ends in line.
        return fw::Vec3{fr.pivot.x + side * fr.head_radius - 0.067f * side * t, c.y + 0.005f - drop * t,
                        c.z + 0.018f + 0.024f * std::sin(PI * t)};
      };
      accessory_tube(builder, cord, fr.detail.rings, 5, 0.0019f, accent, 0.8f);
    }
  }

  if (num == "26") {
    const fw::Vec3 top = fr.crown_at(0.13f, 1.0f);
    accessory_tube(builder, [&](float t) { return top + fw::Vec3{0.003f * t, 0.02f * t, -0.008f * t}; }, 5, 6, 0.003f,
                   main, 0.22f);
  }

  if (detailed && row_is(num, {"14", "44"})) {
    // Mixes 76 percent accent with 24 percent of a 0.34 grey.
    const fw::Vec3 colour = accent * 0.76f + fw::Vec3{0.0816f, 0.0816f, 0.0816f};
    builder.add_ellipsoid(fr.crown_at(0.75f, 0.17f) + fw::Vec3{-0.002f, 0.0f, 0.0f}, {0.003f, 0.007f, 0.007f}, colour,
                          6, 0.03f);
    builder.add_ellipsoid(fr.crown_at(0.25f, 0.17f) + fw::Vec3{0.002f, 0.0f, 0.0f}, {0.003f, 0.007f, 0.007f}, colour,
                          6, 0.03f);
  }

  const bool pom = spec.has_feature("pom"), buttons = spec.has_feature("buttons");
  const bool knot = spec.has_feature("twist") && num != "32";
  if (pom || buttons || knot || num == "29") {
    // One ellipsoid serves the three trims, and the first match sets its size: pom-pom, then knot,
    // then button. Row 29 gets the button size even without a feature.
    const float r = pom ? 0.024f : (knot ? 0.017f : 0.005f);
    // The twist feature moves the piece to the front, a little over halfway up the crown;
    // otherwise it sits on the top.
    const fw::Vec3 at = spec.has_feature("twist") ? fw::Vec3{fr.pivot.x, c.y + 0.56f * fr.measures.crown_height, c.z + 0.108f}
                                     : fr.crown_at(0.0f, 1.0f);
    builder.add_ellipsoid(at, {r, r, r}, accent, detailed ? 12 : 8, 0.48f);
  }

  if (fr.detail.finest) {
    // Seam i sits at u = i / 6 for every count, so four seams lie on one
    // half of the crown.
    const std::uint32_t seams = fr.shape == "cap" ? 6 : 4;
    const fw::Vec3 colour = main * 0.65f;
    for (std::uint32_t i = 0; i < seams; ++i) {
      const float u = static_cast<float>(i) / 6.0f;
      // Fifteen dashes climb from v = 0.18 towards 0.86, each filling 0.62 of its slot: the first
      // ends near 0.208 and the second starts near 0.225. The outward offset keeps the thread off
      // the crown surface.
      for (std::uint32_t q = 0; q < 15; ++q)
        accessory_ribbon(
            builder,
            [&](float t) {
              return fr.crown_at(u, 0.18f + 0.68f * (static_cast<float>(q) + 0.62f * t) / 15.0f) +
                     outward(u, 0.0017f, 0.00034f);
            },
            1, 0.00105f, colour, 0.17f);
    }
  }
}

}  // namespace kelvo::garments::accessories
