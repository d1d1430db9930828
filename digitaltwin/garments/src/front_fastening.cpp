// Detail group 10 of tops and coats: the front fastening. The layout (how
// far down the front it runs, half placket or slanted, how many buttons in
// which columns) is decided once; then the placket strip, and either the
// zip pull with its teeth or the buttons and toggles.

#include <array>
#include <cmath>
#include <vector>

#include "upper_detail_pieces.hpp"
#include "vector_rules.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::frac;
using garments::detail::normalise_or;
using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

constexpr fw::Vec3 ZIP_TEETH{0.245f, 0.196f, 0.133f};

struct ButtonShape {
  fw::Vec3 radii{0.005f, 0.005f, 0.003f};
  float thickness = 0.003f;
};

// Toggles are tested first, so a garment with both features gets the toggle, 28 mm across and 10
// mm high. The thickness matters only to add_detailed_button; the ellipsoids take the radii alone.
ButtonShape button_shape(const GarmentSpec& spec) noexcept {
  if (spec.has_feature("toggles")) return {{0.014f, 0.005f, 0.004f}, 0.004f};
  if (spec.has_feature("tailored")) return {{0.008f, 0.008f, 0.0035f}, 0.0035f};
  return {};
}

// The detailed button's parts: rim, four face quadrants, two threads at
// the finest tier.
std::size_t detailed_button_vertices(const MeshDetail& detail) noexcept {
  // Each product is (columns + 1) * (rows + 1) of a patch in add_detailed_button. Below the finest
  // tier that gives 52 + 208 = 260 vertices, at the finest 68 + 208 + 60 = 336. A grid size
  // changed there must be changed here too.
  const std::size_t rim = (detail.finest ? 17 : 13) * 4;
  return rim + 4 * 13 * 4 + (detail.finest ? 2 * 6 * 5 : 0);
}

// The other factor in an ellipsoid's count is the segment number passed to add_ellipsoid plus one:
// 5 gives 6 * 6, 8 gives 9 * 6.
constexpr std::size_t ELLIPSOID_RINGS = 6;

}  // namespace

// Later blocks override earlier ones, so the order of the tests is the precedence. The half
// placket comes before coat and buttons, which keeps a polo with buttons on the short line. Only
// zip, buttons, double and toggles set applies; polo alone picks a layout but leaves it false.
FrontFastening FrontFastening::of(const GarmentSpec& spec, std::string_view neck) noexcept {
  FrontFastening f;
  const bool coat = spec.slot == static_cast<std::uint8_t>(GarmentSlot::Coat);
  f.zip = spec.has_feature("zip");
  const bool buttons = spec.has_feature("buttons"), dbl = spec.has_feature("double");
  const bool toggles = spec.has_feature("toggles");
  f.applies = f.zip || buttons || dbl || toggles;
  if (spec.has_feature("polo") || spec.has_feature("halfplacket")) {
    f.length = 0.42f;
    f.count = 3;
    f.half = true;
  } else if (coat || neck == "collar" || toggles || buttons) {
    f.length = 1.0f;
    f.count = 5;
  } else {
    f.length = 0.42f;
    f.count = 3;
  }
  f.double_columns = dbl;
  f.slanted = spec.has_feature("diagonal") || neck == "wrap";
  f.hidden = spec.has_feature("hidden");
  if (spec.has_feature("shirttail"))
    f.count = 7;
  else if (spec.has_feature("tailored") && dbl)
    f.count = 2;
  else if (toggles)
    f.count = 4;
  // Hidden beats every count, number words included. Otherwise the first matching word replaces
  // what was chosen above: shirttail gives 7 buttons, shirttail with threebutton gives 3.
  if (f.hidden) {
    f.count = 0;
  } else {
    constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> WORDS = {
        {{"onebutton", 1}, {"twobutton", 2}, {"threebutton", 3}, {"fivebutton", 5}}};
    for (const auto& [word, n] : WORDS)
      if (spec.has_feature(word)) {
        f.count = n;
        break;
      }
  }
  return f;
}

// Zero means that no strip is built. The zip is tested before the double columns, so a closed
// garment with both still gets the 10 mm strip.
float FrontFastening::strip_width(bool open_front) const noexcept {
  if (open_front) return 0.0f;
  if (zip) return 0.01f;
  return double_columns ? 0.0f : 0.015f;
}

// Must repeat the conditions of add_front_fastening and its helpers branch by branch, or the count
// and the built mesh drift apart. Five detailed buttons in one column below the finest tier need 5
// * 260 = 1300 vertices besides the strip's two per row.
std::size_t FrontFastening::vertex_count(const GarmentSpec& spec, const MeshDetail& detail,
                                         bool open_front) const noexcept {
  if (!applies) return 0;
  std::size_t count = strip_width(open_front) > 0.0f ? 2 * (std::size_t{detail.rings} + 1) : 0;
  if (zip) {
    if (detail.smooth && !open_front && !hidden) count += 9 * ELLIPSOID_RINGS + (detail.finest ? 35 * 4 : 0);
    return count;
  }
  std::size_t per_button = 6 * ELLIPSOID_RINGS;
  if (detail.smooth) per_button = spec.has_feature("toggles") ? 9 * ELLIPSOID_RINGS : detailed_button_vertices(detail);
  return count + (double_columns ? 2 : 1) * std::size_t{count_buttons()} * per_button;
}

fw::Vec2 FrontFastening::line(float x) const noexcept {
  if (half) return {0.0f, 0.49f + 0.22f * x};
  const float xp = 1.0f - (1.0f - x) * length;
  return {slanted ? frac((1.0f - xp) * 0.11f) : 0.0f, 0.15f + 0.66f * xp};
}

namespace {

void add_placket_strip(DetailPass& pass, const FrontFastening& f, float width) {
  const std::uint32_t n = pass.detail.rings;
  const fw::Vec3 colour = pass.colour * 0.82f;
  const auto at = [&](float x) {
    const fw::Vec2 uv = f.line(x);
    return pass.sample(uv.x, uv.y).position;
  };
  pass.builder.add_grid_patch(1, n, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t s) {
    const float t = to_float(r) / to_float(n);
    // Central difference along the line; the clamps make it one-sided at the two ends, so no
    // sample lies beyond the fastening.
    const fw::Vec3 tangent = normalise_or(at(std::min(t + 0.02f, 1.0f)) - at(std::max(t - 0.02f, 0.0f)), {0, 0, 0});
    // The tangent turned by a quarter in the xy plane: straight up gives +x. A vanishing tangent
    // arrives as zero and falls back to +x as well, so the strip keeps its width.
    const fw::Vec3 side = normalise_or({tangent.y, -tangent.x, 0.0f}, {1.0f, 0.0f, 0.0f});
    return GarmentVertex{.position = at(t) + side * ((to_float(s) - 0.5f) * width) + fw::Vec3{0.0f, 0.0f, 0.004f},
                         .color = colour,
                         .sway = 0.2f,
                         .uv = {3.5f * to_float(s), 3.5f * (1.0f - t)}};
  });
}

// Both branches place the pull at what f.line(0.94) would give: 0.49 + 0.22 * 0.94 = 0.6968 for a
// half placket, and xp = 1 - 0.06 * length otherwise. Changing the constants in line means
// changing them here, or the pull leaves the row of teeth.
void add_zip(DetailPass& pass, const FrontFastening& f) {
  fw::Vec3 anchor;
  if (f.half) {
    anchor = pass.sample(0.0f, 0.6968f).position;
  } else {
    const float y = 1.0f - 0.06f * f.length;
    anchor = pass.sample(f.slanted ? 0.06f * f.length * 0.11f : 0.0f, 0.15f + 0.66f * y).position;
  }
  pass.builder.add_ellipsoid(anchor + fw::Vec3{0.0f, 0.0f, 0.008f}, {0.004f, 0.009f, 0.003f}, HARDWARE_BROWN, 8, 0.1f);
  if (!pass.detail.finest) return;
  const auto curve = [&](float q) {
    const fw::Vec2 uv = f.line(q);
    return pass.sample(uv.x, uv.y).position + fw::Vec3{0.0f, 0.0f, 0.004f};
  };
  // The 35 dashes are the 35 * 4 vertices that vertex_count adds at the finest tier.
  for (std::uint32_t k = 0; k < 35; ++k) pass.builder.add_stitch_dash(curve, k, 35, 0.004f, ZIP_TEETH, 1.0f, 0.2f);
}

// Outline of a quarter disc of radius 0.9 at g in 0..3: out along x, round
// the arc, back along y.
fw::Vec2 quadrant_outline(float g) noexcept {
  // The outline starts and ends at the origin and is continuous at g = 1 and g = 2, so the patch
  // built on it closes. The middle of the arc, g = 1.5, is about (0.636, 0.636).
  if (g < 1.0f) return {0.9f * g, 0.0f};
  if (g < 2.0f) return {0.9f * std::cos((g - 1.0f) * PI / 2.0f), 0.9f * std::sin((g - 1.0f) * PI / 2.0f)};
  return {0.0f, 0.9f * (3.0f - g)};
}

void add_detailed_button(DetailPass& pass, fw::Vec3 c, const ButtonShape& shape, fw::Vec3 colour) {
  const float rx = shape.radii.x, ry = shape.radii.y, h = shape.thickness;
  const std::uint32_t p = pass.detail.finest ? 16 : 12;
  // A short barrel from the back to the front, bulging 10 %.
  pass.builder.add_grid_patch(p, 3, true, GridFacing::Outward, [&](std::uint32_t i, std::uint32_t j) {
    const float t = to_float(i) / 3.0f, theta = TWO_PI * to_float(j) / to_float(p);
    // The front edge ends at 0.9 of the radii and at height h, which is where the outer arc of the
    // face quadrants lies; the two must stay equal or a gap opens between barrel and face.
    const float bulge = 0.9f + 0.1f * std::sin(PI * t);
    return GarmentVertex{.position = {c.x + std::cos(theta) * rx * bulge, c.y + std::sin(theta) * ry * bulge, c.z + t * h},
                         .color = colour * (0.72f + 0.28f * t),
                         .sway = 0.18f,
                         .uv = {4.0f * to_float(j) / to_float(p), 3.5f * (1.0f - t)}};
  });
  // A domed face in four quadrants, each pierced by one hole.
  for (std::uint32_t q = 0; q < 4; ++q) {
    const float psi = to_float(q) * PI / 2.0f;
    const float cs = std::cos(psi), sn = std::sin(psi);
    // Columns run counter-clockwise as on the barrel, but rows run outwards from the hole instead
    // of towards +z. That reverses the winding, hence the opposite facing.
    pass.builder.add_grid_patch(12, 3, true, GridFacing::Inward, [&](std::uint32_t i, std::uint32_t col) {
      const float w = to_float(i) / 3.0f, f = to_float(col) / 12.0f;
      const fw::Vec2 outline = quadrant_outline(3.0f * f);
      const fw::Vec2 hole_centre{0.25f, 0.25f};
      const fw::Vec2 to = outline - hole_centre;
      // Each outline point is pulled towards the hole centre until it is 0.115 away, so hole and
      // outline points pair up along straight rays. The outline never comes nearer to the centre
      // than 0.25, so the hole stays inside its quadrant.
      const float len = std::sqrt(to.x * to.x + to.y * to.y);
      const float inv = 1.0f / len;
      const fw::Vec2 hole = garments::detail::has_finite_positive_reciprocal(len)
                                ? hole_centre + to * (0.115f * inv)
                                : hole_centre;
      const fw::Vec2 wv = outline * w + hole * (1.0f - w);
      const float x = wv.x * cs - wv.y * sn, y = wv.x * sn + wv.y * cs;
      // 0.81 is 0.9 squared: the height is 0.54 h in the middle of the button and reaches h at the
      // arc.
      const float dome = 0.54f + 0.46f * std::min((x * x + y * y) / 0.81f, 1.0f);
      return GarmentVertex{.position = {c.x + x * rx, c.y + y * ry, c.z + dome * h},
                           .color = colour * (0.75f + 0.25f * w),
                           .sway = 0.18f,
                           .uv = {4.0f * f, 3.5f * (1.0f - w)}};
    });
  }
  if (!pass.detail.finest) return;
  const fw::Vec3 thread = colour * 0.53f;
  // Each thread joins the centres of two holes, from x = -0.25 to 0.25 of the radius. Its ends lie
  // at 0.55 h, below the face there (about 0.61 h), and its middle rises to 0.78 h, above it.
  for (const float s : {-1.0f, 1.0f}) {
    const auto bar = [c, rx, ry, h, s](float t) {
      return fw::Vec3{c.x + (0.5f * t - 0.25f) * rx, c.y + 0.25f * s * ry, c.z + (0.55f + 0.23f * std::sin(PI * t)) * h};
    };
    pass.builder.add_cord_tube(bar, 5, 4, 0.075f * rx, [thread](std::uint32_t r, std::uint32_t j) {
      return CordVertexStyle{.color = thread, .sway = 0.18f, .uv = {to_float(j), 3.5f * (1.0f - to_float(r) / 5.0f)}};
    });
  }
}

void add_buttons(DetailPass& pass, const FrontFastening& f) {
  const std::uint32_t count = f.count_buttons();
  if (count == 0) return;
  const GarmentSpec& spec = pass.spec;
  const ButtonShape shape = button_shape(spec);
  const bool toggles = spec.has_feature("toggles"), tailored = spec.has_feature("tailored");
  fw::Vec3 colour = pass.accent;
  if (pass.double_tailored)
    colour = pass.colour * 0.29f;
  else if (toggles || spec.has_feature("double"))
    colour = HARDWARE_BROWN;
  const bool open = pass.groups.open_front;
  const std::vector<float> columns = f.double_columns ? std::vector<float>{-0.054f, 0.054f} : std::vector<float>{0.0f};
  for (const float o : columns)
    for (std::uint32_t k = 0; k < count; ++k) {
      // Dividing by count + 1 keeps buttons off both ends of the line: five sit at 1/6 to 5/6.
      // Tailored garments squeeze this into the upper part, so two buttons move from 1/3 and 2/3
      // to about 0.767 and 0.873.
      float m = to_float(k + 1) / to_float(count + 1);
      if (tailored) m = 0.66f + 0.32f * m;
      float u = 0.0f, v = 0.0f, lift = 0.005f;
      if (pass.double_tailored) {
        // Fixed places that ignore m, length and slant. Both columns lie on the same side of u =
        // 0, centred on u = 0.045.
        u = o >= 0.0f ? 0.078f : 0.012f;
        v = 0.545f + 0.095f * to_float(k);
        lift = 0.004f;
      } else if (f.half) {
        v = 0.49f + 0.22f * m;
      } else {
        const float mp = 1.0f - (1.0f - m) * f.length;
        v = 0.15f + 0.66f * mp;
        // With the front open, the columns go to opposite sides of the gap, at u of about 0.964
        // and 0.036. A single column has o = 0 and lands at 0.024.
        if (open)
          u = o < 0.0f ? 0.22f * o + 0.976f : 0.22f * o + 0.024f;
        else
          u = frac(o + (f.slanted ? (1.0f - mp) * 0.11f : 0.0f));
      }
      const fw::Vec3 c = pass.sample(u, v).position + fw::Vec3{0.0f, 0.0f, 0.004f + lift};
      // The segment counts 5 and 8 are the ones vertex_count budgets for.
      if (!pass.detail.smooth)
        pass.builder.add_ellipsoid(c, shape.radii, colour, 5, 0.18f);
      else if (toggles)
        pass.builder.add_ellipsoid(c, shape.radii, colour, 8, 0.18f);
      else
        add_detailed_button(pass, c, shape, colour);
    }
}

}  // namespace

void add_front_fastening(DetailPass& pass) {
  const FrontFastening& f = pass.groups.fastening;
  const bool open = pass.groups.open_front;
  const float width = f.strip_width(open);
  if (width > 0.0f) add_placket_strip(pass, f, width);
  // A zip excludes buttons even when the garment has both features. With an open front it adds
  // nothing, since the strip width is zero too.
  if (f.zip) {
    if (pass.detail.smooth && !open && !f.hidden) add_zip(pass, f);
    return;
  }
  add_buttons(pass, f);
}

}  // namespace kelvo::garments::apparel::detail
