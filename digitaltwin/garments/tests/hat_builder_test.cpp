// The hat surfaces and builder: measures by shape word, the crown's scalp
// fit, the mask, the brim's sides and rim, the swatch paths, and the
// invariants over every catalog row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/hat_surfaces.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "garment_checks.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"

#include "catalog_row_fixture.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0);
const FitBody FEMALE = fit::fit_body(1);
using fixture::row;
using fixture::TIERS;

// The outfit holds the hat alone, so no other garment influences the result, and the spec may be
// an edited copy instead of a catalog row.
GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const FitBody& body = MALE) {
  return apparel::build_garment_mesh(spec, body, MeshDetail::for_tier(tier), apparel::outfit_context({.hat = &spec}),
                                     testing::catalog());
}

// Lift depends on the shape alone, as the repeated cap, beanie and mask rows show, while the crown
// height also depends on the size. Small sizes are raised: a mask of 0.15 comes out at 0.188, but
// one of 0.2 keeps its 0.2. The mask is the one shape here with a negative lift, which puts its
// band below the head pivot.
TEST(HatMeasures, lift_and_crown_height_by_shape) {
  struct Case {
    const char* shape;
    float size, lift, height;
  } cases[] = {
      {"cap", 0.074f, 0.031f, 0.0922f},     {"beanie", 0.147f, 0.012f, 0.14916f}, {"cap", 0.05f, 0.031f, 0.087f},
      {"beanie", 0.064f, 0.012f, 0.106f},   {"beret", 0.06f, 0.047f, 0.075f},     {"pillbox", 0.08f, 0.047f, 0.08f},
      {"headband", 0.033f, 0.023f, 0.033f}, {"visor", 0.041f, 0.031f, 0.041f},    {"mask", 0.15f, -0.073f, 0.188f},
      {"mask", 0.2f, -0.073f, 0.2f},        {"sun", 0.087f, 0.038f, 0.09196f},    {"trap", 0.1f, 0.012f, 0.12472f},
  };
  for (const Case& c : cases) {
    const accessories::HatMeasures m = accessories::hat_measures(c.shape, c.size);
    EXPECT_FLOAT_EQ(m.lift, c.lift) << c.shape;
    EXPECT_NEAR(m.crown_height, c.height, 1e-6f) << c.shape << " " << c.size;
  }
}

TEST(HatCrown, every_fitted_crown_point_keeps_its_margin_outside_the_scalp) {
  // The fixed seed gives the same sample points on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Hat)) {
    const std::string_view shape = spec->shape;
    // These shapes are left out because their crowns are not held to the scalp margin.
    if (shape == "headband" || shape == "visor" || shape == "mask") continue;
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const accessories::HatMeasures m = accessories::hat_measures(shape, spec->hat().crown_height);
      const fw::Vec3 pivot = body->head_pivot;
      // The context is filled in by hand so single crown points can be sampled without building a
      // mesh. Its centre is the pivot raised by the lift and moved back 0.004, the same rule the
      // cap test below checks.
      const accessories::HatCrownContext cx{.number = spec->row_number(), .shape = shape, .spec = spec,
                                            .detail = MeshDetail::for_tier(QualityTier::Ultra),
                                            .half_width = body->is_female() ? 0.094f : 0.098f, .fit = spec->hat().size,
                                            .crown_height = m.crown_height,
                                            .centre = {pivot.x, pivot.y + m.lift, pivot.z - 0.004f},
                                            .female = body->is_female(), .body = *body};
      const auto& chart = digitaltwin::hair::builtin_fits().by_sex(body->is_female());
      for (int k = 0; k < 200; ++k) {
        // The second coordinate also goes into the margin lookup, so each point is held to the
        // margin for its own place on the crown.
        const float a = unit(rng), b = unit(rng);
        const fw::Vec3 q = accessories::hat_crown_sample(cx, a, b).position - pivot;
        const float n = q.length();
        const fw::Vec3 e = q * (1.0f / n);
        // The chart is read in the point's direction from the pivot: the azimuth runs from +z
        // towards +x and the polar angle starts at +y. The clamp matters near the crown's top,
        // where rounding can push e.y just above 1 and acos would return NaN.
        const float surface = chart.radius_at(std::atan2(e.x, e.z), std::acos(std::clamp(e.y, -1.0f, 1.0f)),
                                              accessories::hat_scalp_margin(cx.number, b)).length();
        ASSERT_GE(n, surface * (1.0f - 1e-6f)) << spec->identifier << " a " << a << " b " << b;
      }
    }
  }
}

TEST(HatBuilder, cap_centres_on_the_chart_pivots) {
  // Band middle = pivot + (0, lift, -0.004): the cap sits at about
  // (0, 1.62008, 0.044) on the male head and (0, 1.56945, 0.039) female.
  const struct {
    const FitBody* body;
    fw::Vec3 centre;
  } cases[] = {{&MALE, {0.0f, 1.62008f, 0.044f}}, {&FEMALE, {0.0f, 1.56945f, 0.039f}}};
  for (const auto& c : cases) {
    // The 0.031 is a cap's lift from the measures table. Taking it and the -0.004 away leaves
    // pivots of about (0, 1.58908, 0.048) male and (0, 1.53845, 0.043) female, so moving a pivot
    // breaks this test first.
    const fw::Vec3 p = c.body->head_pivot;
    EXPECT_NEAR(p.x, c.centre.x, 1e-5f);
    EXPECT_NEAR(p.y + 0.031f, c.centre.y, 1e-5f);
    EXPECT_NEAR(p.z - 0.004f, c.centre.z, 1e-5f);
  }
}

TEST(HatBuilder, brims_by_width_and_tier) {
  // Width 0: the crown alone.
  for (const char* id : {"HAT-16", "HAT-26", "HAT-31", "HAT-34", "HAT-36", "HAT-38", "HAT-49"})
    for (const QualityTier tier : TIERS) {
      const GarmentMeshBuilder b = build(row(id), tier);
      ASSERT_FALSE(b.parts.empty());
      const MeshDetail d = MeshDetail::for_tier(tier);
      // Part 0 is the crown, so the search for a brim starts after it. A brim is known by its
      // grid: full segments with either half the rings, for a side, or one band, for the rim.
      // HAT-38, the mask, is exempt from this test.
      for (std::size_t i = 1; i < b.parts.size(); ++i) {
        const bool brim_like = b.parts[i].segments == d.segments && (b.parts[i].bands == d.rings / 2 || b.parts[i].bands == 1);
        EXPECT_FALSE(brim_like && std::string_view(id) != "HAT-38") << id << " has a brim";
      }
      // No brim stitching at ultra either: the only stitches are the 4 x 15 seams.
      if (tier == QualityTier::Ultra) {
        EXPECT_EQ(std::count_if(b.parts.begin(), b.parts.end(), [](const GarmentPart& p) {
                    return p.segments == 1 && p.bands == 1;
                  }), 60) << id;
      }
    }
  // Brim rows 3 at eco, 12 at ultra; a peak is open and spans 18.2, a round brim closed at 18.
  const struct {
    const char* id;
    QualityTier tier;
    std::uint32_t rows;
    bool closed;
    float span;
  } cases[] = {{"HAT-13", QualityTier::Eco, 3, true, 18.0f},
               {"HAT-13", QualityTier::Ultra, 12, true, 18.0f},
               {"HAT-02", QualityTier::Eco, 3, false, 18.2f},
               {"HAT-09", QualityTier::Ultra, 12, false, 18.2f}};
  for (const auto& c : cases) {
    const GarmentMeshBuilder b = build(row(c.id), c.tier);
    // The parts come in a fixed order: crown, the two brim sides, then the rim. This guard keeps
    // parts[3] in range.
    ASSERT_GE(b.parts.size(), 4u) << c.id;
    const MeshDetail d = MeshDetail::for_tier(c.tier);
    // The expected first vertex is copied from the part itself, so only the grid and the closed
    // flag are really compared.
    for (std::size_t side = 1; side <= 2; ++side)
      EXPECT_EQ(b.parts[side], (GarmentPart{b.parts[side].first_vertex, d.segments, c.rows, c.closed})) << c.id;
    EXPECT_EQ(b.parts[3], (GarmentPart{b.parts[3].first_vertex, d.segments, 1, c.closed})) << c.id;
    // This is the last column of the brim's first row, where the texture coordinate has run its
    // whole span.
    const auto last = b.parts[1].first_vertex + d.segments;
    EXPECT_FLOAT_EQ(b.uvs[last].x, c.span) << c.id;
  }
}

TEST(HatBuilder, brim_sway_droops_on_soft_brims) {
  const struct {
    const char* id;
    float edge;
  } cases[] = {{"HAT-11", 0.39f}, {"HAT-46", 0.39f}, {"HAT-13", 0.12f}, {"HAT-02", 0.12f}};
  for (const auto& c : cases) {
    const GarmentMeshBuilder b = build(row(c.id), QualityTier::Eco);
    // The first vertex lies where the brim meets the crown and must not move, while the last lies
    // on the outer edge and carries the full sway: 0.39 on the soft brims, 0.12 on the others.
    const GarmentPart top = b.parts[1];
    EXPECT_EQ(b.sway[top.first_vertex], 0.0f) << c.id;
    EXPECT_FLOAT_EQ(b.sway[top.first_vertex + top.vertex_count() - 1], c.edge) << c.id;
  }
}

TEST(HatBuilder, mask_is_open_and_tall) {
  const GarmentSpec& mask = row("HAT-38");
  const GarmentMeshBuilder b = build(mask, QualityTier::Eco);
  // With 12 segments a row holds 13 vertices, so index 12 in the next check is the last column of
  // the first row.
  EXPECT_EQ(b.parts[0], (GarmentPart{0, 12, 6, false}));
  EXPECT_FLOAT_EQ(b.uvs[12].x, 16.45f);
  // The face opening: the first and last columns are apart at the band.
  EXPECT_GT((b.positions[12] - b.positions[0]).length(), 0.01f);
  // Top of the crown reaches the pivot - 0.073 + 0.188 (headband-free, no scalp fit).
  float top = -1.0f;
  // The crown top is expected at the pivot plus 0.188 - 0.073 = 0.115, within a centimetre.
  for (const fw::Vec3& p : b.positions) top = std::max(top, p.y);
  EXPECT_NEAR(top, MALE.head_pivot.y - 0.073f + 0.188f, 0.01f);
}

// Detail coordinates need both a tier above eco and a suitable fabric. They cover the crown's
// vertices only, and those vertices turn white.
TEST(HatBuilder, swatch_paths) {
  const GarmentSpec& cap = row("HAT-02");
  EXPECT_TRUE(build(cap, QualityTier::Eco).detail_uvs.empty());
  // The change is made on a copy, as the catalog row is shared with the other tests.
  GarmentSpec knit = cap;
  knit.fabric = 2;
  EXPECT_TRUE(build(knit, QualityTier::Ultra).detail_uvs.empty());
  const GarmentMeshBuilder b = build(cap, QualityTier::Balanced);
  const auto crown = b.parts[0].vertex_count();
  ASSERT_EQ(b.detail_uvs.size(), crown);
  for (std::size_t v = 0; v < crown; ++v) EXPECT_EQ(b.colors[v], (fw::Vec4{1.0f, 1.0f, 1.0f, 1.0f}));
  // The builder's detail list ends with the crown, but the mesh needs a second coordinate for
  // every vertex. The conversion fills the rest with the single point (0.5, 0.99).
  const GarmentMeshData mesh = b.into_mesh_data(true);
  ASSERT_TRUE(mesh.uvs_1.has_value());
  for (std::size_t v = crown; v < mesh.uvs_1->size(); ++v) EXPECT_EQ((*mesh.uvs_1)[v], (fw::Vec2{0.5f, 0.99f}));
}

// Trims carry no label, so they are recognised by grid size alone, and two kinds with the same
// grid are counted together.
std::size_t count_parts(const GarmentMeshBuilder& b, std::uint32_t segments, std::uint32_t bands, bool closed) {
  return static_cast<std::size_t>(std::count_if(b.parts.begin(), b.parts.end(), [&](const GarmentPart& p) {
    return p.segments == segments && p.bands == bands && p.closed == closed;
  }));
}

TEST(HatTrims, stitching_seams_and_top_trims) {
  // Stitches (1 x 1 ribbons) at ultra: 56 per brim line plus 15 per seam.
  const struct {
    const char* id;
    std::size_t stitches;
  } stitch_cases[] = {{"HAT-01", 4 * 56 + 6 * 15}, {"HAT-02", 2 * 56 + 6 * 15}, {"HAT-13", 2 * 56 + 4 * 15},
                      {"HAT-16", 4 * 15}};
  // HAT-01 expects 4 * 56 + 6 * 15 = 314 stitches and HAT-16, without a brim, 60. Stitches belong
  // to the ultra tier alone, so power must show none.
  for (const auto& c : stitch_cases) {
    EXPECT_EQ(count_parts(build(row(c.id), QualityTier::Ultra), 1, 1, false), c.stitches) << c.id;
    EXPECT_EQ(count_parts(build(row(c.id), QualityTier::Power), 1, 1, false), 0u) << c.id;
  }
  // A non-cap's four seams all lie on u in [0, 1/2]: x >= 0 up to rounding.
  const GarmentMeshBuilder sun = build(row("HAT-13"), QualityTier::Ultra);
  // The sway value 0.17 picks the seam stitches out of all the 1 x 1 parts. It is compared
  // exactly, so if that sway changes, the loop checks nothing and still passes.
  for (const GarmentPart& p : sun.parts)
    if (p.segments == 1 && p.bands == 1 && sun.sway[p.first_vertex] == 0.17f) {
      EXPECT_GT(sun.positions[p.first_vertex].x - MALE.head_pivot.x, -0.002f);
    }
  // Top trims: 12-segment ellipsoids when detailed.
  const auto top_trim_radius = [](const GarmentMeshBuilder& b) {
    // Takes the first closed 12 x 5 part and halves its vertical extent, which for an ellipsoid is
    // its upright radius. A hat without such a part gives 0, the value expected of row 32.
    for (const GarmentPart& p : b.parts)
      if (p.segments == 12 && p.bands == 5 && p.closed) {
        float top = -1.0f, bottom = 10.0f;
        for (std::size_t v = p.first_vertex; v < p.first_vertex + p.vertex_count(); ++v) {
          top = std::max(top, b.positions[v].y);
          bottom = std::min(bottom, b.positions[v].y);
        }
        return (top - bottom) / 2.0f;
      }
    return 0.0f;
  };
  EXPECT_NEAR(top_trim_radius(build(row("HAT-18"), QualityTier::Balanced)), 0.024f, 1e-4f) << "pom-pom";
  EXPECT_NEAR(top_trim_radius(build(row("HAT-29"), QualityTier::Balanced)), 0.005f, 1e-4f) << "button";
  EXPECT_NEAR(top_trim_radius(build(row("HAT-23"), QualityTier::Balanced)), 0.017f, 1e-4f) << "knot";
  EXPECT_EQ(top_trim_radius(build(row("HAT-32"), QualityTier::Balanced)), 0.0f) << "no knot on 32";
}

TEST(HatTrims, snaps_flaps_and_drawstrings) {
  // Snap: accent on row 03, brass elsewhere; none without detail.
  const auto snap_colour = [](const GarmentMeshBuilder& b) {
    for (const GarmentPart& p : b.parts)
      if (p.segments == 6 && p.bands == 5 && p.closed) return b.colors[p.first_vertex];
    // No real colour has a negative alpha, so w = -1 means that no snap was found.
    return fw::Vec4{-1.0f, -1.0f, -1.0f, -1.0f};
  };
  const fw::Vec3 acc = row("HAT-03").accent;
  EXPECT_EQ(snap_colour(build(row("HAT-03"), QualityTier::Balanced)), (fw::Vec4{acc.x, acc.y, acc.z, 1.0f}));
  EXPECT_EQ(snap_colour(build(row("HAT-02"), QualityTier::Balanced)), (fw::Vec4{0.38f, 0.27f, 0.12f, 1.0f}));
  EXPECT_EQ(snap_colour(build(row("HAT-02"), QualityTier::Eco)).w, -1.0f);
  // Flaps: neck flaps behind the head on a cap, ear flaps at the sides.
  const GarmentMeshBuilder cap = build(row("HAT-41"), QualityTier::Eco), ears = build(row("HAT-19"), QualityTier::Eco);
  // The strap shares the flaps' 4 x 3 grid, which is why the cap counts three such parts and the
  // ear-flap hat two. The position check that follows therefore covers the strap as well.
  ASSERT_EQ(count_parts(cap, 4, 3, false), 3u) << "back strap and two flap halves";
  ASSERT_EQ(count_parts(ears, 4, 3, false), 2u);
  for (const GarmentPart& p : cap.parts)
    if (p.segments == 4 && p.bands == 3) { EXPECT_LT(cap.positions[p.first_vertex].z, MALE.head_pivot.z); }
  for (const GarmentPart& p : ears.parts)
    if (p.segments == 4 && p.bands == 3) {
      const float x = ears.positions[p.first_vertex].x - MALE.head_pivot.x;
      EXPECT_GT(std::abs(x), 0.05f);
    }
  // Drawstrings: row 31's tails fall behind the head; row 19's cords reach 0.132 down.
  const GarmentMeshBuilder tails = build(row("HAT-31"), QualityTier::Balanced);
  EXPECT_EQ(count_parts(tails, 5, 10, true), 2u);
  // A ring of 5 segments has 6 vertices, so 10 * 6 vertices on from the start is the first vertex
  // of the last ring, the tail's free end.
  for (const GarmentPart& p : tails.parts)
    if (p.segments == 5 && p.bands == 10) { EXPECT_LT(tails.positions[p.first_vertex + 10 * 6].z, MALE.head_pivot.z - 0.05f); }
  EXPECT_EQ(count_parts(build(row("HAT-19"), QualityTier::Eco), 5, 6, true), 0u);
}

void check_every_hat_row(QualityTier tier) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Hat))
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const GarmentMeshBuilder b = build(*spec, tier, *body);
      const std::string where = spec->identifier + (body->is_female() ? " F" : " M");
      testing::expect_valid_garment(b, where);
      // A failed ASSERT inside the helper only leaves the helper. Without this return the loop
      // would carry on with the broken mesh and every later row.
      if (::testing::Test::HasFatalFailure()) return;
      for (std::size_t v = 0; v < b.positions.size(); ++v) {
        const fw::Vec3 p = b.positions[v] - body->head_pivot;
        // A position that is not a number fails here too, because any comparison with NaN is
        // false.
        ASSERT_TRUE(p.length() < 0.4f) << where << " vertex " << v;
      }
    }
}

// Each tier is a test of its own, since the check stops at its first fatal failure and would
// otherwise hide the remaining tiers.
TEST(HatInvariants, every_catalog_row_at_eco) { check_every_hat_row(QualityTier::Eco); }
TEST(HatInvariants, every_catalog_row_at_balanced) { check_every_hat_row(QualityTier::Balanced); }
TEST(HatInvariants, every_catalog_row_at_power) { check_every_hat_row(QualityTier::Power); }
TEST(HatInvariants, every_catalog_row_at_ultra) { check_every_hat_row(QualityTier::Ultra); }

// Both builds use the male body through the default argument, at the coarsest and the finest tier.
TEST(HatInvariants, two_builds_are_byte_identical) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Hat))
    for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
      testing::expect_identical_builds(build(*spec, tier), build(*spec, tier), spec->identifier);
    }
}

}  // namespace
}  // namespace kelvo::garments
