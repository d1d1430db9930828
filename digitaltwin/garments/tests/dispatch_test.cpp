// Dispatch, the boot rule, welds and seam normals, the trouser leg and boot
// fitting, and the byte-identical rebuild.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "kelvo/digitaltwin/garments/foundation_preview.hpp"
#include "kelvo/digitaltwin/garments/garment_dispatch.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "kelvo/digitaltwin/garments/trouser_leg_fit.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::garments {
namespace {

// One body is shared by the tests below, so a radius or centre read from it can be compared
// directly with what the garment code derives from the same body.
const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});

// The same three numbers as the record of any known kind (a fourth is 0).
GarmentNumbers numbers_of_kind(std::uint8_t kind, float a, float b, float c) {
  // The kind picks the record type, and the default serves kind 4 as well as anything larger, so a
  // caller has to stay within 0 to 4 for record and kind to agree.
  switch (kind) {
    case 0: return UpperNumbers{a, b, c};
    case 1: return TrousersNumbers{a, b, c, 0.0f};
    case 2: return ShoeNumbers{a, b, c};
    case 3: return HatNumbers{a, b, c};
    default: return BackpackNumbers{a, b, c};
  }
}

// Builds a row by hand so a test can vary the hem without touching the catalog. Slot, kind and
// record type are set together because the trouser code reads the numbers through the kind. The
// identifier matters too: TRS-01 gets its own treatment in the boot rule and in tucking.
GarmentSpec trousers_row(const char* id, float waist, float hem, float thigh, float hemw, const char* features = "") {
  GarmentSpec s;
  s.identifier = id;
  s.slot = 2;
  s.kind = 1;
  // The last argument becomes the hem ease, the factor the boot rule holds against its threshold
  // and the one the leg's width factor equals at the hem.
  s.numbers = TrousersNumbers{.waist_height = waist, .hem_height = hem, .leg_ease = thigh, .hem_ease = hemw};
  s.features = features;
  s.row_index = 100;
  return s;
}

TEST(BootRule, table) {
  // Its hem ease of 1.1 is under both thresholds, yet the first case expects a cut: for this row
  // the identifier decides, not the width.
  const GarmentSpec trs01 = trousers_row("TRS-01", 1.0f, 0.08f, 1.2f, 1.1f);
  const GarmentSpec wide = trousers_row("TRS-07", 1.0f, 0.30f, 1.2f, 1.30f);
  const GarmentSpec narrow = trousers_row("TRS-07", 1.0f, 0.30f, 1.2f, 1.10f);
  const GarmentSpec low_wide = trousers_row("TRS-08", 1.0f, 0.10f, 1.2f, 1.30f);
  const GarmentSpec low_narrow = trousers_row("TRS-08", 1.0f, 0.10f, 1.2f, 1.10f);
  // Only the kind differs from low_wide, which is cut to 0.13 under the same boot. The uncut 0.20
  // expected for this row can therefore come only from the kind check.
  GarmentSpec not_trousers = low_wide;
  not_trousers.kind = 0;
  struct Case {
    float shaft;
    const GarmentSpec* trousers;
    float boot_top;
    float expected;
  };
  const Case cases[] = {
      {0.20f, &trs01, 0.226f, 0.13f},        // max(0.085, 0.13)
      {0.20f, &wide, 0.226f, 0.20f},         // applies: min(0.20, 0.305)
      {0.20f, &narrow, 0.226f, 0.20f},       // 1.10 below 1.22: does not apply
      {0.20f, &low_wide, 0.226f, 0.13f},     // applies and cuts
      {0.20f, &low_narrow, 0.226f, 0.20f},   // does not apply
      {0.20f, &low_wide, 0.30f, 0.20f},      // boot top >= 0.27: threshold 1.45
      {0.20f, &low_narrow, 0.0f, 0.13f},     // no boot top: applies
      {0.12f, &trs01, 0.226f, 0.12f},        // short shafts are never cut
      {0.12f, &low_wide, 0.0f, 0.12f},
      {0.20f, nullptr, 0.226f, 0.20f},       // no trousers
      {0.20f, &not_trousers, 0.226f, 0.20f}, // row of another kind
      {0.13f, &low_wide, 0.226f, 0.13f},     // exactly 0.13
  };
  // The cases have no names, so the index printed on failure is what leads back to the table.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_FLOAT_EQ(apply_boot_rule(c.shaft, c.trousers, c.boot_top), c.expected) << i;
  }
  // The step is inclusive at 0.27. A hem ease of 1.30 passes the 1.22 threshold under a 0.226 boot
  // top but fails 1.45 under a 0.30 one, which is why low_wide appears in the table with both
  // results.
  EXPECT_EQ(boot_threshold(0.27f), 1.45f);
  EXPECT_EQ(boot_threshold(0.2699f), 1.22f);
}

TEST(Dispatch, every_kind_reaches_its_builder_and_unknown_kinds_build_nothing) {
  // The catalog is a by-index view of these rows, so the vector has to outlive every build that
  // uses it.
  std::vector<GarmentSpec> rows(CATALOG_ROWS);
  const GarmentCatalog catalog{rows};
  for (std::uint8_t kind = 0; kind <= 4; ++kind) {
    GarmentSpec spec;
    spec.identifier = "TOP-03";
    spec.kind = kind;
    // For trousers these numbers mean a waist at 0.86, a hem at 1.1 above it, a leg ease of 0.4
    // and a hem ease of 0. The builder still has to return a mesh that passes the checker.
    spec.numbers = numbers_of_kind(kind, 0.86f, 1.1f, 0.4f);
    const GarmentMeshBuilder b = apparel::build_garment_mesh(spec, MALE, MeshDetail::for_tier(QualityTier::Ultra),
                                                             OutfitContext{}, catalog);
    // Every known kind is built, trousers even from these numbers (a waist
    // below the crotch).
    EXPECT_GT(b.vertex_count(), 0u);
    EXPECT_TRUE(check_garment_builder(b).has_value());
  }
  GarmentSpec odd;
  odd.identifier = "XXX-99";
  odd.kind = 9;
  // The capture has to exist before the first build of the odd row, because the warning is given
  // only once and would otherwise be missed.
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  const GarmentMeshBuilder b = apparel::build_garment_mesh(odd, MALE, MeshDetail{}, OutfitContext{}, catalog);
  EXPECT_EQ(b.vertex_count(), 0u);
  EXPECT_TRUE(log.contains("unknown garment kind 9; XXX-99 has no geometry"));
  // Logged once: a second unknown row stays quiet.
  apparel::build_garment_mesh(odd, MALE, MeshDetail{}, OutfitContext{}, catalog);
  // The memory of having warned outlives a single call, so another test in this process that
  // builds such a row first could use the warning up.
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST(Dispatch, demo_outfit_builds_all_six_garments_without_a_warning) {
  // Top, coat, trousers, shoes, hat and backpack through the real dispatch,
  // for both sexes: every kind has its builder, none falls through.
  const auto rows = testing::demo_outfit();
  const GarmentCatalog catalog = testing::catalog();
  // One context is made from all six rows and passed to every build, so each garment is fitted
  // with the others worn, as in a real outfit.
  const OutfitContext outfit = apparel::outfit_context(
      {.top = rows[0], .coat = rows[1], .trousers = rows[2], .shoes = rows[3], .hat = rows[4], .backpack = rows[5]});
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  for (const int sex : {0, 1}) {
    // The set starts empty for each sex, so both have to cover all five kinds. Six garments give
    // five entries because the top and the coat share kind 0.
    std::set<std::uint8_t> kinds;
    for (const GarmentSpec* spec : rows) {
      const GarmentMeshBuilder b = apparel::build_garment_mesh(*spec, fit::fit_body(sex), MeshDetail::for_tier(QualityTier::Ultra),
                                                               outfit, catalog);
      EXPECT_GT(b.vertex_count(), 0u) << spec->identifier;
      const auto ok = check_garment_builder(b);
      EXPECT_TRUE(ok.has_value()) << spec->identifier << ": " << (ok ? "" : ok.error().display());
      kinds.insert(spec->kind);
    }
    EXPECT_EQ(kinds, (std::set<std::uint8_t>{0, 1, 2, 3, 4}));
  }
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(log.messages().empty()) << log.messages().front();
}

// Part sizes in the hat tests follow from these numbers: the ultra tier's 24 rings give a brim of
// 12 rows, half as many.
TEST(Dispatch, mesh_detail_tiers) {
  EXPECT_EQ(MeshDetail::for_tier(QualityTier::Eco).segments, 12u);
  EXPECT_EQ(MeshDetail::for_tier(QualityTier::Balanced).rings, 10u);
  EXPECT_TRUE(MeshDetail::for_tier(QualityTier::Balanced).smooth);
  EXPECT_FALSE(MeshDetail::for_tier(QualityTier::Power).finest);
  EXPECT_EQ(MeshDetail::for_tier(QualityTier::Ultra).segments, 40u);
  EXPECT_EQ(MeshDetail::for_tier(QualityTier::Ultra).rings, 24u);
  EXPECT_TRUE(MeshDetail::for_tier(QualityTier::Ultra).finest);
}

// Each weld copies the second vertex's sway onto the first. Pair {2, 1} sets vertex 2 to 0.2, and
// {3, 2} then passes that 0.2 on to vertex 3. In the opposite order vertex 3 would take the old
// 0.3, so the list order is part of the result.
TEST(Finishing, weld_chain_propagates_in_list_order) {
  GarmentMeshBuilder b;
  b.sway = {0.1f, 0.2f, 0.3f, 0.4f};
  b.welds = {{2, 1}, {3, 2}};
  apparel::apply_welds(b);
  EXPECT_EQ(b.sway, (std::vector<float>{0.1f, 0.2f, 0.2f, 0.2f}));
}

// Two quads sharing an edge by coincident vertices (1 = 4, 3 = 6), folded
// along it so their faces differ.
GarmentMeshBuilder folded_pair(float fold_y) {
  // The normals start straight up on both quads whatever the fold, so a changed normal must come
  // from the faces. They are pushed along with each vertex to keep the arrays parallel.
  GarmentMeshBuilder b;
  const fw::Vec3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {2, fold_y, 0}, {1, 0, 1}, {2, fold_y, 1}};
  for (const fw::Vec3& v : p) {
    b.push_vertex(v, {1, 1, 1}, 0.0f, 0.0f, {});
    b.normals.push_back({0, 1, 0});
    b.tangents.push_back({1, 0, 0, -1});
  }
  // Both quads are wound to face up. The first has the face normal (0, 1, 0), the second (-fold_y,
  // 1, 0) before scaling, so a fold of 1 tips the second towards negative x.
  b.indices = {0, 2, 3, 0, 3, 1, 4, 6, 7, 4, 7, 5};
  return b;
}

TEST(Finishing, seam_normals_average_both_faces) {
  GarmentMeshBuilder none = folded_pair(1.0f);
  // Vertex 1 now disagrees with vertex 4 at the same position. A pass that merged by position, or
  // recomputed normals without being given pairs, would change it.
  none.normals[1] = {0, 0, 1};
  const auto before = none.normals;
  apparel::apply_seam_normals(none);
  EXPECT_EQ(none.normals, before);  // no pairs: normals untouched

  GarmentMeshBuilder b = folded_pair(1.0f);
  b.seams = {{1, 4}, {3, 6}};
  apparel::apply_seam_normals(b);
  // The two sides must match exactly, not nearly, since any difference would show as a shading
  // line along the seam.
  EXPECT_EQ(b.normals[1], b.normals[4]);
  EXPECT_EQ(b.normals[3], b.normals[6]);
  EXPECT_NEAR(b.normals[1].length(), 1.0f, 1e-6f);
  EXPECT_GT(b.normals[1].y, 0.0f);
  EXPECT_LT(b.normals[1].x, 0.0f);  // leans towards the folded face
  EXPECT_EQ(b.normals[0], (fw::Vec3{0, 1, 0}));  // not in a pair

  // Faces that cancel keep the builder's normals: vertex 1 sees one upward
  // triangle, vertex 6 one equal downward triangle.
  GarmentMeshBuilder flat = folded_pair(0.0f);
  // Vertices 1 and 6 are paired, though they lie apart, because each touches a single triangle and
  // the two faces sum to zero. Vertex 4 touches both downward triangles, so pairing it with 1
  // would not balance one to one. Normalising a zero sum has no valid result, hence the fallback
  // to the existing normals.
  flat.indices = {0, 2, 3, 0, 3, 1, 4, 7, 6, 4, 5, 7};  // second quad wound the other way
  flat.normals[1] = {0, 0, 1};
  flat.seams = {{1, 6}};
  apparel::apply_seam_normals(flat);
  EXPECT_EQ(flat.normals[1], (fw::Vec3{0, 0, 1}));
  EXPECT_EQ(flat.normals[6], (fw::Vec3{0, 1, 0}));
}

// From the knee at 0.47 upwards a straight leg keeps the body's own centres. Below it the centre
// runs in a straight line to the body's centre at the hem, instead of following the calf.
TEST(TrouserLeg, straight_leg_runs_from_knee_to_hem) {
  const GarmentSpec straight = trousers_row("TRS-05", 1.0f, 0.06f, 1.2f, 1.1f, "slim+straight");
  const TrousersParams params = trousers_params(straight, {});
  for (float h : {0.47f, 0.6f}) {
    const TrouserLegSection s = apparel::trouser_leg_section(MALE, straight, params, h, 1.0f);
    const LegSection leg = fit::body_section_at(MALE, h, 1.0f);
    EXPECT_EQ(s.centre_x, leg.centre_x);
    EXPECT_EQ(s.centre_z, leg.centre_z);
  }
  const LegSection knee = fit::body_section_at(MALE, 0.47f, -1.0f);
  const LegSection hem = fit::body_section_at(MALE, 0.06f, -1.0f);
  const TrouserLegSection at_hem = apparel::trouser_leg_section(MALE, straight, params, 0.06f, -1.0f);
  EXPECT_FLOAT_EQ(at_hem.centre_x, hem.centre_x);
  // The middle height is 0.265, which is (0.265 - 0.06) / (0.47 - 0.06) = 0.5 of the way up, so
  // the centre there must be the plain mean of the knee and hem centres.
  const float mid_h = (0.47f + 0.06f) / 2.0f;
  const TrouserLegSection mid = apparel::trouser_leg_section(MALE, straight, params, mid_h, -1.0f);
  EXPECT_NEAR(mid.centre_x, (knee.centre_x + hem.centre_x) / 2.0f, 1e-6f);
  EXPECT_NEAR(mid.centre_z, (knee.centre_z + hem.centre_z) / 2.0f, 1e-6f);
  EXPECT_GE(mid.radius_x, 0.051f);
}

TEST(TrouserLeg, width_factor_at_hem_and_tucking) {
  const GarmentSpec row = trousers_row("TRS-07", 1.0f, 0.1f, 1.3f, 1.2f);
  const TrousersParams params = trousers_params(row, {});
  const TrouserLegSection at_hem = apparel::trouser_leg_section(MALE, row, params, 0.1f, 1.0f);
  EXPECT_FLOAT_EQ(at_hem.width_factor, 1.2f);  // H = 0 at the hem, wl = 0
  const float h = 0.5f;
  // H is 0.08 / 0.31, about 0.258, and its square about 0.067. The factor is then 0.067 * 1.04 +
  // 0.933 * 1.3, about 1.283: mostly the leg ease, drawn a little towards 1.04.
  const float big_h = (h - 0.42f) / 0.31f;
  const float wl = 1.0f;
  const TrouserLegSection up = apparel::trouser_leg_section(MALE, row, params, h, 1.0f);
  EXPECT_FLOAT_EQ(up.width_factor, 1.04f * big_h * big_h + (1.0f - big_h * big_h) * (wl * 1.3f));

  // A high boot: TRS-07 (hem width below 1.45) is tucked, TRS-01 never is.
  TrousersParams booted = params;
  // Params is copied first, so the unbooted values stay as they were. A top of 0.3 raises the
  // threshold to 1.45, which the hem ease of 1.2 does not reach, and the leg at 0.2 goes inside
  // the shaft with the fixed factor 1.055.
  booted.outfit.boot_top = 0.3f;
  const TrouserLegSection tucked = apparel::trouser_leg_section(MALE, row, booted, 0.2f, 1.0f);
  EXPECT_FLOAT_EQ(tucked.width_factor, 1.055f);
  // The numbers equal those of the tucked row and the same params are passed, so the identifier
  // alone accounts for the wider leg.
  const GarmentSpec trs01 = trousers_row("TRS-01", 1.0f, 0.1f, 1.3f, 1.2f);
  const TrouserLegSection over = apparel::trouser_leg_section(MALE, trs01, booted, 0.2f, 1.0f);
  EXPECT_GT(over.width_factor, 1.055f);
  EXPECT_GT(over.radius_x, tucked.radius_x);  // flared over the boot
}

// The height argument selects the treatment while the point itself stays at y 0.2. The effect is
// full up to 0.008 above the boot top b and fades to nothing at b + 0.06. A tucked leg is drawn in
// to the shaft, while a loose one is pushed out over the boot.
TEST(BootShaft, clearance_table) {
  const fw::Vec3 p{0.2f, 0.2f, -0.05f};
  EXPECT_EQ(fit::clear_boot_shaft(MALE, p, 0.2f, 1.0f, 0.0f, true), p);       // no boot
  EXPECT_EQ(fit::clear_boot_shaft(MALE, p, 0.06f, 1.0f, 0.3f, true), p);      // below 0.065
  EXPECT_EQ(fit::clear_boot_shaft(MALE, p, 0.36f, 1.0f, 0.3f, true), p);      // b + 0.06: blend 0
  // At h <= b + 0.008 the blend is 1: a point outside a tucked shaft lands on it.
  const float h = 0.2f;
  const LegSection s = fit::body_section_at(MALE, h, 1.0f);
  // The offset is along x only, so the section's x radius alone gives the landing distance,
  // radius_x + 0.008.
  const fw::Vec3 out{s.centre_x + 0.2f, h, s.centre_z};
  const fw::Vec3 in = fit::clear_boot_shaft(MALE, out, h, 1.0f, h - 0.008f, true);
  EXPECT_NEAR(in.x - s.centre_x, s.radius_x + 0.008f, 1e-6f);
  EXPECT_EQ(in.y, out.y);
  // Not tucked: a point inside the boot is pushed out to its surface.
  const fw::Vec3 inside{s.centre_x, h, s.centre_z + 0.01f};
  const fw::Vec3 pushed = fit::clear_boot_shaft(MALE, inside, h, 1.0f, 0.3f, false);
  EXPECT_NEAR(pushed.z - s.centre_z, s.radius_z + 0.04f, 1e-6f);
  // A point on the axis is left alone.
  const fw::Vec3 axis{s.centre_x, h, s.centre_z};
  EXPECT_EQ(fit::clear_boot_shaft(MALE, axis, h, 1.0f, 0.3f, false), axis);
}

TEST(LegClearance, radii_table) {
  std::vector<GarmentSpec> rows(CATALOG_ROWS);
  // An outfit refers to its trousers by catalog index, so the row has to sit at the index that is
  // later put in dressed.trousers.
  rows[101] = trousers_row("TRS-02", 1.0f, 0.1f, 1.2f, 1.3f);
  const GarmentCatalog catalog{rows};
  // Bare legs give the baseline: the wider radius of the body section plus 0.007. Boots add 0.027
  // at heights under their top, and trousers can only raise the radius at the heights compared
  // below.
  const auto bare = apparel::leg_clearance_radii(MALE, OutfitContext{}, catalog);
  for (std::size_t i = 0; i < 5; ++i) {
    const LegSection s = fit::body_section_at(MALE, LEG_CLEARANCE_HEIGHTS[i], 1.0f);
    EXPECT_EQ(bare[i], std::max(s.radius_x, s.radius_z) + 0.007f) << i;
  }
  OutfitContext booted;
  booted.boot_top = 0.3f;  // shaft 0.274, no trousers: boot reaches 0.3
  const auto boots = apparel::leg_clearance_radii(MALE, booted, catalog);
  EXPECT_FLOAT_EQ(boots[3], bare[3] + 0.027f);  // 0.282 under the boot top
  EXPECT_FLOAT_EQ(boots[4], bare[4] + 0.027f);
  EXPECT_EQ(boots[2], bare[2]);
  OutfitContext dressed = booted;
  dressed.trousers = 101;  // wide hem 1.3 under a 0.3 top: threshold 1.45, tucked
  const auto worn = apparel::leg_clearance_radii(MALE, dressed, catalog);
  // The last height, 0.098, is left out because it lies below the 0.1 hem, where the trouser model
  // fades out.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_GE(worn[i], bare[i]) << i;
  EXPECT_GT(worn[0], bare[0]);
}

// Each height takes the larger of the model's radius and the drawn reach plus 0.021 + 0.007. A
// reach of 0.2 gives 0.228, while 0.01 stays inside the model and changes nothing.
TEST(LegClearance, a_drawn_trouser_reach_beyond_the_model_is_covered_with_the_models_clearance_even_below_its_hem) {
  std::vector<GarmentSpec> rows(CATALOG_ROWS);
  rows[101] = trousers_row("TRS-02", 1.0f, 0.1f, 1.2f, 1.3f);
  const GarmentCatalog catalog{rows};
  OutfitContext dressed;
  dressed.trousers = 101;
  const auto model = apparel::leg_clearance_radii(MALE, dressed, catalog);
  // Per height: no reach, one far past the model, one inside it, and one
  // below the model's 0.1 hem (0.098), which the model fades out.
  const std::array<float, 5> reach = {0.0f, 0.2f, 0.01f, 0.0f, 0.15f};
  const auto drawn = apparel::leg_clearance_radii(MALE, dressed, catalog, reach);
  EXPECT_EQ(drawn[0], model[0]);
  EXPECT_FLOAT_EQ(drawn[1], 0.2f + 0.021f + 0.007f);
  EXPECT_EQ(drawn[2], model[2]);
  EXPECT_EQ(drawn[3], model[3]);
  // The fade below the hem applies to the model, not to the drawn reach: 0.15 still counts in full
  // and gives 0.178.
  EXPECT_FLOAT_EQ(drawn[4], 0.15f + 0.021f + 0.007f);
  // The model's own clearance over its trousers is the same 0.021 + 0.007:
  // a reach equal to the model's widest radius changes nothing.
  const GarmentSpec& row = rows[101];
  const TrouserLegSection t =
      apparel::trouser_leg_section(MALE, row, trousers_params(row, dressed), LEG_CLEARANCE_HEIGHTS[1], 1.0f);
  std::array<float, 5> same{};
  same[1] = std::max(t.radius_x, t.radius_z);
  EXPECT_FLOAT_EQ(apparel::leg_clearance_radii(MALE, dressed, catalog, same)[1], model[1]);
  // Without trousers worn there is nothing to cover.
  EXPECT_EQ(apparel::leg_clearance_radii(MALE, OutfitContext{}, catalog, reach),
            apparel::leg_clearance_radii(MALE, OutfitContext{}, catalog));
}

TEST(FoundationPreview, closed_parts_face_outward) {
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
    for (const PreviewGarment& g : build_foundation_outfit(MALE, MeshDetail::for_tier(tier))) {
      const GarmentMeshBuilder& b = g.builder;
      std::size_t inward = 0, total = 0;
      for (const GarmentPart& part : b.parts) {
        // An open strip, or a tube of fewer than three sides, encloses no centre from which
        // outward could be judged.
        if (!part.closed || part.segments < 3) continue;
        for (std::uint32_t r = 0; r <= part.bands; ++r) {
          // A ring stores segments + 1 vertices, the last repeating the first at the texture seam.
          // The centre below averages only the first segments of them, so the seam does not pull
          // it to one side.
          const auto first = static_cast<std::uint32_t>(part.first_vertex) + r * (part.segments + 1);
          fw::Vec3 centre{};
          for (std::uint32_t c = 0; c < part.segments; ++c) centre += b.positions[first + c];
          centre = centre / static_cast<float>(part.segments);
          for (std::uint32_t c = 0; c <= part.segments; ++c, ++total)
            inward += b.normals[first + c].dot(b.positions[first + c] - centre) < 0.0f;
        }
      }
      // Up to 5 percent may face inward. The comparison is strict, so a garment with no closed
      // part to measure fails too, as 0 is not less than 0.
      EXPECT_LT(static_cast<double>(inward), 0.05 * static_cast<double>(total)) << g.name;
    }
  }
}

TEST(Determinism, two_builds_are_byte_identical) {
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
    const auto a = build_foundation_outfit(MALE, MeshDetail::for_tier(tier));
    const auto b = build_foundation_outfit(MALE, MeshDetail::for_tier(tier));
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t g = 0; g < a.size(); ++g) {
      const GarmentMeshData ma = a[g].builder.into_mesh_data(true), mb = b[g].builder.into_mesh_data(true);
      // This must stop the test, because the memcmp calls take their length from the first mesh
      // and would read past a shorter second one.
      ASSERT_EQ(ma.vertex_count(), mb.vertex_count());
      EXPECT_EQ(std::memcmp(ma.positions.data(), mb.positions.data(), ma.positions.size() * sizeof(fw::Vec3)), 0);
      EXPECT_EQ(std::memcmp(ma.normals.data(), mb.normals.data(), ma.normals.size() * sizeof(fw::Vec3)), 0);
      EXPECT_EQ(std::memcmp(ma.tangents.data(), mb.tangents.data(), ma.tangents.size() * sizeof(fw::Vec4)), 0);
      EXPECT_EQ(std::memcmp(ma.colors.data(), mb.colors.data(), ma.colors.size() * sizeof(fw::Vec4)), 0);
      EXPECT_EQ(std::memcmp(ma.uvs.data(), mb.uvs.data(), ma.uvs.size() * sizeof(fw::Vec2)), 0);
      EXPECT_EQ(ma.indices, mb.indices);
      EXPECT_EQ(std::memcmp(a[g].builder.sway.data(), b[g].builder.sway.data(), a[g].builder.sway.size() * 4), 0);
      // Two equally broken builds would still match, so the first is also checked for validity.
      const auto check = check_garment_builder(a[g].builder);
      EXPECT_TRUE(check.has_value()) << a[g].name << ": " << (check ? "" : check.error().display());
      EXPECT_TRUE(check_garment_mesh(ma).has_value()) << a[g].name;
    }
  }
}

}  // namespace
}  // namespace kelvo::garments
