// The trouser builder: derived measures and the tucked rule, the seat and
// waistband, legs and seams, the pattern pass, pockets, zip rings,
// topstitching, the front stage, and the invariants over every catalog row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "kelvo/digitaltwin/garments/trouser_frame.hpp"

#include "garment_checks.hpp"
#include "catalog_row_fixture.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
using fixture::row;
using fixture::TIERS;

GarmentSpec variant(const char* id, const char* features, std::uint8_t fabric) {
  GarmentSpec s = row(id);
  s.features = features;
  s.fabric = fabric;
  return s;
}

OutfitContext alone(const GarmentSpec& spec) { return apparel::outfit_context({.trousers = &spec}); }
OutfitContext with_boot(const GarmentSpec& spec, float boot_top) {
  OutfitContext o = alone(spec);
  o.boot_top = boot_top;
  return o;
}

GarmentMeshBuilder build(const GarmentSpec& spec, const MeshDetail& detail, const OutfitContext& outfit,
                         const FitBody& body = MALE) {
  return apparel::build_garment_mesh(spec, body, detail, outfit, testing::catalog());
}
GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier) {
  return build(spec, MeshDetail::for_tier(tier), alone(spec));
}

apparel::TrouserFrame frame_of(const GarmentSpec& spec, const MeshDetail& detail, const OutfitContext& outfit) {
  return apparel::derive_trouser_frame(MALE, detail, spec, trousers_params(spec, outfit));
}

struct Shape {
  std::uint32_t segments, bands;
  bool closed;
  friend bool operator==(const Shape&, const Shape&) = default;
};
Shape shape(const GarmentPart& p) { return {p.segments, p.bands, p.closed}; }
std::vector<Shape> shapes(const GarmentMeshBuilder& b) {
  std::vector<Shape> out;
  for (const GarmentPart& p : b.parts) out.push_back(shape(p));
  return out;
}
// The two legs: the parts of S segments and `rings` bands, closed.
std::vector<GarmentPart> legs(const GarmentMeshBuilder& b, QualityTier tier) {
  const MeshDetail d = MeshDetail::for_tier(tier);
  std::vector<GarmentPart> out;
  for (const GarmentPart& p : b.parts)
    if (shape(p) == Shape{d.segments, d.rings, true}) out.push_back(p);
  return out;
}
std::size_t count(const GarmentMeshBuilder& b, Shape s) {
  std::size_t n = 0;
  for (const GarmentPart& p : b.parts) n += shape(p) == s;
  return n;
}

constexpr Shape DASH{1, 1, false};
constexpr Shape RIBBON{1, 12, false};
constexpr Shape BUTTON{7, 5, true};
constexpr Shape LOOP{3, 3, false};
constexpr Shape CORD{5, 6, true};
constexpr Shape PATCH_POCKET{6, 5, false};
constexpr Shape WELT{4, 8, true};
constexpr Shape SIDE_PATCH{5, 6, false};

TEST(TrouserFrame, tucked_is_the_complement_of_the_boot_rule) {
  // (row, hem width factor, boot top): a boot is cut under the trousers or
  // the trousers are tucked, never both and never neither.
  for (const char* id : {"TRS-01", "TRS-07", "TRS-49"})
    for (const float hemw : {1.02f, 1.2199f, 1.22f, 1.26f, 1.4499f, 1.45f, 1.64f, 1.72f})
      for (const float boot_top : {0.0f, 0.156f, 0.2699f, 0.27f, 0.3f, 0.451f}) {
        GarmentSpec spec = row(id);
        spec.trousers().hem_ease = hemw;
        const bool tucked = apparel::trousers_tucked(spec, hemw, boot_top);
        if (boot_top > 0.0f) {
          const bool cut = apply_boot_rule(1.0f, &spec, boot_top) < 1.0f;
          EXPECT_NE(tucked, cut) << id << " " << hemw << " " << boot_top;
        } else {
          EXPECT_FALSE(tucked);
        }
        if (std::string(id) == "TRS-01") {
          EXPECT_FALSE(tucked);
        }
        const apparel::TrouserFrame f = frame_of(spec, MeshDetail::for_tier(QualityTier::Eco), with_boot(spec, boot_top));
        EXPECT_EQ(f.tucked, tucked);
      }
}

TEST(TrouserFrame, measures_table) {
  GarmentSpec spec = row("TRS-07");
  spec.trousers().hem_ease = 1.26f;
  EXPECT_EQ(frame_of(spec, MeshDetail::for_tier(QualityTier::Eco), with_boot(spec, 0.3f)).hem, 0.3f - 0.018f);
  EXPECT_FLOAT_EQ(frame_of(spec, MeshDetail::for_tier(QualityTier::Eco), with_boot(spec, 0.3f)).hem, 0.282f);
  spec.trousers().hem_ease = 1.64f;
  EXPECT_EQ(frame_of(spec, MeshDetail::for_tier(QualityTier::Eco), with_boot(spec, 0.3f)).hem, spec.trousers().hem_height);
  // TRS-01 keeps its hem over any boot.
  EXPECT_EQ(frame_of(row("TRS-01"), MeshDetail::for_tier(QualityTier::Eco), with_boot(row("TRS-01"), 0.451f)).hem,
            0.08f);

  const std::uint32_t seat[] = {4, 5, 8, 12};
  for (std::size_t t = 0; t < 4; ++t)
    EXPECT_EQ(frame_of(spec, MeshDetail::for_tier(TIERS[t]), alone(spec)).seat_bands, seat[t]);

  const apparel::TrouserFrame jeans = frame_of(row("TRS-01"), MeshDetail::for_tier(QualityTier::Ultra), alone(row("TRS-01")));
  EXPECT_TRUE(jeans.denim);
  EXPECT_TRUE(jeans.texture_mode);
  EXPECT_EQ(jeans.cling, 0.91f - 0.72f * (1.25f - 1.0f));
  EXPECT_EQ(jeans.leg_length, 1.02f - 0.08f);
  // The cling factor clamps at both ends of the thigh range.
  GarmentSpec wide = row("TRS-04");
  EXPECT_EQ(frame_of(wide, MeshDetail::for_tier(QualityTier::Eco), alone(wide)).cling, 0.91f - 0.72f * (1.64f - 1.0f) < 0.33f ? 0.33f : 0.91f - 0.72f * (1.64f - 1.0f));
  EXPECT_EQ(frame_of(row("TRS-28"), MeshDetail::for_tier(QualityTier::Eco), alone(row("TRS-28"))).cling,
            0.91f - 0.72f * (1.015f - 1.0f));
  GarmentSpec clamped = row("TRS-28");
  clamped.trousers().leg_ease = 0.9f;
  EXPECT_EQ(frame_of(clamped, MeshDetail::for_tier(QualityTier::Eco), alone(clamped)).cling, 0.95f);
  clamped.trousers().leg_ease = 1.9f;
  EXPECT_EQ(frame_of(clamped, MeshDetail::for_tier(QualityTier::Eco), alone(clamped)).cling, 0.33f);
  // Thread colour is not clamped: a light row exceeds 1.
  GarmentSpec light = row("TRS-07");
  light.color = {0.95f, 0.95f, 0.95f};
  light.accent = {1.0f, 1.0f, 1.0f};
  const apparel::TrouserFrame lf = frame_of(light, MeshDetail::for_tier(QualityTier::Ultra), alone(light));
  EXPECT_GT(lf.thread_colour.x, 1.0f);
  EXPECT_EQ(lf.thread_colour, (light.color * 0.7f + light.accent * 0.3f) * 1.2f);
  // An openknit row bakes its palette at every tier.
  EXPECT_FALSE(frame_of(variant("TRS-07", "pockets", 2), MeshDetail::for_tier(QualityTier::Ultra), alone(light)).texture_mode);
}

TEST(TrouserSeat, waistband_spans_and_waist_edge_stripe) {
  for (const auto& [w, lo] : {std::pair{1.02f, 0.986f}, std::pair{0.96f, 0.926f}}) {
    GarmentSpec spec = row("TRS-07");
    spec.trousers().waist_height = w;
    const GarmentMeshBuilder b = build(spec, QualityTier::Eco);
    const GarmentPart& band = b.parts[1];
    ASSERT_EQ(shape(band), (Shape{12, 3, true}));
    for (std::uint32_t c = 0; c <= 12; ++c) {
      EXPECT_NEAR(b.positions[band.first_vertex + c].y, lo, 2e-6f);
      EXPECT_NEAR(b.positions[band.first_vertex + 3 * 13 + c].y, w, 2e-6f);
    }
    // The seat's ring 0 lies at crotch height whatever the row.
    EXPECT_NEAR(b.positions[b.parts[0].first_vertex].y, 0.772f, 1e-6f);
  }
  const GarmentSpec& stripe = row("TRS-12");
  for (const QualityTier tier : TIERS) {
    const GarmentMeshBuilder b = build(stripe, tier);
    const apparel::TrouserFrame f = frame_of(stripe, MeshDetail::for_tier(tier), alone(stripe));
    const GarmentPart& edge = b.parts[2];
    ASSERT_EQ(shape(edge), (Shape{f.detail.segments, 2, true}));
    for (std::uint64_t v = edge.first_vertex; v < edge.first_vertex + edge.vertex_count(); ++v)
      EXPECT_EQ(b.colors[v], fw::Vec4(f.stripe_colour * 0.67f, 1.0f)) << v;
  }
}

TEST(TrouserLegs, eco_sizes_and_seams) {
  const GarmentSpec& spec = row("TRS-34");  // pleat + liner + pockets
  const GarmentMeshBuilder b = build(spec, QualityTier::Eco);
  const std::vector<Shape> eco = {{12, 4, true},  {12, 3, true}, {12, 2, true},  {12, 6, true}, {12, 2, true},
                                  {12, 3, true},  {12, 6, true}, {12, 2, true},  {12, 3, true}};
  EXPECT_EQ(shapes(b), eco);
  EXPECT_EQ(b.parts[3].vertex_count(), 91u);
  const GarmentMeshBuilder ultra = build(spec, QualityTier::Ultra);
  EXPECT_EQ(shape(ultra.parts[3]), (Shape{40, 24, true}));

  // Seams: the first leg pairs seat columns 6..12, the second 0..6.
  ASSERT_EQ(b.seams.size(), 14u);
  const auto seat0 = static_cast<std::uint32_t>(b.parts[0].first_vertex);
  const auto top1 = static_cast<std::uint32_t>(b.parts[3].first_vertex) + 6 * 13;
  const auto top2 = static_cast<std::uint32_t>(b.parts[6].first_vertex) + 6 * 13;
  for (std::uint32_t i = 0; i < 7; ++i) {
    EXPECT_EQ(b.seams[i].a, seat0 + 6 + i);
    EXPECT_EQ(b.seams[i].b, top1 + 6 + i);
    EXPECT_EQ(b.seams[7 + i].a, seat0 + i);
    EXPECT_EQ(b.seams[7 + i].b, top2 + i);
  }
  // Seamed vertices share one normal; seat column S/2 takes the second
  // leg's (its pair comes last).
  for (std::size_t i = 1; i < b.seams.size(); ++i) EXPECT_EQ(b.normals[b.seams[i].a], b.normals[b.seams[i].b]) << i;

  // Two-layer shorts get a liner per leg, 3.9 cm below the leg surface.
  const GarmentMeshBuilder shorts = build(row("TRS-49"), QualityTier::Eco);
  EXPECT_EQ(count(shorts, {12, 3, true}), 2u + 1u);  // the waistband is the third
  EXPECT_EQ(count(shorts, CORD), 2u);
}

TEST(TrouserLegs, hem_facing_starts_on_the_hem_and_draws_in) {
  const GarmentSpec& spec = row("TRS-28");
  const GarmentMeshBuilder b = build(spec, QualityTier::Balanced);
  const apparel::TrouserFrame f = frame_of(spec, MeshDetail::for_tier(QualityTier::Balanced), alone(spec));
  const GarmentPart& leg = b.parts[3];
  const GarmentPart& facing = b.parts[4];
  ASSERT_EQ(shape(facing), (Shape{20, 2, true}));
  const patterns::TrouserLegContext ctx = apparel::trouser_leg_context(f, -1.0f);
  const LegSection centre = fit::body_section_at(MALE, f.hem, -1.0f);
  for (std::uint32_t c = 0; c <= 20; ++c) {
    const float u = static_cast<float>(c) / 20.0f;
    const patterns::SurfaceSample p0 = patterns::trouser_leg_sample(ctx, u, 0.0f);
    EXPECT_EQ(b.positions[facing.first_vertex + c], b.positions[leg.first_vertex + c]);
    EXPECT_EQ(b.colors[facing.first_vertex + c], fw::Vec4(p0.color * 0.61f, 1.0f));
    // The last ring is drawn 7.2 % of the way in towards the leg's axis.
    const fw::Vec3 last = b.positions[facing.first_vertex + 2 * 21 + c];
    const fw::Vec3 p1 = patterns::trouser_leg_sample(ctx, u, 0.045f).position;
    const fw::Vec3 m = p0.position * 0.4f + p1 * 0.6f;
    EXPECT_NEAR(last.x, 0.928f * m.x + 0.072f * centre.centre_x, 1e-6f);
    EXPECT_NEAR(last.z, 0.928f * m.z + 0.072f * centre.centre_z, 1e-6f);
  }
}

TEST(TrouserLegs, tucked_leg_starts_at_the_raised_hem) {
  GarmentSpec spec = row("TRS-07");
  spec.trousers().hem_ease = 1.26f;
  const GarmentMeshBuilder b = build(spec, MeshDetail::for_tier(QualityTier::Eco), with_boot(spec, 0.3f));
  const GarmentPart& leg = b.parts[3];
  for (std::uint32_t c = 0; c <= 12; ++c) EXPECT_NEAR(b.positions[leg.first_vertex + c].y, 0.282f, 1e-6f);
}

TEST(TrouserPattern, second_leg_palette_columns_run_the_other_way) {
  const GarmentSpec& spec = row("TRS-07");
  const GarmentMeshBuilder b = build(spec, QualityTier::Eco);
  EXPECT_TRUE(b.detail_uvs.empty());
  const apparel::TrouserFrame f = frame_of(spec, MeshDetail::for_tier(QualityTier::Eco), alone(spec));
  ASSERT_EQ(legs(b, QualityTier::Eco).size(), 2u);
  const GarmentPart leg2 = legs(b, QualityTier::Eco)[1];
  const GarmentDataRow data = garment_data_row(spec.row_index);
  for (std::uint32_t r = 0; r <= leg2.bands; ++r)
    for (std::uint32_t c = 0; c <= 12; ++c) {
      const std::uint64_t v = leg2.first_vertex + r * 13 + c;
      const float d = (f.waist - b.positions[v].y) / f.leg_length;
      const float t = (std::min(std::abs(d), 1.0f) * 93.0f + 0.5f) / 128.0f;
      const float column = c == 0 || c == 12 ? 0.0f : std::floor(128.0f - 128.0f * static_cast<float>(c) / 12.0f);
      EXPECT_EQ(b.colors[v], fw::Vec4(data.pattern_colour((column + 0.5f) / 128.0f, t), 1.0f)) << r << "," << c;
    }
  // The seat's top ring (the waist) reads texture row 0; column 3 of 12 reads texel column 32.
  const GarmentPart& seat = b.parts[0];
  EXPECT_EQ(b.colors[seat.first_vertex + 4 * 13 + 3], fw::Vec4(data.pattern_colour(32.5f / 128.0f, 0.5f / 128.0f), 1.0f));
}

TEST(TrouserPattern, texture_mode_coordinates) {
  const GarmentSpec& spec = row("TRS-07");
  const GarmentMeshBuilder b = build(spec, QualityTier::Balanced);
  ASSERT_EQ(legs(b, QualityTier::Balanced).size(), 2u);
  const GarmentPart leg1 = legs(b, QualityTier::Balanced)[0], leg2 = legs(b, QualityTier::Balanced)[1];
  ASSERT_EQ(b.detail_uvs.size(), leg2.first_vertex + leg2.vertex_count());
  // The waistband keeps the "no detail" coordinate and its own colour.
  const GarmentPart& band = b.parts[1];
  EXPECT_EQ(b.detail_uvs[band.first_vertex + 5], fw::Vec2(0.5f, 0.99f));
  EXPECT_NE(b.colors[band.first_vertex + 5], fw::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(b.detail_uvs[leg2.first_vertex + 5].x, -5.0f / 20.0f);
  EXPECT_EQ(b.colors[leg2.first_vertex + 5], fw::Vec4(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(b.detail_uvs[leg1.first_vertex + 5].x, 5.0f / 20.0f);
  // Openknit bakes the palette even at the finer tiers.
  EXPECT_TRUE(build(variant("TRS-07", "pockets", 2), QualityTier::Ultra).detail_uvs.empty());
}

TEST(TrouserPockets, piping_choice_and_order) {
  // Piping of S/2 bands around 4 segments, built from the balanced tier up.
  const GarmentSpec& jeans = row("TRS-01");
  const MeshDetail s12{12, 6, true, false};
  const GarmentMeshBuilder b12 = build(jeans, s12, alone(jeans));
  EXPECT_EQ(count(b12, {4, 6, true}), 2u);
  for (const GarmentPart& p : b12.parts)
    if (shape(p) == Shape{4, 6, true}) {
      EXPECT_EQ(p.vertex_count(), 35u);
    }
  EXPECT_EQ(count(build(jeans, QualityTier::Ultra), {4, 20, true}), 2u);
  EXPECT_EQ(count(build(jeans, QualityTier::Eco), {4, 6, true}), 0u);
  // Only "fly": denim gets the pocket section, other fabrics do not.
  EXPECT_EQ(count(build(row("TRS-05"), QualityTier::Balanced), {4, 10, true}), 2u);
  EXPECT_EQ(count(build(row("TRS-13"), QualityTier::Balanced), {4, 10, true}), 0u);
  EXPECT_EQ(count(build(row("TRS-47"), QualityTier::Balanced), {4, 10, true}), 0u);

  // Denim at ultra: piping, 21 dashes, 2 rivets, then the patch pocket and its
  // 41 stitches, per leg.
  const GarmentMeshBuilder u = build(jeans, QualityTier::Ultra);
  std::size_t at = 0;
  std::size_t legs = 0;
  for (std::size_t i = 0; i < u.parts.size(); ++i) {
    if (!(shape(u.parts[i]) == Shape{4, 20, true})) continue;
    ++legs;
    at = i + 1;
    for (std::size_t k = 0; k < 21; ++k) EXPECT_EQ(shape(u.parts[at + k]), DASH);
    EXPECT_EQ(u.colors[u.parts[at].first_vertex], fw::Vec4(0.35f, 0.22f, 0.11f, 1.0f));
    EXPECT_EQ(shape(u.parts[at + 21]), BUTTON);
    EXPECT_EQ(shape(u.parts[at + 22]), BUTTON);
    EXPECT_EQ(shape(u.parts[at + 23]), PATCH_POCKET);
    for (std::size_t k = 0; k < 41; ++k) EXPECT_EQ(shape(u.parts[at + 24 + k]), DASH);
  }
  EXPECT_EQ(legs, 2u);
  // Below ultra: no topstitching, no rivets, no patch stitches.
  const GarmentMeshBuilder p = build(jeans, QualityTier::Power);
  EXPECT_EQ(count(p, DASH), 0u);
  EXPECT_EQ(count(p, BUTTON), 1u);  // the waistband button only

  // Back pockets: wool with "pockets" a welt, synthetic "cargo" a patch with
  // accent stitches at ultra, never stitches on a welt.
  const GarmentMeshBuilder wool = build(row("TRS-12"), QualityTier::Ultra);
  EXPECT_EQ(count(wool, WELT), 2u);
  EXPECT_EQ(count(wool, PATCH_POCKET), 0u);
  const GarmentSpec& cargo = row("TRS-21");
  const GarmentMeshBuilder c = build(cargo, QualityTier::Ultra);
  EXPECT_EQ(count(c, PATCH_POCKET), 2u);
  for (std::size_t i = 0; i < c.parts.size(); ++i)
    if (shape(c.parts[i]) == PATCH_POCKET) {
      ASSERT_EQ(shape(c.parts[i + 1]), DASH);
      EXPECT_EQ(c.colors[c.parts[i + 1].first_vertex], fw::Vec4(cargo.accent, 1.0f));
      EXPECT_EQ(c.colors[c.parts[i].first_vertex], fw::Vec4(cargo.color * 0.9f, 1.0f));
    }
  // Non-denim rows never get front topstitching or rivets.
  EXPECT_EQ(count(c, BUTTON), 1u);
}

TEST(TrouserPockets, pocket_curves_and_map) {
  for (const float p : {0.0f, 0.5f, 1.0f}) {
    const patterns::TurnAndHeight second = patterns::front_pocket_curve(p, 1.0f, true);
    const patterns::TurnAndHeight first = patterns::front_pocket_curve(p, -1.0f, true);
    EXPECT_GE(second.turn, 0.068f);
    EXPECT_LE(second.turn, 0.184f + 1e-6f);
    EXPECT_NEAR(first.turn, 1.0f - second.turn, 1e-6f);
  }
  EXPECT_FLOAT_EQ(patterns::front_pocket_curve(0.5f, 1.0f, true).height, 0.77f - 0.25f - 0.025f);
  EXPECT_FLOAT_EQ(patterns::front_pocket_curve(1.0f, 1.0f, false).height, 0.33f);
  EXPECT_FLOAT_EQ(patterns::back_pocket_map(0.5f, 0.5f, -1.0f).turn, 0.407f);
  EXPECT_FLOAT_EQ(patterns::back_pocket_map(0.5f, 0.5f, 1.0f).turn, 0.593f);
  EXPECT_FLOAT_EQ(patterns::back_pocket_map(0.5f, 0.0f, 1.0f).height, 0.23f);
  EXPECT_FLOAT_EQ(patterns::back_pocket_map(0.0f, 0.0f, 1.0f).height, 0.29f);
  // Height fractions in single precision: 1 - 0.904 is 0.096000016.
  EXPECT_EQ(1.0f - 0.904f, 0.096000016f);
  EXPECT_EQ(patterns::trouser_height_at(0.904f, 1.02f), 0.772f * 0.096000016f + 1.02f * 0.904f);
}

TEST(TrouserPockets, welt_frame_with_tangent_along_x) {
  GarmentMeshBuilder b;
  b.add_cord_tube([](float t) { return fw::Vec3{t, 1.0f, 0.0f}; }, 8, 4, 0.0015f,
                  [](std::uint32_t, std::uint32_t) { return CordVertexStyle{}; });
  const fw::Vec3 c{0.5f, 1.0f, 0.0f};
  const fw::Vec3 j0 = b.positions[4 * 5 + 0] - c, j1 = b.positions[4 * 5 + 1] - c;
  EXPECT_NEAR(j0.z, 0.0015f, 1e-7f);
  EXPECT_NEAR(j0.y, 0.0f, 1e-7f);
  EXPECT_NEAR(j1.y, -0.0015f, 1e-7f);
  EXPECT_NEAR(j1.z, 0.0f, 1e-7f);
}

TEST(TrouserLegDetails, zip_ring_and_topstitching) {
  const GarmentSpec& zip = row("TRS-41");  // zip, no fly
  EXPECT_EQ(count(build(zip, QualityTier::Eco), RIBBON), 0u);
  const GarmentMeshBuilder b = build(zip, QualityTier::Balanced);
  ASSERT_EQ(count(b, RIBBON), 2u);
  const apparel::TrouserFrame f = frame_of(zip, MeshDetail::for_tier(QualityTier::Balanced), alone(zip));
  std::size_t side = 0;
  for (const GarmentPart& p : b.parts) {
    if (!(shape(p) == RIBBON)) continue;
    EXPECT_EQ(p.vertex_count(), 26u);
    EXPECT_EQ(b.colors[p.first_vertex], fw::Vec4(zip.accent, 1.0f));
    EXPECT_EQ(b.sway[p.first_vertex], 0.3f);
    // A 3 mm radial lift at each row's own turn: the front (row 0) is a
    // plain +z lift, rows 0 and 12 coincide, and every centre point lies at
    // least 2.5 mm outside the leg, the back included.
    const patterns::TrouserLegContext leg = apparel::trouser_leg_context(f, side == 0 ? -1.0f : 1.0f);
    const patterns::TrouserLegRow ring = patterns::trouser_leg_row(leg, 0.48f);
    const float cx = ring.body.centre_x, cz = ring.body.centre_z;
    for (std::uint32_t r = 0; r <= 12; ++r) {
      const float s = static_cast<float>(r) / 12.0f;
      const fw::Vec3 surface = patterns::trouser_leg_sample(leg, s, 0.48f).position;
      const fw::Vec3 mid = (b.positions[p.first_vertex + 2 * r] + b.positions[p.first_vertex + 2 * r + 1]) * 0.5f;
      const float a = 6.2831855f * s;
      EXPECT_NEAR(mid.x - surface.x, 0.003f * std::sin(a), 1e-6f) << r;
      EXPECT_NEAR(mid.y, surface.y, 1e-6f) << r;
      EXPECT_NEAR(mid.z - surface.z, 0.003f * std::cos(a), 1e-6f) << r;
      const float out = std::hypot(mid.x - cx, mid.z - cz) - std::hypot(surface.x - cx, surface.z - cz);
      EXPECT_GE(out, 0.0025f) << "row " << r << " side " << side;
    }
    ++side;
  }
  // Ultra: 48 side-seam and 30 hem dashes per leg (TRS-41 has no other dashes).
  const GarmentMeshBuilder u = build(zip, QualityTier::Ultra);
  EXPECT_EQ(count(u, DASH), 2u * 78u);
  const apparel::TrouserFrame uf = frame_of(zip, MeshDetail::for_tier(QualityTier::Ultra), alone(zip));
  std::size_t d = 0;
  for (const GarmentPart& p : u.parts)
    if (shape(p) == DASH) {
      EXPECT_EQ(u.colors[p.first_vertex], fw::Vec4(uf.thread_colour, 1.0f));
      EXPECT_EQ(u.sway[p.first_vertex], d % 78 < 48 ? 0.22f : 0.34f);
      ++d;
    }
}

TEST(TrouserFront, stages) {
  // No fly, no draw: the build ends after the second leg.
  const GarmentMeshBuilder plain = build(row("TRS-28"), QualityTier::Ultra);
  EXPECT_EQ(count(plain, BUTTON) + count(plain, RIBBON) + count(plain, CORD), 0u);
  // "fly" without smooth: strip and button only.
  const GarmentMeshBuilder eco = build(row("TRS-05"), QualityTier::Eco);
  ASSERT_GE(eco.parts.size(), 2u);
  EXPECT_EQ(shape(eco.parts[eco.parts.size() - 2]), RIBBON);
  EXPECT_EQ(eco.parts[eco.parts.size() - 2].vertex_count(), 26u);
  EXPECT_EQ(shape(eco.parts.back()), BUTTON);
  EXPECT_EQ(eco.parts.back().vertex_count(), 48u);
  EXPECT_EQ(eco.parts.size(), 9u);
  // Loops: six on denim, five with "loops", none otherwise.
  EXPECT_EQ(count(build(row("TRS-05"), QualityTier::Balanced), LOOP), 6u);
  EXPECT_EQ(count(build(row("TRS-03"), QualityTier::Balanced), LOOP), 6u);
  EXPECT_EQ(count(build(row("TRS-47"), QualityTier::Balanced), LOOP), 5u);
  EXPECT_EQ(count(build(row("TRS-13"), QualityTier::Balanced), LOOP), 0u);
  EXPECT_EQ(count(build(variant("TRS-13", "loops", 4), QualityTier::Balanced), LOOP), 0u);  // no fly
  EXPECT_EQ(count(build(row("TRS-47"), QualityTier::Eco), LOOP), 0u);
  // Denim at ultra: strip, six loops, 21 fly dashes, button, in that order.
  const GarmentMeshBuilder u = build(row("TRS-05"), QualityTier::Ultra);
  const std::size_t n = u.parts.size();
  EXPECT_EQ(shape(u.parts[n - 1]), BUTTON);
  for (std::size_t k = 2; k <= 22; ++k) EXPECT_EQ(shape(u.parts[n - k]), DASH);
  EXPECT_EQ(u.colors[u.parts[n - 2].first_vertex], fw::Vec4(0.36f, 0.23f, 0.12f, 1.0f));
  for (std::size_t k = 23; k <= 28; ++k) EXPECT_EQ(shape(u.parts[n - k]), LOOP);
  EXPECT_EQ(shape(u.parts[n - 29]), RIBBON);
  // The fly strip lies on the +x side of the front centre.
  for (std::uint64_t v = u.parts[n - 29].first_vertex; v < u.parts[n - 29].first_vertex + 26; ++v)
    EXPECT_GT(u.positions[v].x, 0.0f);
  // "draw" with "fly" takes the fly branch; "draw" alone gives two cords
  // and no button, also on denim.
  const GarmentMeshBuilder both = build(variant("TRS-13", "draw+fly", 4), QualityTier::Balanced);
  EXPECT_EQ(count(both, CORD), 0u);
  EXPECT_EQ(shape(both.parts.back()), BUTTON);
  const GarmentMeshBuilder draw = build(row("TRS-04"), QualityTier::Ultra);  // denim, draw
  ASSERT_GE(draw.parts.size(), 2u);
  EXPECT_EQ(shape(draw.parts[draw.parts.size() - 2]), CORD);
  EXPECT_EQ(shape(draw.parts.back()), CORD);
  EXPECT_EQ(draw.parts.back().vertex_count(), 42u);
  EXPECT_LT(draw.positions[draw.parts[draw.parts.size() - 2].first_vertex + 6 * 6].x,
            draw.positions[draw.parts.back().first_vertex + 6 * 6].x);
  EXPECT_EQ(count(draw, LOOP), 0u);
  EXPECT_EQ(shape(draw.parts[draw.parts.size() - 3]), DASH);  // the hem topstitch, not a button
}

TEST(TrouserDetails, side_patch_once_per_leg_from_balanced_up) {
  EXPECT_EQ(count(build(row("TRS-23"), QualityTier::Eco), SIDE_PATCH), 0u);
  // "cargo" and "panel" together still build one patch per leg (plus the
  // two patch back pockets of a cargo row, which are 6 x 5).
  EXPECT_EQ(count(build(row("TRS-23"), QualityTier::Balanced), SIDE_PATCH), 2u);
  EXPECT_EQ(count(build(row("TRS-49"), QualityTier::Balanced), SIDE_PATCH), 2u);
}

// Every TRS catalog row at a tier, both sexes, with no shoes, over the
// boots SHO-33 and with a 0.3 m boot top (rows under the threshold
// tucked).
void check_every_trouser_row(QualityTier tier) {
  const GarmentSpec& boots = row("SHO-33");
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Trousers)) {
    const OutfitContext outfits[] = {alone(*spec), apparel::outfit_context({.trousers = spec, .shoes = &boots}),
                                     with_boot(*spec, 0.3f)};
    for (const FitBody* body : {&MALE, &FEMALE})
      for (std::size_t o = 0; o < std::size(outfits); ++o) {
        const GarmentMeshBuilder b = build(*spec, MeshDetail::for_tier(tier), outfits[o], *body);
        const std::string where = spec->identifier + " outfit " + std::to_string(o) + (body->is_female() ? " F" : " M");
        const apparel::TrouserFrame f =
            apparel::derive_trouser_frame(*body, MeshDetail::for_tier(tier), *spec, trousers_params(*spec, outfits[o]));
        EXPECT_EQ(b.vertex_count(), apparel::trouser_vertex_count(f)) << where;
        EXPECT_FALSE(b.open_front || b.long_open_front);
        ASSERT_NO_FATAL_FAILURE(testing::expect_valid_garment(b, where));
        for (std::size_t v = 0; v < b.positions.size(); ++v) {
          const fw::Vec3 p = b.positions[v];
          ASSERT_TRUE(std::abs(p.x) < 0.5f && p.y > 0.0f && p.y < 1.1f && std::abs(p.z) < 0.4f)
              << where << " vertex " << v << " at " << p.x << "," << p.y << "," << p.z;
        }
      }
  }
}

TEST(TrouserInvariants, every_catalog_row_at_eco) { check_every_trouser_row(QualityTier::Eco); }
TEST(TrouserInvariants, every_catalog_row_at_balanced) { check_every_trouser_row(QualityTier::Balanced); }
TEST(TrouserInvariants, every_catalog_row_at_power) { check_every_trouser_row(QualityTier::Power); }
TEST(TrouserInvariants, every_catalog_row_at_ultra) { check_every_trouser_row(QualityTier::Ultra); }

TEST(TrouserInvariants, two_builds_are_byte_identical) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Trousers))
    for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
      const GarmentMeshBuilder a = build(*spec, tier), b = build(*spec, tier);
      ASSERT_EQ(a.vertex_count(), b.vertex_count());
      const std::size_t n = a.positions.size();
      EXPECT_EQ(std::memcmp(a.positions.data(), b.positions.data(), n * sizeof(fw::Vec3)), 0);
      EXPECT_EQ(std::memcmp(a.normals.data(), b.normals.data(), n * sizeof(fw::Vec3)), 0);
      EXPECT_EQ(std::memcmp(a.tangents.data(), b.tangents.data(), n * sizeof(fw::Vec4)), 0);
      EXPECT_EQ(std::memcmp(a.colors.data(), b.colors.data(), n * sizeof(fw::Vec4)), 0);
      EXPECT_EQ(std::memcmp(a.uvs.data(), b.uvs.data(), n * sizeof(fw::Vec2)), 0);
      EXPECT_EQ(std::memcmp(a.sway.data(), b.sway.data(), n * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(a.sway_aux.data(), b.sway_aux.data(), n * sizeof(float)), 0);
      ASSERT_EQ(a.detail_uvs.size(), b.detail_uvs.size());
      if (!a.detail_uvs.empty()) {
        EXPECT_EQ(std::memcmp(a.detail_uvs.data(), b.detail_uvs.data(), a.detail_uvs.size() * sizeof(fw::Vec2)), 0);
      }
      EXPECT_EQ(a.indices, b.indices);
      EXPECT_EQ(a.seams.size(), b.seams.size());
    }
}

}  // namespace
}  // namespace kelvo::garments
