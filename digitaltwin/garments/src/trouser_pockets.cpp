// The pocket section of a leg pass: front pocket piping, the denim
// topstitching and rivets along it, and the back pocket (patch or welt).

#include <cmath>

#include "surface_math.hpp"
#include "trouser_pieces.hpp"

namespace kelvo::garments::apparel::detail {

namespace {

constexpr fw::Vec3 DENIM_THREAD{0.35f, 0.22f, 0.11f};

// Maps p from 0 to 1 along the pocket opening onto the hip surface. For side -1 the curve wraps
// its negative turn into 0 to 1, so p = 0 gives turn 0.932 instead of -0.068.
fw::Vec3 front_pocket_point(const TrouserFrame& fr, float p, float side) {
  const patterns::TurnAndHeight q = patterns::front_pocket_curve(p, side, fr.denim);
  return hip_point_at(fr, q.turn, q.height);
}

void build_front_pocket(GarmentMeshBuilder& builder, const TrouserFrame& fr, float side) {
  // Pushes the cord 3.5 mm forward and 2 mm towards its own side, so that it lies on the cloth and
  // not in it.
  const fw::Vec3 lift{0.002f * side, 0.0f, 0.0035f};
  const std::uint32_t bands = fr.detail.segments / 2;
  const fw::Vec3 colour = fr.piping_colour;
  builder.add_cord_tube([&](float v) { return front_pocket_point(fr, v, side) + lift; }, bands, 4,
                        fr.denim ? 0.0025f : 0.0016f, [&](std::uint32_t r, std::uint32_t j) {
                          const float v = static_cast<float>(r) / static_cast<float>(bands);
                          return CordVertexStyle{.color = colour, .alpha = 1.0f, .sway = 0.0f, .sway_aux = 0.0f,
                                                 .uv = {static_cast<float>(j), 3.5f * (1.0f - v)}};
                        });
  // Every trouser gets the piping; the stitches and rivets below are for denim at the finest tier
  // alone.
  if (!fr.denim || !fr.detail.finest) return;

  // The stitch line runs 3.6 mm below the piping curve and 2 mm further forward.
  const fw::Vec3 dash_lift{0.002f * side, -0.0036f, 0.0035f + 0.002f};
  const CurveFn dash = [&](float s) { return front_pocket_point(fr, s, side) + dash_lift; };
  for (std::uint32_t k = 0; k < 21; ++k) builder.add_stitch_dash(dash, k, 21, 0.0012f, DENIM_THREAD, 1.0f, 0.0f);
  // One rivet near each end of the curve, just short of the ends themselves.
  for (const float s : {0.02f, 0.97f}) {
    const fw::Vec3 p = front_pocket_point(fr, s, side);
    builder.add_ellipsoid({p.x + 0.002f * side, p.y, p.z + 0.0035f + 0.0025f}, {0.0033f, 0.0033f, 0.0018f},
                          {0.33f, 0.23f, 0.15f}, 7, 0.0f);
  }
}

// Stand-off of the patch pocket behind the seat: 4 mm at the sides, 7 mm in
// the middle, straight along -z.
float bulge(float u) { return 0.003f * std::sin(garments::detail::PI * u) + 0.004f; }

// v runs from the pocket's bottom edge to its top. The bottom dips to a point: at v = 0 the height
// fraction is 0.29 at the corners and 0.23 in the middle, while the top edge is level at 0.67.
fw::Vec3 pocket_point(const TrouserFrame& fr, float u, float v, float side) {
  const patterns::TurnAndHeight m = patterns::back_pocket_map(u, v, side);
  return hip_point_at(fr, m.turn, m.height);
}

void build_back_pocket(GarmentMeshBuilder& builder, const TrouserFrame& fr, float side) {
  // The pocket's centre turn, 0.593 or 0.407 by side. It repeats the centre in back_pocket_map,
  // and the two must stay equal or the bottom stitches leave the patch.
  const float cb = 0.5f + 0.093f * side;
  if (!fr.denim && !fr.words.cargo) {
    // Welt: a thin horizontal piping across the seat.
    const fw::Vec3 colour = fr.welt_colour;
    builder.add_cord_tube(
        [&](float t) { return hip_point_at(fr, cb + (t - 0.5f) * 0.141f, 0.56f) + fw::Vec3{0.0f, 0.0f, -0.0032f}; },
        8, 4, 0.0015f, [&](std::uint32_t r, std::uint32_t j) {
          // 0.125 is one over the 8 bands passed above; change both together.
          const float t = static_cast<float>(r) * 0.125f;
          return CordVertexStyle{.color = colour, .alpha = 1.0f, .sway = 0.0f, .sway_aux = 0.0f,
                                 .uv = {static_cast<float>(j), 3.5f * (1.0f - t)}};
        });
    return;
  }

  // The divisors 5 and 6 below match the rows and columns here, so u and v reach exactly 1 at the
  // last vertices.
  builder.add_grid_patch(6, 5, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    const float v = static_cast<float>(r) / 5.0f;
    const float u = static_cast<float>(c) / 6.0f;
    return GarmentVertex{.position = pocket_point(fr, u, v, side) + fw::Vec3{0.0f, 0.0f, -bulge(u)},
                         .color = fr.patch_colour,
                         .alpha = 1.0f,
                         .sway = 0.0f,
                         .sway_aux = 0.0f,
                         .uv = {3.5f * u, 3.5f * (1.0f - v)}};
  });
  if (!fr.detail.finest) return;

  const fw::Vec3 thread = fr.denim ? DENIM_THREAD : fr.spec->accent;
  for (const float uk : {0.08f, 0.92f}) {
    // The stitches add 2 mm to the patch's own stand-off at the same u, which keeps them outside
    // the bulged cloth.
    const CurveFn up = [&](float v) {
      return pocket_point(fr, uk, v, side) + fw::Vec3{0.0f, 0.0f, -(bulge(uk) + 0.002f)};
    };
    for (std::uint32_t k = 0; k < 13; ++k) builder.add_stitch_dash(up, k, 13, 0.0012f, thread, 1.0f, 0.0f);
  }
  // This is back_pocket_map written out at v = 0.09: the width factor is 0.7 + 0.3 * 0.09 = 0.727
  // and the height 0.29 + 0.38 * 0.09 = 0.3242. A change to that map's constants has to be
  // repeated here.
  const CurveFn across = [&](float u) {
    const float a = cb + (u - 0.5f) * 0.143f * 0.727f;
    const float h = 0.3242f - 0.91f * 0.06f * (1.0f - std::abs(2.0f * u - 1.0f));
    return hip_point_at(fr, a, h) + fw::Vec3{0.0f, 0.0f, -(bulge(u) + 0.002f)};
  };
  for (std::uint32_t k = 0; k < 15; ++k) builder.add_stitch_dash(across, k, 15, 0.0012f, thread, 1.0f, 0.0f);
}

}  // namespace

void build_pocket_section(GarmentMeshBuilder& builder, const TrouserFrame& fr, float side) {
  build_front_pocket(builder, fr, side);
  build_back_pocket(builder, fr, side);
}

}  // namespace kelvo::garments::apparel::detail
