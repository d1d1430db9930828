// The backpack's carrying parts: shoulder straps and what hangs on them,
// top and side handles, the hip belt, compression and sternum straps.

#include <cmath>
#include <vector>

#include "../surface_math.hpp"
#include "backpack_pieces.hpp"
#include "kelvo/digitaltwin/garments/accessory_rules.hpp"

namespace kelvo::garments::accessories {

using garments::detail::frac;
using garments::detail::PI;
using garments::detail::signed_pow;

namespace {

float strap_width(const BackpackFrame& fr) noexcept {
  // Vests and slings are decided before the row is looked at, so a vest in row 42 still gets
  // 0.056.
  if (fr.shape == "vest" || fr.spec->has_feature("sling")) return 0.056f;
  if (fr.number == "30") return 0.01f;
  return row_is(fr.number, {"37", "42", "49"}) ? 0.021f : 0.035f;
}

// A rounded box section around the torso at angle th (0 at the front).
fw::Vec3 around_torso(float half_width, float centre_z, float half_depth, float th, float y) {
  // An exponent below 1 pushes the diagonals outward from an ellipse: at 45 degrees each axis
  // reaches about 0.75 of its half extent instead of 0.71. The height is used as given, so callers
  // must already have scaled it to the wearer.
  return {half_width * signed_pow(std::sin(th), 0.82f), y, centre_z + half_depth * signed_pow(std::cos(th), 0.82f)};
}

}  // namespace

void build_strap_side(GarmentMeshBuilder& builder, const BackpackFrame& fr, float c) {
  const GarmentSpec& spec = *fr.spec;
  const bool sling = spec.has_feature("sling");
  // A sling's strap crosses the body: with c = 1 it leaves the pack's top at 0.105, on the +x
  // side, and returns low at 0.845, on the -x side. Other straps stay on their own side.
  const float c_low = sling ? -c : c;
  const float top_around = c < 0.0f ? 0.895f : 0.105f;
  const float low_around = c_low < 0.0f ? 0.845f : 0.155f;
  const float t = fr.layer, k = fr.height_scale;
  // The path leaves the pack near its top, goes over the shoulder, down the front and back to the
  // pack near its bottom. Only the literal heights are multiplied by k, because sampled points are
  // already at the wearer's scale.
  const StrapPathContext path{.points = {fr.sample(top_around, 0.9f),
                                         fw::Vec3{0.132f * c, 1.4f * k + 0.3f * t, -0.027f},
                                         fw::Vec3{0.128f * c, 1.344f * k, t + 0.146f},
                                         fw::Vec3{(sling ? -0.04f : 0.146f) * c, 1.168f * k, t + 0.168f},
                                         fw::Vec3{c_low * (0.7f * t + 0.204f), 0.984f * k, t + 0.114f},
                                         fr.sample(low_around, 0.14f)},
                              .body = fr.body,
                              .margin = t};
  const float w = strap_width(fr);
  const fw::Vec3 accent = spec.accent, main = spec.color;
  // The cap limits the number of path points, each of which needs a torso lookup, however fine the
  // mesh gets.
  const std::uint32_t n = std::min(fr.detail.rings, 20u);
  const auto fn = static_cast<float>(n);
  // One path point per station: holding it onto the torso costs more than
  // the rest of the strap's vertex.
  std::vector<fw::Vec3> stations(n + 1);
  for (std::uint32_t u = 0; u <= n; ++u) stations[u] = strap_path_point(path, static_cast<float>(u) / fn);
  builder.add_grid_patch(5, n, false, GridFacing::Outward, [&](std::uint32_t u, std::uint32_t kk) {
    const float p = static_cast<float>(u) / fn, q = static_cast<float>(kk) / 5.0f;
    // The bulge is zero along both edges and at both ends, so the strap still meets the pack
    // exactly where the path does.
    const float bulge = 0.008f * std::sin(PI * q) * std::sin(PI * p);
    // With five columns q moves in steps of 0.2, so only the two outermost vertex lines take the
    // darker edge colour.
    const bool edge = fr.detail.smooth && (q < 0.12f || q > 0.88f);
    return GarmentVertex{.position = stations[u] + fw::Vec3{(q - 0.5f) * w, bulge, bulge},
                         .color = edge ? accent * 0.73f : accent,
                         .sway = 0.13f,
                         .uv = {2.45f * q, 14.0f * (1.0f - p)}};
  });

  const std::uint32_t r = fr.detail.rings;
  const auto fr_r = static_cast<float>(r);
  if (row_is(fr.number, {"01", "11", "15", "16", "18", "19", "25", "28"})) {
    // The strip is centred on the strap's upper anchor, which is on the side facing the wearer, so
    // its padding is pushed towards +z. It rises from 0.13 to 0.86 of the pack's height.
    builder.add_grid_patch(5, r, false, GridFacing::Outward, [&](std::uint32_t e, std::uint32_t kk) {
      const float f = static_cast<float>(e) / fr_r, q = static_cast<float>(kk) / 5.0f;
      return GarmentVertex{
          .position = fr.sample(top_around + (q - 0.5f) * 0.085f, 0.13f + 0.73f * f) +
                      fw::Vec3{0.0f, 0.0f, 0.007f + 0.013f * std::sin(PI * q) * std::sin(PI * f)},
          .color = accent * 0.67f,
          .sway = 0.02f,
          .uv = {3.5f * q, 10.5f * (1.0f - f)}};
    });
  }
  if (fr.shape == "vest") {
    const std::uint32_t h = r / 2;
    const auto fh = static_cast<float>(h);
    std::vector<fw::Vec3> rows(h + 1);
    // The pocket reuses the strap's own path between 0.54 and 0.72, so it follows the strap
    // wherever that is held to the torso. Points are computed once per row and shared by its eight
    // columns.
    for (std::uint32_t e = 0; e <= h; ++e) rows[e] = strap_path_point(path, 0.54f + 0.18f * (static_cast<float>(e) / fh));
    builder.add_grid_patch(7, h, false, GridFacing::Outward, [&](std::uint32_t e, std::uint32_t kk) {
      const float p = static_cast<float>(e) / fh, q = static_cast<float>(kk) / 7.0f;
      return GarmentVertex{.position = rows[e] +
                                       fw::Vec3{(q - 0.5f) * 0.91f * w, -0.013f,
                                                0.009f + 0.022f * std::sin(PI * q) * std::sin(PI * p)},
                           .color = p < 0.12f ? accent : main,
                           .sway = 0.08f,
                           .uv = {3.5f * q, 3.5f * (1.0f - p)}};
    });
  }
  if (fr.detail.smooth) {
    // At 0.7 the slider falls within the stretch of path that is held to the torso, and it spans
    // the strap's full width.
    const fw::Vec3 at = strap_path_point(path, 0.7f);
    accessory_tube(builder, [&](float e) { return at + fw::Vec3{(e - 0.5f) * w, 0.0f, 0.0f}; }, 1, 6, 0.006f, main * 0.55f,
        0.1f);
  }
  if (spec.has_feature("frame")) {
    accessory_tube(builder,
        [&](float s) { return fr.sample(top_around + 0.06f * c, s) + fw::Vec3{0.012f * c, 0.0f, 0.009f}; }, 8, 7,
        fr.number == "16" ? 0.006f : 0.004f, {0.27f, 0.27f, 0.27f}, 0.0f);
  }
  const float top = fr.measures.top;
  if (spec.has_feature("buckle")) {
    // Half the depth is the pack's nominal outer face, so 0.53 places the strap just beyond it.
    // The z is constant, so the strap hangs straight instead of following the surface.
    const float x = 0.26f * c * fr.width, z = fr.axis_top_depth - 0.53f * fr.depth;
    accessory_ribbon(
        builder,
        [&](float p) { return fw::Vec3{x, k * (top - 0.55f * fr.height + 0.52f * fr.height * p), z}; }, 10, 0.017f,
        accent, 0.1f);
    // The clip sits on the strap, about 0.31 of the way up: (0.55 - 0.39) / 0.52. Its larger depth
    // offset puts it in front of the ribbon.
    builder.add_ellipsoid({x, k * (top - 0.39f * fr.height), fr.axis_top_depth - 0.58f * fr.depth},
                          {0.013f, 0.011f, 0.006f}, {0.041f, 0.041f, 0.041f}, 8, 0.08f);
  }
  if (spec.has_feature("wheels")) {
    builder.add_ellipsoid({0.42f * c * fr.width, k * (top - fr.height - 0.01f), fr.axis_top_depth + 0.32f * fr.depth},
                          {0.022f, 0.024f, 0.019f}, {0.027f, 0.027f, 0.027f}, 10, 0.0f);
  }
}

void build_handles_and_belt(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  const GarmentSpec& spec = *fr.spec;
  const bool tote = spec.has_feature("tote");
  const fw::Vec3 accent = spec.accent;
  const std::vector<float> centres = tote ? std::vector<float>{0.0f, 0.5f} : std::vector<float>{0.09f};
  for (const float h : centres) {
    // The wrap matters at the torso side: for h = 0 the ends are 0.87 and 0.13, and for h = 0.09
    // they are 0.96 and 0.22.
    const fw::Vec3 a = fr.sample(frac(h - 0.13f), 0.97f), b = fr.sample(frac(h + 0.13f), 0.97f);
    const float lift = tote ? 0.086f : 0.033f;
    // A straight line between the two anchors plus a sine lift, which is zero at the ends, so the
    // handle stays attached while its middle rises.
    accessory_tube(builder, [&](float t) { return a * (1.0f - t) + b * t + fw::Vec3{0.0f, lift * std::sin(PI * t), 0.0f}; }, 9,
        5, tote ? 0.0065f : 0.0045f, accent, 0.12f);
  }
  if (row_is(fr.number, {"21", "22", "23", "25"})) {
    // Fraction 0.25 is the +x side, so bowing in x moves the grip away from the pack while both
    // ends stay on it.
    accessory_tube(builder,
        [&](float t) { return fr.sample(0.25f, 0.39f + 0.23f * t) + fw::Vec3{0.033f * std::sin(PI * t), 0.0f, 0.0f}; },
        9, 5, 0.005f, accent, 0.06f);
  }
  if (spec.has_feature("hipbelt")) {
    const bool female = fr.body.is_female();
    const float half_width = female ? 0.17642856f : 0.17442855f;
    const float centre_z = female ? -0.0031428561f : 0.010857135f;
    const float half_depth = female ? 0.113f : 0.11985713f;
    const std::uint32_t columns = fr.detail.segments / 2;
    const auto fc = static_cast<float>(columns);
    const float out = fr.layer + 0.012f;
    builder.add_grid_patch(columns, 4, false, GridFacing::Outward, [&](std::uint32_t kk, std::uint32_t j) {
      const float r = static_cast<float>(kk) / 4.0f;
      // Angle 0 is the front, and the belt runs to 0.915 PI on either side. That leaves a gap of
      // 0.17 PI, about 31 degrees, at the middle of the back, behind which the pack sits.
      const float th = (1.83f * static_cast<float>(j) / fc - 0.915f) * PI;
      return GarmentVertex{
          .position = around_torso(half_width + out, centre_z, half_depth + out, th, fr.height_scale * (0.83f + 0.054f * r)),
          .color = accent,
          .sway = 0.018f,
          .uv = {17.5f * static_cast<float>(j) / fc, 2.1f * (1.0f - r)}};
    });
  }
}

void build_cross_straps(GarmentMeshBuilder& builder, const BackpackFrame& fr) {
  const fw::Vec3 accent = fr.spec->accent;
  if (row_is(fr.number, {"11", "16", "18", "19", "20", "22", "23", "25", "28", "31", "35"})) {
    for (const float s : {-1.0f, 1.0f})
      for (const float h : {0.26f, 0.69f}) {
        accessory_ribbon(
            builder,
            [&](float t) {
              // Each strap starts beyond the centre line on the other side: for s = 1 it runs from
              // 0.407 to 0.717, for s = -1 from 0.593 to 0.283. The pair therefore overlaps across
              // the middle of the outer face.
              return fr.sample(0.5f + 0.31f * s * (t - 0.3f), h + 0.026f * (t - 0.5f)) + fw::Vec3{0.0f, 0.0f, -0.01f};
            },
            8, 0.018f, accent, 0.02f);
        // The clip lies on its strap at t = 0.8, since 0.31 * (0.8 - 0.3) = 0.155 and 0.026 * (0.8
        // - 0.5) = 0.0078. Changing the ribbon's formula means changing these numbers as well.
        if (fr.detail.smooth)
          builder.add_ellipsoid(fr.sample(0.5f + 0.155f * s, h + 0.0078f) + fw::Vec3{0.009f * s, 0.0f, -0.01f},
                                {0.009f, 0.011f, 0.004f}, accent * 0.63f, 5, 0.0f);
      }
    return;
  }
  if (!row_is(fr.number, {"12", "26", "27"})) return;
  const std::vector<float> heights = fr.number == "27" ? std::vector<float>{1.16f, 1.26f} : std::vector<float>{1.18f};
  for (const float h : heights) {
    // The outline is looked up at the male-scale height. The wearer's scale is applied only when
    // the vertex is placed, so h must not be scaled beforehand.
    const BodyOutline o = fit::body_outline_at(fr.body, h);
    const float centre_z = (o.back_z + o.front_z) / 2.0f, half_depth = (o.front_z - o.back_z) / 2.0f;
    const float out = fr.layer + 0.035f;
    builder.add_grid_patch(10, 2, false, GridFacing::Outward, [&](std::uint32_t e, std::uint32_t kk) {
      const float q = static_cast<float>(e) / 2.0f;
      // The strap covers 0.64 radians, about 37 degrees, on each side of the front.
      const float th = (static_cast<float>(kk) / 10.0f - 0.5f) * 1.28f;
      return GarmentVertex{.position = around_torso(o.half_width + out, centre_z, half_depth + out, th,
                                                    fr.height_scale * (h + 0.022f * (q - 0.5f))),
                           .color = accent,
                           .sway = 0.03f,
                           .uv = {3.5f * static_cast<float>(kk) / 10.0f, 3.5f * (1.0f - q)}};
    });
  }
}

}  // namespace kelvo::garments::accessories
