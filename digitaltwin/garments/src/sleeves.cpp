// Sleeves of tops and coats: walk the armhole rim, round its corners, build
// the tube from the sleeve end to the rim, colour it from the garment
// texture, tie its last ring to the rim with seam pairs, then add its trims.

#include <cmath>
#include <vector>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "surface_math.hpp"
#include "top_coat_pieces.hpp"
#include "sleeve_trims.hpp"

namespace kelvo::garments::apparel::detail {

namespace {

// Vertex columns and rows of the armhole edge, both ends included. The quads removed by in_armhole
// stop one short of c_hi and r_hi, so these vertices border the hole.
struct ArmholeBox {
  std::uint32_t c_lo, c_hi, r_lo, r_hi;
};

// With 28 segments and a half width of 2, side +1 gives columns 5 to 9 and side -1 gives 19 to 23.
ArmholeBox armhole_box(const TopCoatFrame& fr, float side) {
  const std::uint32_t centre = side < 0.0f ? 3 * fr.segments / 4 : fr.segments / 4;
  return {centre - fr.armhole_half, centre + fr.armhole_half, fr.armhole_bottom, fr.armhole_top};
}

// Each of the four runs includes its starting corner and leaves its end to the next run, so every
// edge vertex appears once and the loop closes without a repeat. Columns 5 to 9 and rows 11 to 17
// give 2 * 4 + 2 * 6 = 20 entries.
std::vector<patterns::RimEntry> walk_rim(const ArmholeBox& b) {
  std::vector<patterns::RimEntry> rim;
  rim.reserve(2 * (b.c_hi - b.c_lo) + 2 * (b.r_hi - b.r_lo));
  for (std::uint32_t r = b.r_lo; r < b.r_hi; ++r) rim.push_back({b.c_lo, r});
  for (std::uint32_t c = b.c_lo; c < b.c_hi; ++c) rim.push_back({c, b.r_hi});
  for (std::uint32_t r = b.r_hi; r > b.r_lo; --r) rim.push_back({b.c_hi, r});
  for (std::uint32_t c = b.c_hi; c > b.c_lo; --c) rim.push_back({c, b.r_lo});
  return rim;
}

// Sleeve rows of the garment texture: 99/128 at the armhole up to at most
// 121.5/128 at the sleeve end.
void sleeve_colour_pass(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const GarmentPart& tube) {
  const std::uint32_t n = tube.segments, rows = tube.bands;
  // The coordinates must reach the tube's vertices before apply_pattern writes to them by index.
  if (fr.detail_uvs) pad_detail_uvs(builder);
  const GarmentDataRow data = garment_data_row(fr.spec->row_index);
  for (std::uint32_t r = 0; r <= rows; ++r) {
    const float e = 0.86f * fr.sleeve_length * (1.0f - static_cast<float>(r) / static_cast<float>(rows)) + 0.1f;
    const float q = (std::min(e, 1.0f) * 25.0f + 96.5f) / 128.0f;
    for (std::uint32_t k = 0; k <= n; ++k) {
      const std::size_t v = tube.first_vertex + std::size_t{r} * (n + 1) + k;
      const float p = static_cast<float>(k) / static_cast<float>(n);
      apply_pattern(builder, fr.detail_uvs, data, v, p, q);
    }
  }
}

}  // namespace

// Needs the part returned by build_body_shell, because rim vertices are found by row and column in
// its grid of segments + 1 columns. It also changes that shell: rim sway becomes zero and the four
// corners move.
void build_sleeve(GarmentMeshBuilder& builder, const TopCoatFrame& fr, const GarmentPart& shell, float side) {
  const ArmholeBox box = armhole_box(fr, side);
  const std::vector<patterns::RimEntry> rim = walk_rim(box);
  const auto n = static_cast<std::uint32_t>(rim.size());
  const std::uint32_t cols = fr.segments + 1;
  const auto shell_vertex = [&](const patterns::RimEntry& e) {
    return static_cast<std::uint32_t>(shell.first_vertex + std::uint64_t{e.row} * cols + e.column);
  };

  std::vector<fw::Vec3> copied(n);
  for (std::uint32_t k = 0; k < n; ++k) copied[k] = builder.positions[shell_vertex(rim[k])];
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t v = shell_vertex(rim[k]);
    builder.sway[v] = 0.0f;
    const bool corner_col = rim[k].column == box.c_lo || rim[k].column == box.c_hi;
    const bool corner_row = rim[k].row == box.r_lo || rim[k].row == box.r_hi;
    if (corner_col && corner_row) {
      const fw::Vec3 prev = copied[(k + n - 1) % n], next = copied[(k + 1) % n];
      // A corner keeps 62% of its place and takes 19% from each neighbour, read from the unmoved
      // copy. With neighbours 0.02 away along two perpendicular edges, it moves 0.0038 along each.
      // The rounded point may cut into the back, hence the clearance after it.
      const fw::Vec3 rounded = copied[k] * 0.62f + (prev + next) / 2.0f * 0.38f;
      builder.positions[v] = fit::clear_back(fr.body, rounded, 0.011f);
    }
  }
  std::vector<float> angles(n);
  std::vector<fw::Vec3> points(n);
  const auto dc = static_cast<float>(box.c_hi - box.c_lo), dr = static_cast<float>(box.r_hi - box.r_lo);
  // Angles come from the place in the grid box, not from the 3D shape, so they stay evenly ordered
  // around the rim whatever the body. The points are read after the rounding above; taking them
  // from the copy would leave gaps at the corners.
  for (std::uint32_t k = 0; k < n; ++k) {
    const float y = 2.0f * static_cast<float>(rim[k].row - box.r_lo) / dr - 1.0f;
    const float x = side * (1.0f - 2.0f * static_cast<float>(rim[k].column - box.c_lo) / dc);
    angles[k] = std::atan2(y, x);
    points[k] = builder.positions[shell_vertex(rim[k])];
  }

  const patterns::SleeveSampleContext ctx{.rim = rim,
                                          .is_coat = fr.is_coat,
                                          .sleeve_length = fr.sleeve_length,
                                          .spec = fr.spec,
                                          .body = fr.body,
                                          .side = side,
                                          .rim_angles = angles,
                                          .coat_open = fr.coat_open,
                                          .boxy_rib_crew = fr.boxy_rib_crew,
                                          .ease = fr.ease,
                                          .rim_points = points,
                                          .detail = fr.detail,
                                          .words = fr.words};
  const std::uint32_t rows = fr.detail.rings;
  patterns::SleeveRing ring;
  const GarmentPart tube =
      builder.add_grid_patch(n, rows, true, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t k) {
        const float p = static_cast<float>(r) / static_cast<float>(rows);
        const float u = static_cast<float>(k) / static_cast<float>(n);
        // The ring is computed at the first column and reused for the rest of the row. This relies
        // on the callback being run row by row with k starting at 0; any other order would use the
        // ring of a different row.
        if (k == 0) ring = patterns::sleeve_ring(ctx, p);
        return sample_vertex(patterns::sleeve_sample(ctx, ring, u, p), {16.0f * u, 21.0f * (1.0f - p)});
      });
  // This replaces the colours sampled for the tube and keeps their alpha. It runs before the
  // trims, which keep the colours they set themselves.
  sleeve_colour_pass(builder, fr, tube);
  // One pair more than the rim has vertices: the tube repeats its first column at k = n, and that
  // copy is tied to rim vertex 0 as well.
  for (std::uint32_t k = 0; k <= n; ++k)
    builder.seams.push_back({shell_vertex(rim[k % n]),
                             static_cast<std::uint32_t>(tube.first_vertex + std::uint64_t{rows} * (n + 1) + k)});
  build_sleeve_trims(builder, fr, ctx);
}

}  // namespace kelvo::garments::apparel::detail
