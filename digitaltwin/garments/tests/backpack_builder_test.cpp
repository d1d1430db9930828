// The backpack surfaces and builder: the centre line behind the clothed
// back, the body section, zip lines, the strap path, the measures, the end
// caps, the swatch paths, and the invariants over every sample row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <random>
#include <string>

#include "kelvo/digitaltwin/garments/backpack_surfaces.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/garments/testing/sample_rows.hpp"
#include "garment_checks.hpp"

#include "sample_row_fixture.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0);
const FitBody FEMALE = fit::fit_body(1);
using fixture::row;
using fixture::TIERS;

OutfitContext alone(const GarmentSpec& spec) { return apparel::outfit_context({.backpack = &spec}); }
OutfitContext over_coat(const GarmentSpec& spec) {
  return apparel::outfit_context({.top = &row("TOP-01"), .coat = &row("COA-01"), .backpack = &spec});
}

GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const FitBody& body = MALE,
                         const OutfitContext* outfit = nullptr) {
  const OutfitContext o = outfit != nullptr ? *outfit : alone(spec);
  return apparel::build_garment_mesh(spec, body, MeshDetail::for_tier(tier), o, testing::sample_catalog());
}

struct Contexts {
  accessories::BackpackBackContext back;
  accessories::BackpackBodyContext body;
};
// Built in place: body points at back.
void make_contexts(Contexts& c, const GarmentSpec& spec, const FitBody& fit_body, float coat_layer) {
  const accessories::BackpackMeasures m = accessories::backpack_measures(spec, spec.shape, spec.n3);
  c.back = {.top = m.top, .height = spec.n1, .body = fit_body, .spec = &spec, .number = spec.row_number(),
            .coat_layer = coat_layer, .back_offset = m.stand_off};
  c.body = {.exponent = m.exponent, .shape = spec.shape, .number = spec.row_number(), .spec = &spec, .back = &c.back,
            .width = spec.n2, .depth = spec.n3, .detail = MeshDetail::for_tier(QualityTier::Eco)};
}

TEST(BackpackMeasures, top_stand_off_and_exponent) {
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-01"), "round", 0.15f).top, 1.3f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-19"), "trek", 0.2f).top, 1.337f);
  // A round pack stands off 0.48 depth + 0.007, with frame or sling 0.59 depth.
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-01"), "round", 0.15f).stand_off, 0.48f * 0.15f + 0.007f);
  GarmentSpec framed = row("BPK-01");
  framed.features = "frame";
  EXPECT_FLOAT_EQ(accessories::backpack_measures(framed, "round", 0.15f).stand_off, 0.59f * 0.15f);
  framed.features = "sling";
  EXPECT_FLOAT_EQ(accessories::backpack_measures(framed, "round", 0.15f).stand_off, 0.59f * 0.15f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-02"), "box", 0.12f).exponent, 0.45f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-44"), "box", 0.12f).exponent, 0.78f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-06"), "roll", 0.14f).exponent, 0.62f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-35"), "box", 0.22f).exponent, 0.23f);
}

TEST(BackpackSurfaces, pack_top_by_sex) {
  const struct {
    const char* id;
    const FitBody* body;
    float top;
  } cases[] = {{"BPK-01", &MALE, 1.3f},
               {"BPK-19", &MALE, 1.337f},
               {"BPK-01", &FEMALE, 1.2610556f},
               {"BPK-19", &FEMALE, 1.2969472f}};
  for (const auto& c : cases) {
    Contexts cx;
    make_contexts(cx, row(c.id), *c.body, 0.0f);
    EXPECT_NEAR(accessories::backpack_back_point(cx.back, 1.0f).y, c.top, 1e-6f) << c.id;
  }
}

TEST(BackpackSurfaces, centre_line_stays_behind_the_clothed_back) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const GarmentSpec* spec : testing::sample_rows_of_slot(GarmentSlot::Backpack))
    for (const FitBody* body : {&MALE, &FEMALE})
      for (const float coat : {0.0f, 0.05f}) {
        Contexts cx;
        make_contexts(cx, *spec, *body, coat);
        for (int k = 0; k < 50; ++k) {
          const float t = unit(rng);
          ASSERT_LE(accessories::backpack_back_point(cx.back, t).z, -0.11f - coat - cx.back.back_offset + 1e-6f)
              << spec->identifier << " t " << t;
        }
      }
}

TEST(BackpackSurfaces, section_widths_alpha_and_zip) {
  Contexts cx;
  make_contexts(cx, row("BPK-02"), MALE, 0.0f);
  // Box shape, row factor 1: at b = 0 the side reaches half the width.
  const fw::Vec3 centre = accessories::backpack_back_point(cx.back, 0.0f);
  EXPECT_NEAR(accessories::backpack_body_sample(cx.body, 0.25f, 0.0f).position.x - centre.x, 0.5f * 0.29f, 1e-5f);
  EXPECT_NEAR(centre.x - accessories::backpack_body_sample(cx.body, 0.75f, 0.0f).position.x, 0.5f * 0.29f, 1e-5f);
  // Row 44: opaque accent bottom panel below 0.17, clear shell from it.
  Contexts shell;
  make_contexts(shell, row("BPK-44"), MALE, 0.0f);
  EXPECT_EQ(accessories::backpack_body_sample(shell.body, 0.3f, 0.17f).alpha, 0.24f);
  const patterns::SurfaceSample low = accessories::backpack_body_sample(shell.body, 0.3f, 0.1699f);
  EXPECT_EQ(low.alpha, 1.0f);
  EXPECT_EQ(low.color, row("BPK-44").accent);
  // Row 14's zip starts on the outer face at v = 0.17, 6 mm out in -z.
  Contexts scramble;
  make_contexts(scramble, row("BPK-14"), MALE, 0.0f);
  const fw::Vec3 face = accessories::backpack_body_sample(scramble.body, 0.5f, 0.17f).position;
  const fw::Vec3 zip = accessories::backpack_zip_point("14", scramble.body, 0.0f);
  EXPECT_NEAR(zip.x, face.x, 1e-6f);
  EXPECT_NEAR(zip.z, face.z - 0.006f, 1e-6f);
}

TEST(BackpackSurfaces, strap_path) {
  accessories::StrapPathContext cx{.points = {fw::Vec3{0.08f, 1.05f, -0.2f}, {0.1f, 1.3f, -0.18f}, {0.12f, 1.45f, -0.05f},
                                              {0.13f, 1.38f, 0.0f}, {0.12f, 1.2f, 0.02f}, {0.1f, 1.02f, 0.03f}},
                                   .body = MALE,
                                   .margin = 0.02f};
  // Control points outside the held range come back exactly.
  EXPECT_EQ(accessories::strap_path_point(cx, 0.0f), cx.points[0]);
  EXPECT_EQ(accessories::strap_path_point(cx, 0.2f), cx.points[1]);
  EXPECT_EQ(accessories::strap_path_point(cx, 1.0f), cx.points[5]);
  // Inside the held range only x and z move; the point at x = 0.6 starts
  // deep inside the torso and ends outside the outline plus the margin.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> held(0.37f, 0.96f);
  for (int k = 0; k < 100; ++k) {
    const float x = held(rng);
    const fw::Vec3 p = accessories::strap_path_point(cx, x);
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.z)) << x;
  }
  const fw::Vec3 p = accessories::strap_path_point(cx, 0.6f);
  EXPECT_FLOAT_EQ(p.y, cx.points[3].y);
  const BodyOutline o = fit::body_outline_at(MALE, p.y);
  const float mid = 0.5f * (o.back_z + o.front_z);
  const float reach = std::pow(std::abs(p.x) / (o.half_width + 0.035f), 2.0f / 0.88f) +
                      std::pow(std::abs(p.z - mid) / (o.front_z - mid + 0.035f), 2.0f / 0.88f);
  EXPECT_GT(reach, 0.9f) << "held onto the rounded box around the outline";
}

TEST(BackpackBuilder, caps_alpha_and_paths) {
  // Row 43: bottom cap only.
  const GarmentMeshBuilder open = build(row("BPK-43"), QualityTier::Eco);
  ASSERT_GE(open.parts.size(), 3u);
  EXPECT_EQ(open.parts[1], (GarmentPart{open.parts[1].first_vertex, 12, 4, true}));
  EXPECT_NE(open.parts[2], (GarmentPart{open.parts[2].first_vertex, 12, 4, true}));
  // Row 44: baked at every tier, top cap alpha 0.24.
  const GarmentMeshBuilder shell = build(row("BPK-44"), QualityTier::Ultra);
  EXPECT_TRUE(shell.detail_uvs.empty());
  const GarmentPart top = shell.parts[2];
  EXPECT_EQ(shell.colors[top.first_vertex].w, 0.24f);
  // Body sizes.
  EXPECT_EQ(build(row("BPK-01"), QualityTier::Eco).parts[0].vertex_count(), 91u);
  EXPECT_EQ(build(row("BPK-01"), QualityTier::Ultra).parts[0].vertex_count(), 1025u);
  // Texture path: only the body carries real detail coordinates.
  const GarmentMeshBuilder b = build(row("BPK-01"), QualityTier::Balanced);
  ASSERT_EQ(b.detail_uvs.size(), b.parts[0].vertex_count());
  const GarmentMeshData mesh = b.into_mesh_data(true);
  for (std::size_t v = b.parts[0].vertex_count(); v < mesh.uvs_1->size(); ++v)
    EXPECT_EQ((*mesh.uvs_1)[v], (fw::Vec2{0.5f, 0.99f}));
  EXPECT_TRUE(build(row("BPK-01"), QualityTier::Eco).detail_uvs.empty());
}

std::size_t count_parts(const GarmentMeshBuilder& b, std::uint32_t segments, std::uint32_t bands, bool closed) {
  return static_cast<std::size_t>(std::count_if(b.parts.begin(), b.parts.end(), [&](const GarmentPart& p) {
    return p.segments == segments && p.bands == bands && p.closed == closed;
  }));
}

TEST(BackpackStraps, shoulder_straps_by_tier_width_and_sling) {
  const std::uint32_t stations[] = {7, 11, 17, 21};
  for (std::size_t t = 0; t < 4; ++t)
    EXPECT_EQ(count_parts(build(row("BPK-02"), TIERS[t]), 5, stations[t] - 1, false), 2u) << t;
  // Sling: one strap, 0.056 wide, from around 0.105 at the top.
  const GarmentSpec& sling = row("BPK-41");
  const GarmentMeshBuilder b = build(sling, QualityTier::Eco);
  ASSERT_EQ(count_parts(b, 5, 6, false), 1u);
  for (const GarmentPart& p : b.parts)
    if (p.segments == 5 && p.bands == 6 && !p.closed) {
      const fw::Vec3 first = b.positions[p.first_vertex], last = b.positions[p.first_vertex + 5];
      EXPECT_NEAR(last.x - first.x, 0.056f, 1e-5f);
    }
  const struct {
    const char* id;
    float width;
  } widths[] = {{"BPK-30", 0.01f}, {"BPK-49", 0.021f}, {"BPK-26", 0.056f}, {"BPK-01", 0.035f}};
  for (const auto& c : widths) {
    const GarmentMeshBuilder w = build(row(c.id), QualityTier::Eco);
    for (const GarmentPart& p : w.parts)
      if (p.segments == 5 && p.bands == 6 && !p.closed) {
        EXPECT_NEAR(w.positions[p.first_vertex + 5].x - w.positions[p.first_vertex].x, c.width, 1e-5f) << c.id;
        break;
      }
  }
}

TEST(BackpackStraps, handles_stays_and_cross_straps) {
  // Tote: two 9-row handles of radius 0.0065; otherwise one.
  EXPECT_EQ(count_parts(build(row("BPK-09"), QualityTier::Eco), 5, 9, true), 2u);
  EXPECT_EQ(count_parts(build(row("BPK-02"), QualityTier::Eco), 5, 9, true), 1u);
  // Frame stays: row 16 is 6 mm thick, the others 4 mm.
  for (const auto& [id, radius] : {std::pair{"BPK-16", 0.006f}, std::pair{"BPK-11", 0.004f}}) {
    const GarmentMeshBuilder b = build(row(id), QualityTier::Eco);
    for (const GarmentPart& p : b.parts)
      if (p.segments == 7 && p.bands == 8 && p.closed) {
        const fw::Vec3 a = b.positions[p.first_vertex], c = b.positions[p.first_vertex + 7 * 0 + 3];
        EXPECT_GT((a - c).length(), 1.8f * radius) << id;
        EXPECT_LT((a - c).length(), 2.0f * radius + 1e-5f) << id;
      }
  }
  // Compression (ribbons of 8 rows) and sternum (10 x 2 grids) never together.
  for (const GarmentSpec* spec : testing::sample_rows_of_slot(GarmentSlot::Backpack)) {
    const GarmentMeshBuilder b = build(*spec, QualityTier::Balanced);
    const bool compression = count_parts(b, 1, 8, false) >= 4;
    const bool sternum = count_parts(b, 10, 2, false) > 0;
    EXPECT_FALSE(compression && sternum) << spec->identifier;
  }
  EXPECT_EQ(count_parts(build(row("BPK-27"), QualityTier::Eco), 10, 2, false), 2u);
  EXPECT_EQ(count_parts(build(row("BPK-12"), QualityTier::Eco), 10, 2, false), 1u);
}

void check_every_backpack_row(QualityTier tier) {
  for (const GarmentSpec* spec : testing::sample_rows_of_slot(GarmentSlot::Backpack))
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const OutfitContext outfits[] = {alone(*spec), over_coat(*spec)};
      for (const OutfitContext& o : outfits) {
        const GarmentMeshBuilder b = build(*spec, tier, *body, &o);
        const std::string where = spec->identifier + (body->is_female() ? " F" : " M") +
                                  " coat " + std::to_string(o.coat_layer);
        testing::expect_valid_garment(b, where);
        if (::testing::Test::HasFatalFailure()) return;
        // The body and its caps stay behind the back; the straps come round.
        const std::size_t behind = b.parts.size() > 2 ? b.parts[2].first_vertex : b.positions.size();
        for (std::size_t v = 0; v < b.positions.size(); ++v) {
          const fw::Vec3 p = b.positions[v];
          ASSERT_TRUE(std::abs(p.x) < 0.5f && p.y > 0.5f && p.y < 1.6f && p.z > -0.6f && p.z < 0.4f) << where;
          if (v < behind) ASSERT_LT(p.z, 0.0f) << where << " vertex " << v;
        }
      }
    }
}

TEST(BackpackInvariants, every_sample_row_at_eco) { check_every_backpack_row(QualityTier::Eco); }
TEST(BackpackInvariants, every_sample_row_at_balanced) { check_every_backpack_row(QualityTier::Balanced); }
TEST(BackpackInvariants, every_sample_row_at_power) { check_every_backpack_row(QualityTier::Power); }
TEST(BackpackInvariants, every_sample_row_at_ultra) { check_every_backpack_row(QualityTier::Ultra); }

TEST(BackpackInvariants, two_builds_are_byte_identical) {
  for (const GarmentSpec* spec : testing::sample_rows_of_slot(GarmentSlot::Backpack))
    for (const QualityTier tier : TIERS)
      testing::expect_identical_builds(build(*spec, tier), build(*spec, tier), spec->identifier);
}

}  // namespace
}  // namespace kelvo::garments
