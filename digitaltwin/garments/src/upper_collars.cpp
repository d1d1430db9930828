// Detail groups 6 to 9 of tops and coats, chosen by the neck word: the two
// lapels with their edges, the collar stand (and on lapel necks the lapel
// collar falling from it), the shirt collar leaves and the folded hood.

#include <cmath>
#include <vector>

#include "upper_detail_pieces.hpp"

namespace kelvo::garments {

using garments::detail::PI;
using garments::detail::TWO_PI;

namespace apparel::detail {

// d = 0 gives the neckline point itself and d = 1 the top of the stand. The band's start and span
// are not read here, so callers pass e as a turn of the whole neckline.
fw::Vec3 neck_band_point(const NeckBandSpan& band, float e, float d) {
  const fw::Vec3 p = patterns::neckline_point(*band.neckline, e);
  const FitBody& body = *band.body;
  // 3 mm towards the neck axis; a point on the axis does not lean.
  const float toward = body.head_pivot.z - p.z;
  // On the axis the length is zero and m becomes infinite, which the test below catches before it
  // can turn the position into NaN. With p.x = 0.03 and toward = 0.04, m is 20 and the lean is
  // -1.8 mm in x and 2.4 mm in z.
  const float m = 1.0f / std::sqrt(p.x * p.x + toward * toward);
  const bool leans = std::isfinite(m) && m > 0.0f;
  const float sx = leans ? -p.x * m * 0.003f : 0.0f, sz = leans ? toward * m * 0.003f : 0.0f;
  // The stand is lowest at the front centre: 13 mm at e = 0, about 15.9 mm at e = 0.125, and 23 mm
  // from a quarter turn round the back, before the female height scale.
  const float rise =
      (0.023f - 0.01f * std::max(std::cos(TWO_PI * e), 0.0f)) * (body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f);
  return {p.x + sx * d, p.y + rise * d, p.z + sz * d};
}

}  // namespace apparel::detail

// Row 0 lies on the neckline and row 3 is the top ring. f runs over the band's own columns, and
// start + span * f turns it into a neckline turn, so one routine serves both the full ring and the
// partial stand.
GarmentPart GarmentMeshBuilder::add_neck_band(std::uint32_t segments, bool closed, const NeckBandSpan& band,
                                              const GarmentSpec& spec) {
  const float u_scale = closed ? 19.0f : 19.25f;
  const fw::Vec3 colour = spec.color * 0.92f;
  return add_grid_patch(segments, 3, closed, GridFacing::Outward, [&](std::uint32_t i, std::uint32_t j) {
    const float d = static_cast<float>(i) / 3.0f;
    const float f = static_cast<float>(j) / static_cast<float>(segments);
    return GarmentVertex{.position = apparel::detail::neck_band_point(band, band.start + band.span * f, d),
                         .color = colour,
                         .uv = {f * u_scale, (1.0f - d) * 1.96f}};
  });
}

namespace apparel::detail {

void add_lapels(DetailPass& pass) {
  const std::uint32_t n = pass.detail.rings;
  // Never fewer than 8 rows, however coarse the tier. Face and edge use the same count, so their
  // rows line up.
  const std::uint32_t rows = n >= 9 ? n : 8;
  for (const int side : {0, 1}) {
    const patterns::LapelContext lapel{.double_tailored = pass.double_tailored,
                                       .spec = &pass.spec,
                                       .open = pass.groups.open_front,
                                       .start = side == 0 ? 0.0f : 1.0f,
                                       .span = side == 0 ? 1.0f : -1.0f,
                                       .torso = &pass.torso};
    // The two lapels mirror each other, so their facings swap.
    const GridFacing face = side == 0 ? GridFacing::Outward : GridFacing::Inward;
    // The edge strip faces opposite to its own lapel on each side.
    const GridFacing edge = side == 0 ? GridFacing::Inward : GridFacing::Outward;
    pass.builder.add_grid_patch(5, rows, false, face, [&](std::uint32_t r, std::uint32_t c) {
      const float b = to_float(r) / to_float(rows), a = to_float(c) / 5.0f;
      const patterns::SurfaceSample s = patterns::lapel_sample(lapel, a, b);
      return GarmentVertex{.position = s.position,
                           .color = s.color,
                           .alpha = s.alpha,
                           .sway = s.sway,
                           .sway_aux = s.sway_aux,
                           .uv = {5.9500003f * a, 8.400001f * (1.0f - b)}};
    });
    // A 4 mm deep edge behind the lapel's outer rim.
    pass.builder.add_grid_patch(2, rows, false, edge, [&](std::uint32_t r, std::uint32_t c) {
      const float b = to_float(r) / to_float(rows), e = to_float(c) / 2.0f;
      // Sampling at a = 1 puts the strip's first column on the face's outer column, which leaves
      // no gap between them; the other columns step back in z.
      const patterns::SurfaceSample s = patterns::lapel_sample(lapel, 1.0f, b);
      return GarmentVertex{.position = s.position - fw::Vec3{0.0f, 0.0f, 0.004f * e},
                           .color = s.color * 0.75f,
                           .sway = s.sway,
                           .uv = {0.84f * e, 8.400001f * (1.0f - b)}};
    });
    if (!pass.detail.finest) continue;
    // The curve refers to this side's lapel context, which ends with the loop turn, so the
    // stitches have to be added inside it.
    const auto curve = [&lapel](float q) { return patterns::lapel_sample(lapel, 0.91f, q).position; };
    const fw::Vec3 thread = pass.colour * 0.69f;
    for (std::uint32_t k = 0; k < 35; ++k) pass.builder.add_stitch_dash(curve, k, 35, 0.0011f, thread, 1.0f, 0.08f);
  }
}

void add_collar_stand(DetailPass& pass) {
  const std::uint32_t s = pass.detail.segments;
  // Other necks get one closed ring over the whole neckline and nothing more.
  if (!pass.groups.lapel) {
    pass.builder.add_neck_band(s, true, {.start = 0.0f, .span = 1.0f, .neckline = &pass.neckline, .body = &pass.body},
                               pass.spec);
    return;
  }
  // Lapel necks: the stand covers the back of the neck only, and the lapel
  // collar falls from its top ring onto the body.
  const NeckBandSpan back{.start = 0.16f, .span = 0.68f, .neckline = &pass.neckline, .body = &pass.body};
  pass.builder.add_neck_band(s, false, back, pass.spec);
  const fw::Vec3 colour = pass.colour * 1.04f;
  // Every row falls onto the same body point of its column: sample each
  // column once.
  std::vector<fw::Vec3> landing(s + 1);
  for (std::uint32_t c = 0; c <= s; ++c) landing[c] = pass.sample(0.16f + 0.68f * (to_float(c) / to_float(s)), 0.88f).position;
  pass.builder.add_grid_patch(s, 4, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float f = to_float(r) / 4.0f, q = to_float(c) / to_float(s);
    const float e = 0.16f + 0.68f * q;
    const fw::Vec3 top = neck_band_point(back, e, 1.0f);
    const fw::Vec3 body = landing[c];
    // A straight blend from the stand's top to the body, raised by 6 mm at both ends and 15 mm
    // halfway so that the collar arches over.
    return GarmentVertex{.position = top * (1.0f - f) + body * f + fw::Vec3{0.0f, 0.006f + 0.009f * std::sin(PI * f), 0.0f},
                         .color = colour,
                         .uv = {15.75f * q, 3.5f * (1.0f - f)}};
  });
}

void add_collar_leaves(DetailPass& pass) {
  const bool polo = pass.has("polo");
  const float spread = polo ? 0.029f : 0.046f;
  // "polo" is tested first, so it overrides a "camp" neck.
  const float low = polo ? 0.65f : (pass.neck == "camp" ? 0.55f : 0.6f);
  const fw::Vec3 colour = pass.has("ringer") ? pass.accent : pass.colour * 1.07f;
  const std::uint32_t h = pass.detail.segments / 2;
  for (const float side : {-1.0f, 1.0f}) {
    const patterns::CollarLeafContext leaf{.side = side,
                                           .neckline = &pass.neckline,
                                           .spread = spread,
                                           .torso = &pass.torso,
                                           .low_level = low,
                                           .torso_probe = &pass.torso};
    for (const bool under : {false, true}) {
      // Mirroring a leaf and turning to its underside each reverse the facing, and doing both
      // cancels out: the upper leaf faces Inward at side -1 and Outward at side 1, the undersides
      // the other way round.
      const GridFacing facing = (side < 0.0f) != under ? GridFacing::Inward : GridFacing::Outward;
      const fw::Vec3 shade = under ? colour * 0.84f : colour;
      pass.builder.add_grid_patch(h, 4, false, facing, [&](std::uint32_t r, std::uint32_t c) {
        const float a = to_float(r) / 4.0f, b = to_float(c) / to_float(h);
        fw::Vec3 p = patterns::collar_leaf_sample(leaf, b, a);
        // The underside is the same surface 2.5 mm lower, which gives the leaf its thickness.
        if (under) p.y -= 0.0025f;
        return GarmentVertex{.position = p, .color = shade, .uv = {10.5f * b, 2.625f * (1.0f - a)}};
      });
    }
    if (!pass.detail.finest) continue;
    // Stitches run at 0.94 of the leaf's a range, raised 1.3 mm above the upper surface.
    const auto curve = [&leaf](float q) {
      return patterns::collar_leaf_sample(leaf, q, 0.94f) + fw::Vec3{0.0f, 0.0013f, 0.0f};
    };
    for (std::uint32_t k = 0; k < 26; ++k) pass.builder.add_stitch_dash(curve, k, 26, 0.0009f, pass.stitch, 1.0f, 0.0f);
  }
}

// The hood does not sample the torso, so ease and opening leave it unchanged, and the female scale
// affects just its heights.
void add_folded_hood(DetailPass& pass) {
  const std::uint32_t h = pass.detail.segments / 2, b = pass.detail.rings / 2;
  const float scale = pass.body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f;
  const fw::Vec3 colour = pass.colour * 0.89f;
  // A bag hanging behind the neck, fixed in body space: elliptic rings
  // around a line 9 cm behind the body's centre, widest at mid-height.
  pass.builder.add_grid_patch(h, b, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t j) {
    const float k = to_float(r) / to_float(b);
    const float theta = TWO_PI * to_float(j) / to_float(h);
    const float s = std::sin(PI * k);
    // The half width grows from 39 mm at both ends to 119 mm in the middle, and the half depth
    // from 29 to 59 mm, while the centre line moves back from 90 to 129 mm. Sway falls from 0.16
    // at the bottom to 0 at the top.
    return GarmentVertex{.position = {std::sin(theta) * (0.039f + 0.08f * s), (1.15f + 0.24f * k) * scale,
                                      std::cos(theta) * (0.029f + 0.03f * s) - 0.09f - 0.039f * s},
                         .color = colour,
                         .sway = 0.16f * (1.0f - k),
                         .uv = {7.0f * to_float(j) / to_float(h), 7.0f * (1.0f - k)}};
  });
}

}  // namespace apparel::detail

}  // namespace kelvo::garments
