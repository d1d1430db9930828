// The last three detail groups of tops and coats: the drawstring cords,
// the raised pleat / embroidery / twist / slit / vent lines and the two
// rings of hem stitching.

#include <cmath>
#include <vector>

#include "upper_detail_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::frac;
using garments::detail::PI;

// Several flags may be set at once; add_feature_lines then blends them into one set of lines
// instead of drawing a set per word.
LineSet LineSet::of(const GarmentSpec& spec) noexcept {
  LineSet s;
  s.pleat = spec.has_feature("pleat");
  s.embroidery = spec.has_feature("embroidery");
  s.twist = spec.has_feature("twist");
  s.slit = spec.has_feature("slit");
  s.vent = spec.has_feature("vent");
  return s;
}

void add_drawstring_cords(DetailPass& pass) {
  for (const float side : {-1.0f, 1.0f}) {
    // Wraps the left cord's -0.044 round to 0.956, so the two cords start on either side of u = 0.
    const float u = frac(side * 0.044f);
    fw::Vec3 anchor = pass.sample(u, 0.81f).position;
    anchor.z += 0.004f;
    // Hangs 105 mm, drifting 13 mm outward and bowing 8 mm forward.
    const auto centre = [anchor, side](float m) {
      // The sine is zero at both ends, so only the middle bows: at m = 0.5 the cord is 6.5 mm out,
      // 52.5 mm down and 8 mm forward.
      return fw::Vec3{anchor.x + 0.013f * side * m, anchor.y - 0.105f * m, anchor.z + 0.008f * std::sin(PI * m)};
    };
    const fw::Vec3 accent = pass.accent;
    pass.builder.add_cord_tube(centre, 8, 5, 0.0026f, [accent](std::uint32_t r, std::uint32_t j) {
      return CordVertexStyle{.color = accent,
                             .sway = 0.46f,
                             .uv = {4.0f * to_float(j) / 5.0f, 3.5f * (1.0f - to_float(r) / 8.0f)}};
    });
  }
}

// Each flag steers one property: pleat the number of lines, vent the side of the body, twist the
// path, embroidery the colour. A pleat with a vent thus gives five lines at u = 0.5, pushed
// towards negative z.
void add_feature_lines(DetailPass& pass) {
  const LineSet& set = pass.groups.lines;
  const std::uint32_t count = set.pleat ? 5 : 2;
  const float base = set.vent ? 0.5f : 0.0f;
  const float dz = set.vent ? -0.003f : 0.004f;
  const bool hem_band = set.vent || set.slit;
  const fw::Vec3 colour = set.embroidery ? pass.accent : pass.colour * 0.8f;
  std::vector<float> rows(11);
  for (std::uint32_t m = 0; m <= 10; ++m) rows[m] = to_float(m) / 10.0f;
  for (std::uint32_t l = 0; l < count; ++l) {
    // Centres the lines on the base: five give k from -2 to 2, two give -0.5 and 0.5.
    const float k = to_float(l) - to_float(count - 1) / 2.0f;
    const auto curve = [&](float n) {
      // Twisted lines meet at both ends and spread in the middle, two of them to 0.05 either side;
      // straight ones keep a spacing of 0.028.
      const float sideways = set.twist ? 0.1f * k * std::sin(PI * n) : 0.028f * k;
      const float v = hem_band ? 0.34f * n : 0.18f + 0.6f * n;
      return pass.sample(frac(base + sideways), v).position + fw::Vec3{0.0f, 0.0f, dz};
    };
    pass.builder.add_ribbon(curve, rows, 0.0037f, colour, 1.0f, 0.33f);
  }
}

// Each ring is split into 56 dashes, lifted 0.002 off the cloth. The 56 also stands in the vertex
// count.
void add_hem_stitching(DetailPass& pass) {
  for (const float h : {0.024f, 0.042f}) {
    const auto curve = [&pass, h](float q) { return radial_offset(pass.sample(q, h).position, 0.002f, q); };
    for (std::uint32_t k = 0; k < 56; ++k) pass.builder.add_stitch_dash(curve, k, 56, 0.00125f, pass.stitch, 1.0f, 0.54f);
  }
}

}  // namespace kelvo::garments::apparel::detail
