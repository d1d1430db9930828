/*
 * Lays small trims on a finished sleeve by sampling the same surface function that shaped the
 * tube, at chosen heights p, and shifting the results slightly. Because the samples share the
 * tube's context, the trims follow its bends, ease and clearance without reading the tube's
 * vertices. The entry function computes the arm centre at the sleeve end once and hands it to the
 * trims near the cuff, which use it as the point to push away from or shrink towards. Detail level
 * and garment words decide which trims are added, and each one appends to the builder.
 */
#include "sleeve_trims.hpp"

#include <cmath>
#include <vector>

#include "surface_math.hpp"

namespace kelvo::garments::apparel::detail {

using garments::detail::PI;
using garments::detail::TWO_PI;

namespace {

fw::Vec3 arm_axis_point(const TopCoatFrame& fr, float along, float side) {
  const ArmSection a = fit::arm_section_at(fr.body, along, side);
  return {a.centre_x, a.centre_y, a.centre_z};
}

// Moves p by d away from centre; a zero or non-finite direction leaves p.
fw::Vec3 push_from(fw::Vec3 p, float d, fw::Vec3 centre) {
  return p + garments::detail::normalise_or(p - centre, {0.0f, 0.0f, 0.0f}) * d;
}

// Three rows of vertices around the upper sleeve. The cosine tilts the band, so p varies between
// 0.605 and 0.695 on the first row, and it has the same value at g = 0 and g = 1, so the band
// closes. The small push outwards keeps it from coinciding with the tube.
void shoulder_seam_band(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const patterns::SleeveSampleContext& sl) {
  const auto n = static_cast<std::uint32_t>(sl.rim.size());
  builder.add_grid_patch(n, 2, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t j) {
    const float f = static_cast<float>(k) / 2.0f, g = static_cast<float>(j) / static_cast<float>(n);
    const float p = 0.65f + 0.045f * std::cos(TWO_PI * g) + 0.025f * f;
    patterns::SurfaceSample sm = patterns::sleeve_sample(sl, g, p);
    sm.position = push_from(sm.position, 0.0016f, arm_axis_point(fr, 0.055f * p + fr.sleeve_length * (1.0f - p), sl.side));
    sm.color = sm.color * (0.82f + 0.11f * f);
    return sample_vertex(sm, {16.0f * g, 0.35f * (1.0f - f)});
  });
}

void sleeve_hem_facing(GarmentMeshBuilder& builder, const patterns::SleeveSampleContext& sl, fw::Vec3 end_axis) {
  const auto n = static_cast<std::uint32_t>(sl.rim.size());
  // The sleeve end and the ring above it, once per column for all rows.
  std::vector<patterns::SurfaceSample> end(n + 1);
  std::vector<fw::Vec3> up(n + 1);
  for (std::uint32_t j = 0; j <= n; ++j) {
    const float g = static_cast<float>(j) / static_cast<float>(n);
    end[j] = patterns::sleeve_sample(sl, g, 0.0f);
    up[j] = patterns::sleeve_sample(sl, g, 0.08f).position;
  }
  // Row 0 lies exactly on the sleeve edge. Rows 1 and 2 move a quarter and a half of the way to
  // the ring above while shrinking towards the arm centre by 4.25% and 8.5%, which turns the
  // facing up inside the sleeve.
  builder.add_grid_patch(n, 2, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t j) {
    const float g = static_cast<float>(j) / static_cast<float>(n);
    const float w = static_cast<float>(k) / 4.0f, h = 0.0425f * static_cast<float>(k);
    const fw::Vec3 q = end[j].position * (1.0f - w) + up[j] * w;
    return GarmentVertex{.position = q * (1.0f - h) + end_axis * h,
                         .color = end[j].color * 0.62f,
                         .alpha = 1.0f,
                         .sway = end[j].sway,
                         .sway_aux = 1.0f,
                         .uv = {16.0f * g, 1.575f * (1.0f - static_cast<float>(k) / 2.0f)}};
  });
}

void cuff_stitch_rows(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const patterns::SleeveSampleContext& sl,
                      fw::Vec3 end_axis) {
  // Remembers where this trim starts, so that the loop at the end changes the sway_aux of its own
  // vertices only. That works as long as positions and sway_aux grow in step.
  const std::size_t first = builder.positions.size();
  for (const float p : {0.035f, 0.065f}) {
    const CurveFn curve = [&](float q) {
      return push_from(patterns::sleeve_sample(sl, q, p).position, 0.0016f, end_axis);
    };
    for (std::uint32_t k = 0; k < 36; ++k)
      builder.add_stitch_dash(curve, k, 36, 0.0011f, fr.spec->color * 0.79f, 1.0f, 0.18f);
  }
  for (std::size_t v = first; v < builder.sway_aux.size(); ++v) builder.sway_aux[v] = 1.0f;
}

// Four rows from p = 0.019 to 0.11, lifted by 0.0034. That is more than the 0.0016 of the stitch
// rows, so the band covers them when both are built.
void cuff_band(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const patterns::SleeveSampleContext& sl,
               fw::Vec3 end_axis) {
  const auto n = static_cast<std::uint32_t>(sl.rim.size());
  const std::size_t first = builder.positions.size();
  const fw::Vec3 colour = fr.spec->color;
  builder.add_grid_patch(n, 3, true, GridFacing::Outward, [&](std::uint32_t k, std::uint32_t j) {
    const float m = static_cast<float>(k) / 3.0f, g = static_cast<float>(j) / static_cast<float>(n);
    patterns::SurfaceSample sm = patterns::sleeve_sample(sl, g, 0.019f + 0.091f * m);
    sm.position = push_from(sm.position, 0.0034f, end_axis);
    sm.color = colour * 0.91f;
    return sample_vertex(sm, {16.0f * g, 1.785f * (1.0f - m)});
  });
  // The height is 0.019 + 0.091 * 0.65, about two thirds up the band, and the lift equals the
  // band's, so the button's centre lies on the band and half of it stands out.
  const fw::Vec3 centre = push_from(patterns::sleeve_sample(sl, 0.23f, 0.07815f).position, 0.0034f, end_axis);
  builder.add_ellipsoid(centre, {0.005f, 0.0048f, 0.0048f}, colour * (fr.words.storm ? 0.53f : 0.87f), 6, 0.13f);
  for (std::size_t v = first; v < builder.sway_aux.size(); ++v) builder.sway_aux[v] = 1.0f;
}

}  // namespace

// top_coat_vertex_count repeats these conditions to size the lists, so a change to a condition or
// a row count here belongs there too.
void build_sleeve_trims(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const patterns::SleeveSampleContext& sl) {
  const bool smooth = fr.detail.smooth;
  const fw::Vec3 end_axis = arm_axis_point(fr, fr.sleeve_length, sl.side);
  if (smooth && fr.boxy_rib_crew) shoulder_seam_band(builder, fr, sl);
  if (smooth) sleeve_hem_facing(builder, sl, end_axis);
  if (fr.detail.finest && (fr.words.boxy || fr.words.ringer || fr.words.rib)) cuff_stitch_rows(builder, fr, sl, end_axis);
  if (smooth && fr.words.cuff) cuff_band(builder, fr, sl, end_axis);
}

}  // namespace kelvo::garments::apparel::detail
