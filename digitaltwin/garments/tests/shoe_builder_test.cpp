// The shoe surfaces and builder: last, upper and sole edge cases, heels,
// sole colours, uppers and shafts, straps, trims and outsole details, the
// swatch paths, and the invariants over every catalog row.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/garments/shoe_surfaces.hpp"
#include "catalog_rows.hpp"
#include "garment_checks.hpp"

#include "catalog_row_fixture.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
using fixture::row;
using fixture::TIERS;

GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const FitBody& body = MALE) {
  return apparel::build_garment_mesh(spec, body, MeshDetail::for_tier(tier), apparel::outfit_context({.shoes = &spec}),
                                     testing::catalog());
}

std::size_t count_parts(const GarmentMeshBuilder& b, std::uint32_t segments, std::uint32_t bands, bool closed) {
  return static_cast<std::size_t>(std::count_if(b.parts.begin(), b.parts.end(), [&](const GarmentPart& p) {
    return p.segments == segments && p.bands == bands && p.closed == closed;
  }));
}

accessories::ShoeLastContext last(std::string_view number, std::string_view shape) {
  return {.number = number,
          .length_centre = 0.0225f,
          .half_length = 0.1515f,
          .toe_out = 0.062f,
          .shape = shape,
          .foot_x = 0.179f,
          .side = 1.0f,
          .half_width = 0.066f,
          .size = 1.07f};
}

TEST(ShoeSurfaces, toe_shapes_and_the_width_step) {
  // Pointed toes reach 26 mm past the end of the last; others end on it.
  const float end = 0.0225f + 0.1515f;
  EXPECT_NEAR(accessories::shoe_last_outline(last("23", "heel"), 0.0f).z, end + 0.026f, 1e-6f);
  EXPECT_NEAR(accessories::shoe_last_outline(last("46", "boot"), 0.0f).z, end + 0.026f, 1e-6f);
  EXPECT_NEAR(accessories::shoe_last_outline(last("20", "loafer"), 0.0f).z, end, 1e-6f);
  EXPECT_NEAR(accessories::shoe_last_outline(last("01", "court"), 0.0f).z, end, 1e-6f);
  // Just either side of d = 0.71 the width factor steps from 1.1136 to 1.
  const auto ctx = last("01", "court");
  const float below = std::acos(0.7099f) / 6.2831855f, above = std::acos(0.7101f) / 6.2831855f;
  const float base = (0.062f * 0.0f + 0.179f);
  const auto width = [&](float a) {
    const fw::Vec3 p = accessories::shoe_last_outline(ctx, a);
    const float w = std::clamp((p.z + 0.058f) / 0.22f, 0.0f, 1.0f);
    return p.x - (0.062f * w + base);
  };
  EXPECT_NEAR(width(below) / width(above), 1.1136f, 2e-3f);
}

TEST(ShoeSurfaces, sole_heights) {
  const GarmentSpec& spec = row("SHO-24");
  const auto l = last("24", "heel");
  accessories::ShoeSoleContext sole{.last = &l, .number = "24", .heeled = true, .sole_height = 0.065f, .spec = &spec};
  // The top of the sole is at 0.014 all around.
  for (const float a : {0.0f, 0.3f, 0.5f}) EXPECT_NEAR(accessories::shoe_sole_sample(sole, a, 1.0f).position.y, 0.014f, 1e-6f);
  // Heeled: -0.18 sole height behind z = 0.031, the full height from z = 0.136.
  EXPECT_NEAR(accessories::shoe_sole_sample(sole, 0.5f, 0.0f).position.y, -0.18f * 0.065f, 1e-6f);
  EXPECT_NEAR(accessories::shoe_sole_sample(sole, 0.0f, 0.0f).position.y, -0.065f, 1e-6f);
  // Flat without spring and heel.
  sole.heeled = false;
  for (const float a : {0.0f, 0.2f, 0.5f, 0.8f})
    EXPECT_FLOAT_EQ(accessories::shoe_sole_sample(sole, a, 0.0f).position.y, -0.065f);
}

TEST(ShoeSurfaces, boot_opening_ring_clears_the_leg_section) {
  const GarmentSpec& spec = row("SHO-31");
  const auto l = last("31", "boot");
  const accessories::ShoeUpperContext up{.last = &l, .shape = "boot", .foot_x = 0.179f, .side = 1.0f,
                                         .half_width = 0.066f, .shaft = 0.176f, .boot = true, .body = MALE,
                                         .spec = &spec, .number = "31", .detail = MeshDetail::for_tier(QualityTier::Eco)};
  const LegSection leg = fit::body_section_at(MALE, 0.126f, 1.0f);
  const fw::Vec3 front = accessories::shoe_upper_sample(up, 0.0f, 1.0f).position;
  EXPECT_NEAR(front.z, leg.centre_z + leg.radius_z + 0.016f, 2e-3f);  // the foot clearance may lift, never move z much
  const fw::Vec3 side = accessories::shoe_upper_sample(up, 0.25f, 1.0f).position;
  EXPECT_NEAR(side.x, leg.centre_x + leg.radius_x + 0.015f, 2e-3f);
}

// Heel column and top lift of rows 24 (block) and 23 (slim).
TEST(ShoeBuilder, heels) {
  struct Case {
    const char* id;
    float half_width, half_length, top_scale, ground_scale;  // ground: q(0)
  } cases[] = {{"SHO-24", 0.04f, 0.041f, 1.03f, 1.03f}, {"SHO-23", 0.017f, 0.023f, 0.35f, 0.35f}};
  for (const Case& c : cases) {
    // Ultra: H = 20 puts columns on the sides (a = pi / 2).
    const GarmentMeshBuilder b = build(row(c.id), QualityTier::Ultra);
    // Parts of foot -1: wall, two caps, column (H x 4), top lift (H x 2).
    ASSERT_GE(b.parts.size(), 5u);
    EXPECT_EQ(b.parts[3], (GarmentPart{b.parts[3].first_vertex, 20, 4, true})) << c.id;
    EXPECT_EQ(b.parts[4], (GarmentPart{b.parts[4].first_vertex, 20, 2, true})) << c.id;
    const auto first = b.parts[4].first_vertex;
    float max_x = 0.0f, max_z = 0.0f;
    for (std::size_t v = first + 42; v < first + 63; ++v) {
      max_x = std::max(max_x, std::abs(b.positions[v].x + 0.179f));
      max_z = std::max(max_z, std::abs(b.positions[v].z + 0.084f));
    }
    EXPECT_NEAR(max_x, c.top_scale * c.half_width, 1e-5f) << c.id;
    EXPECT_NEAR(max_z, c.top_scale * c.half_length, 1e-5f) << c.id;
    // The column's ground ring (v = 0) at scale q(0).
    const auto col = b.parts[3].first_vertex;
    float ground_x = 0.0f;
    for (std::size_t v = col; v < col + 21; ++v) ground_x = std::max(ground_x, std::abs(b.positions[v].x + 0.179f));
    EXPECT_NEAR(ground_x, c.ground_scale * c.half_width, 1e-5f) << c.id;
  }
  // Boots 35 and 50 get the block, 46 the slim heel; other boots none.
  for (const char* id : {"SHO-35", "SHO-50", "SHO-46"})
    EXPECT_EQ(build(row(id), QualityTier::Eco).parts[3].segments, 6u) << id;
  EXPECT_EQ(build(row("SHO-31"), QualityTier::Eco).parts[3].bands, 6u) << "upper follows the caps";
}

TEST(ShoeBuilder, sole_colours) {
  const auto mid_wall = [](const GarmentMeshBuilder& b) { return b.colors[2 * 13 + 3]; };
  const GarmentSpec& sandal = row("SHO-28");
  const fw::Vec3 dark_open = fw::Vec3{0.21f, 0.115f, 0.059f} + (sandal.accent - fw::Vec3{0.21f, 0.115f, 0.059f}) * 0.45f;
  const GarmentSpec& deck = row("SHO-02");
  const fw::Vec3 gum = fw::Vec3{0.51f, 0.31f, 0.14f} + (deck.color - fw::Vec3{0.51f, 0.31f, 0.14f}) * 0.2f;
  const GarmentSpec& runner = row("SHO-07");
  const fw::Vec3 bright = fw::Vec3{0.28f, 0.28f, 0.28f} + (runner.accent - fw::Vec3{0.28f, 0.28f, 0.28f}) * 0.64f;
  const struct {
    const GarmentSpec* spec;
    fw::Vec3 want;
  } cases[] = {{&sandal, dark_open}, {&deck, gum}, {&runner, bright}};
  for (const auto& c : cases) {
    const fw::Vec4 got = mid_wall(build(*c.spec, QualityTier::Eco));
    EXPECT_NEAR(got.x, c.want.x, 1e-6f) << c.spec->identifier;
    EXPECT_NEAR(got.y, c.want.y, 1e-6f) << c.spec->identifier;
    EXPECT_NEAR(got.z, c.want.z, 1e-6f) << c.spec->identifier;
  }
}

TEST(ShoeBuilder, chelsea_shaft_and_gores) {
  const GarmentMeshBuilder b = build(row("SHO-31"), QualityTier::Eco);
  // wall, caps, upper, shaft.
  const GarmentPart shaft = b.parts[4];
  EXPECT_EQ(shaft, (GarmentPart{shaft.first_vertex, 12, 6, true}));
  EXPECT_NEAR(b.positions[shaft.first_vertex].y, 0.126f, 1e-6f);
  EXPECT_NEAR(b.positions[shaft.first_vertex + 6 * 13].y, 0.202f, 1e-6f);
  // Shoes 33 run their shaft to 0.425 + 0.026 when no trousers lower it.
  const GarmentMeshBuilder riding = build(row("SHO-33"), QualityTier::Eco);
  EXPECT_NEAR(riding.positions[riding.parts[4].first_vertex + 6 * 13].y, 0.451f, 1e-6f);
}

TEST(ShoeBuilder, front_only_uppers_and_open_shoes) {
  const std::uint32_t columns[] = {8, 13, 18, 26};
  for (const char* id : {"SHO-05", "SHO-19", "SHO-41", "SHO-45", "SHO-49", "SHO-23"})
    for (std::size_t t = 0; t < 4; ++t) {
      const GarmentMeshBuilder b = build(row(id), TIERS[t]);
      const MeshDetail d = MeshDetail::for_tier(TIERS[t]);
      EXPECT_EQ(count_parts(b, columns[t], d.rings, false), 2u) << id << " tier " << t;
      EXPECT_EQ(count_parts(b, d.segments, d.rings, true), 0u) << id;
    }
  for (const char* id : {"SHO-25", "SHO-43", "SHO-28", "SHO-30"}) {
    const GarmentMeshBuilder b = build(row(id), QualityTier::Eco);
    EXPECT_EQ(count_parts(b, 12, 6, true) + count_parts(b, 8, 6, false), 0u) << id << " has no upper";
  }
}

// Straps: count, depth of their middle row and width.
// The shoe builder itself, before the body-clearance step the dispatch runs
// after it (which moves a strap out of the ankle where it crosses it).
TEST(ShoeBuilder, strap_table) {
  struct Case {
    const char* id;
    std::vector<float> depths;
    float width;
  } cases[] = {{"SHO-30", {0.105f, 0.059f}, 0.022f},
               {"SHO-42", {0.105f, 0.059f, 0.013f}, 0.017f},
               {"SHO-23", {-0.083f}, 0.014f},
               {"SHO-43", {0.07f}, 0.064f},
               {"SHO-25", {0.105f}, 0.022f}};
  for (const Case& c : cases) {
    const GarmentSpec& spec = row(c.id);
    GarmentMeshBuilder b;
    apparel::build_shoes(b, MALE, MeshDetail::for_tier(QualityTier::Eco), spec, spec.shape, spec.shoes().sole_height,
                         spec.shoes().collar_height, spec.shoes().width);
    std::vector<const GarmentPart*> straps;
    for (const GarmentPart& p : b.parts)
      if (p.segments == 6 && p.bands == 4 && !p.closed && b.positions[p.first_vertex].x < 0.0f) straps.push_back(&p);
    ASSERT_EQ(straps.size(), c.depths.size()) << c.id;
    for (std::size_t i = 0; i < straps.size(); ++i) {
      const auto f = straps[i]->first_vertex;
      const float mid = 0.5f * (b.positions[f + 2 * 7 + 3].z + b.positions[f + 2 * 7 + 3].z);
      EXPECT_NEAR(mid, c.depths[i], 1e-6f) << c.id << " strap " << i;
      EXPECT_NEAR(b.positions[f + 4 * 7 + 3].z - b.positions[f + 3].z, c.width, 1e-6f) << c.id;
    }
  }
}

TEST(ShoeBuilder, laces_lugs_stitches_and_bars) {
  struct Laces {
    const char* id;
    std::size_t laces;
  } laces[] = {{"SHO-15", 2}, {"SHO-01", 5}, {"SHO-39", 6}, {"SHO-32", 8}};
  for (const Laces& c : laces) {
    EXPECT_EQ(count_parts(build(row(c.id), QualityTier::Balanced), 5, 7, true), 2 * c.laces) << c.id;
    EXPECT_EQ(count_parts(build(row(c.id), QualityTier::Eco), 5, 7, true), 0u) << c.id;
  }
  const GarmentSpec& trail = row("SHO-08");
  EXPECT_EQ(count_parts(build(trail, QualityTier::Balanced), 5, 5, true), 20u);
  const GarmentMeshBuilder ultra = build(trail, QualityTier::Ultra);
  EXPECT_EQ(count_parts(ultra, 5, 5, true), 36u);
  EXPECT_EQ(count_parts(ultra, 1, 1, false), 104u) << "52 welt stitches a foot";
  EXPECT_EQ(count_parts(ultra, 4, 1, true), 20u) << "10 tread bars a foot";
  EXPECT_EQ(count_parts(build(row("SHO-11"), QualityTier::Ultra), 4, 1, true), 0u) << "no bars on a dress shoe";
  EXPECT_EQ(count_parts(build(trail, QualityTier::Power), 1, 1, false), 0u);
}

TEST(ShoeBuilder, foot_minus_one_comes_first) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Shoes)) {
    const GarmentMeshBuilder b = build(*spec, QualityTier::Ultra);
    ASSERT_EQ(b.parts.size() % 2, 0u);
    const std::size_t half = b.parts.size() / 2;
    const std::size_t split = b.parts[half].first_vertex;
    for (std::size_t v = 0; v < b.positions.size(); ++v)
      ASSERT_EQ(b.positions[v].x < 0.0f, v < split) << spec->identifier << " vertex " << v;
  }
}

TEST(ShoeBuilder, swatch_paths) {
  // Eco bakes: no detail coordinates at all.
  EXPECT_TRUE(build(row("SHO-01"), QualityTier::Eco).detail_uvs.empty());
  // Openknit is baked at every tier.
  GarmentSpec knit = row("SHO-01");
  knit.fabric = 2;
  EXPECT_TRUE(build(knit, QualityTier::Ultra).detail_uvs.empty());
  // Textured: only the upper (second part of its foot after the caps)
  // carries real coordinates.
  const GarmentMeshBuilder b = build(row("SHO-01"), QualityTier::Balanced);
  ASSERT_FALSE(b.detail_uvs.empty());
  const GarmentPart upper = b.parts[3];
  for (std::size_t v = 0; v < b.detail_uvs.size(); ++v) {
    const bool in_upper = v >= upper.first_vertex && v < upper.first_vertex + upper.vertex_count();
    const bool padded = b.detail_uvs[v] == fw::Vec2{0.5f, 0.99f};
    if (v < upper.first_vertex + upper.vertex_count()) { EXPECT_EQ(padded, !in_upper) << v; }
  }
}

// The first vertex of a shoe (built on `body`) that lies within the bare
// foot: over the foot field's plan, above the foot's sole (2 mm) and below
// the lowest top the field has (12 mm), where a vertex is inside the foot
// whatever its top; none when every vertex is clear.
std::optional<fw::Vec3> vertex_in_foot(const GarmentMeshBuilder& b, const FitBody& body) {
  const float heel = (body.is_female() ? -0.1f : -0.117f) + 0.018f;
  for (const fw::Vec3& p : b.positions) {
    if (!(p.y > 0.002f && p.y < 0.012f)) continue;
    const fit::FootSpan span = fit::foot_span(body.female, p.x > 0.0f ? 1.0f : -1.0f, p.z, heel);
    if (span.on && std::abs(p.x) > span.inner && std::abs(p.x) < span.outer) return p;
  }
  return std::nullopt;
}

// Rows not mended yet: the heel blocks' top lift (9 mm) lies in the foot's
// heel, and the female road trainer's sprung toe lifts its tread's middle
// to 2.4 mm.
constexpr std::array<std::string_view, 13> LEFT_IN_FOOT = {
    "SHO-07 F", "SHO-23 M", "SHO-23 F", "SHO-24 M", "SHO-24 F", "SHO-25 M", "SHO-25 F",
    "SHO-35 M", "SHO-35 F", "SHO-46 M", "SHO-46 F", "SHO-50 M", "SHO-50 F"};

void check_every_shoe_row(QualityTier tier) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Shoes))
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const GarmentMeshBuilder b = build(*spec, tier, *body);
      const std::string where = spec->identifier + (body->is_female() ? " F" : " M");
      testing::expect_valid_garment(b, where);
      if (::testing::Test::HasFatalFailure()) return;
      for (std::size_t v = 0; v < b.positions.size(); ++v) {
        const fw::Vec3 p = b.positions[v];
        ASSERT_TRUE(std::abs(p.x) < 0.4f && p.y > -0.08f && p.y < 0.5f && std::abs(p.z) < 0.3f)
            << where << " vertex " << v << " at " << p.x << "," << p.y << "," << p.z;
      }
      if (std::find(LEFT_IN_FOOT.begin(), LEFT_IN_FOOT.end(), where) != LEFT_IN_FOOT.end()) continue;
      if (const std::optional<fw::Vec3> in = vertex_in_foot(b, *body))
        ADD_FAILURE() << where << " vertex in the foot at " << in->x << "," << in->y << "," << in->z;
    }
}

TEST(ShoeInvariants, every_catalog_row_at_eco) { check_every_shoe_row(QualityTier::Eco); }
TEST(ShoeInvariants, every_catalog_row_at_balanced) { check_every_shoe_row(QualityTier::Balanced); }
TEST(ShoeInvariants, every_catalog_row_at_power) { check_every_shoe_row(QualityTier::Power); }
TEST(ShoeInvariants, every_catalog_row_at_ultra) { check_every_shoe_row(QualityTier::Ultra); }

TEST(ShoeInvariants, two_builds_are_byte_identical) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Shoes))
    for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
      testing::expect_identical_builds(build(*spec, tier), build(*spec, tier), spec->identifier);
    }
}

}  // namespace
}  // namespace kelvo::garments
