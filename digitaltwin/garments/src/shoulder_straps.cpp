// Shoulder straps of strap and racer tops, and the band that finishes the
// shell's cut-off upper edge.

#include <array>
#include <cmath>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "surface_math.hpp"
#include "top_coat_pieces.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

// Each strap is a quadratic curve per column, from the front edge of the shell over the shoulder
// to the back edge. side is -1 or 1 and mirrors it.
void strap(GarmentMeshBuilder& builder, const TopCoatFrame& fr, float side) {
  const float width = fr.torso.word == patterns::NeckWord::Cowl ? 0.013f : 0.034f;
  // Racer straps land closer to the centre back: the inner column ends 0.046 from u = 0.5 instead
  // of 0.104.
  const float back_offset = fr.racer ? 0.046f : 0.104f;
  const std::uint32_t rows = fr.rings;
  const float height_scale = fr.body.is_female() ? FEMALE_HEIGHT_SCALE : 1.0f;
  const fw::Vec3 colour = fr.spec->color;
  // The two ends of each column's line, sampled once for all its rows.
  std::array<fw::Vec3, 4> front{}, back{};
  for (std::uint32_t j = 0; j <= 3; ++j) {
    const float n = 0.78f * (width * (static_cast<float>(j) / 3.0f));
    float u_front = side * (n + 0.105f);
    // The torso parameter wraps at the centre front, so -0.105 becomes 0.895. The back needs no
    // wrap, as it stays near 0.5.
    if (u_front < 0.0f) u_front += 1.0f;
    front[j] = patterns::torso_sample(fr.torso, u_front, 0.787f).position;
    back[j] = patterns::torso_sample(fr.torso, 0.5f - side * (n + back_offset), 0.787f).position;
  }
  // Mirroring reverses the direction of the columns, so the facing is swapped to keep both straps
  // turned outwards.
  builder.add_grid_patch(3, rows, false, side < 0.0f ? GridFacing::Inward : GridFacing::Outward,
                         [&](std::uint32_t r, std::uint32_t j) {
                           const float e = static_cast<float>(r) / static_cast<float>(rows);
                           const float a = static_cast<float>(j) / 3.0f;
                           const float m = width * a;
                           const fw::Vec3 f = front[j], b = back[j];
                           const float sx = side * (m + 0.106f), sy = (1.432f - 0.019f * a) * height_scale;
                           // Chosen so that the curve passes through the shoulder point (sx, sy,
                           // -0.003) at e = 0.5: a quadratic's midpoint is a quarter of each end
                           // plus half the control point.
                           const fw::Vec3 ctrl{2.0f * sx - (f.x + b.x) / 2.0f, 2.0f * sy - (f.y + b.y) / 2.0f,
                                               -(f.z + b.z) / 2.0f - 0.006f};
                           fw::Vec3 p = f * ((1.0f - e) * (1.0f - e)) + ctrl * (2.0f * e * (1.0f - e)) + b * (e * e);
                           // Applied after the curve, so the final point can differ from the one
                           // computed above.
                           p = fit::clear_shoulder(fr.body, p, e);
                           return GarmentVertex{.position = p,
                                                .color = colour * (0.9f + 0.1f * std::sin(PI * a)),
                                                .alpha = 1.0f,
                                                .sway = 0.0f,
                                                .sway_aux = 0.0f,
                                                .uv = {0.98f * a, 8.05f * (1.0f - e)}};
                         });
}

}  // namespace

void build_shoulder_straps(GarmentMeshBuilder& builder, const TopCoatFrame& fr) {
  strap(builder, fr, -1.0f);
  strap(builder, fr, 1.0f);
  const std::uint32_t s = fr.segments;
  // The band spans t from 0.768 to 0.8, which takes in the strap ends at 0.787.
  builder.add_grid_patch(s, 3, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t c) {
    const float h = static_cast<float>(k) / 3.0f;
    const float u = static_cast<float>(c) / static_cast<float>(s);
    patterns::SurfaceSample sm = patterns::torso_sample(fr.torso, u, 0.768f + 0.032f * h);
    const float wave = std::sin(PI * h);
    // Lift is 0.001 on both edges and about 0.0027 on the two inner rows, where the sine is 0.866.
    const float d = 0.001f + 0.002f * wave;
    const float a = TWO_PI * u;
    sm.position.x += d * std::sin(a);
    sm.position.z += d * std::cos(a);
    GarmentVertex v = sample_vertex(sm, {28.0f * u, 0.91f * (1.0f - h)});
    // Replaces the colour set by sample_vertex, darkening the edges to 0.88 of the shell's colour.
    v.color = sm.color * (0.88f + 0.12f * wave);
    return v;
  });
}

}  // namespace kelvo::garments::apparel::detail
