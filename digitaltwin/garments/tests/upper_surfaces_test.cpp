// The surfaces of tops and coats: neckline, torso, collar leaf, inset and
// sleeve, sampled through the contexts the top and coat builder makes.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "catalog_rows.hpp"
#include "kelvo/digitaltwin/garments/top_coat_frame.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

namespace kelvo::garments {
namespace {

using patterns::NeckWord;

// These two bodies serve all the tests that need one. Expected heights are written for MALE and
// multiplied by FEMALE_HEIGHT_SCALE for FEMALE, so a height constant changed here has to hold for
// both.
const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});

// Builds a row by hand, so a test states just the numbers, neck word and features it depends on.
// n1, n2 and n3 land in hem height, ease and sleeve length in that order; all three are floats, so
// a swapped pair still compiles. Several features are joined with a plus sign, as in "rib+inset".
GarmentSpec upper_row(const char* id, std::uint8_t slot, float n1, float n2, float n3, const char* neck,
                      const char* features) {
  GarmentSpec s;
  s.identifier = id;
  s.slot = slot;
  s.kind = 0;
  s.numbers = UpperNumbers{.hem_height = n1, .ease = n2, .sleeve_length = n3};
  s.shape = neck;
  s.features = features;
  // Colour and accent differ in all three channels, so an equality check on a sample tells which
  // of the two the surface took.
  s.color = {0.5f, 0.4f, 0.3f};
  s.accent = {0.1f, 0.2f, 0.9f};
  // Slot 0 gives index 3, so the rows the tests build here share one index whatever their
  // identifier. The sum is an int, hence the cast.
  s.row_index = static_cast<std::uint16_t>(slot * 50 + 3);
  return s;
}

// The frame is filled in place on the heap, so its address survives the return. Tests build
// further contexts from pointers to its neckline and torso, and the returned owner has to outlive
// those.
std::unique_ptr<apparel::TopCoatFrame> frame_of(const GarmentSpec& spec, const FitBody& body = MALE,
                                                QualityTier tier = QualityTier::Eco, OutfitContext outfit = {}) {
  auto frame = std::make_unique<apparel::TopCoatFrame>();
  // The outfit reaches the frame only through these params, which is why they are derived first.
  const TopOrCoatParams params = top_or_coat_params(spec, outfit);
  apparel::derive_top_coat_frame(*frame, body, MeshDetail::for_tier(tier), spec, params,
                                 testing::catalog());
  return frame;
}

// The curve parameter runs once round the neck: 0 is the front centre, 0.25 the +x side, 0.5 the
// back and 0.75 the -x side. The table holds male values, with half widths before ease is added,
// and one loop body checks them all against the same formulas.
TEST(NecklineCurve, back_is_the_constant_term_and_the_front_floor_never_acts_there) {
  struct Case {
    const char* word;
    float back_height;
    float half_width;
  };
  const Case cases[] = {{"crew", 1.419f, 0.074f},  {"v", 1.407f, 0.074f},     {"wrap", 1.407f, 0.074f},
                        {"cowl", 1.407f, 0.105f},  {"one", 1.354f, 0.124f},   {"boat", 1.376f, 0.137f},
                        {"camp", 1.412f, 0.074f},  {"open", 1.414f, 0.105f},  {"mock", 1.446f, 0.074f},
                        {"lapel", 1.414f, 0.074f}, {"square", 1.38f, 0.111f}, {"collar", 1.422f, 0.074f},
                        {"halter", 1.435f, 0.071f}, {"funnel", 1.473f, 0.074f}, {"hood", 1.419f, 0.074f}};
  for (const Case& c : cases) {
    const GarmentSpec row = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, c.word, "");
    const float ease = 0.0265f;
    // The ease that enters the formulas is this argument, not the 1.1 in the row. With 0.0265 the
    // back depth is -(0.00795 + 0.059) + 0.021 = -0.04595, and a crew side lies at x = 0.074 +
    // 0.00636 = 0.08036.
    const auto ctx = patterns::make_neckline_context({}, c.word, row, false, ease, MALE);
    const fw::Vec3 back = patterns::neckline_point(ctx, 0.5f);
    EXPECT_NEAR(back.y, c.back_height, 2e-6f) << c.word;
    // cos(pi) = -1: the depth is the plain formula, never the chest floor.
    EXPECT_NEAR(back.z, -(0.3f * ease + 0.059f) + 0.021f, 1e-6f) << c.word;
    const fw::Vec3 side = patterns::neckline_point(ctx, 0.25f);
    EXPECT_NEAR(side.x, c.half_width + 0.24f * ease, 1e-6f) << c.word;
    // Female heights scale, x and z stay.
    const auto fctx = patterns::make_neckline_context({}, c.word, row, false, ease, FEMALE);
    const fw::Vec3 fback = patterns::neckline_point(fctx, 0.5f);
    EXPECT_FLOAT_EQ(fback.y, back.y * FEMALE_HEIGHT_SCALE) << c.word;
    EXPECT_FLOAT_EQ(fback.z, back.z) << c.word;
  }
  // A deep v dips below the collarbone at the front: the chest floor holds it
  // out at the body's front depth.
  const GarmentSpec v = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, "v", "");
  // Zero ease removes the 0.3 * ease term, so the plain front depth is just 0.059 + 0.021 = 0.08.
  const auto ctx = patterns::make_neckline_context({}, "v", v, false, 0.0f, MALE);
  const fw::Vec3 front = patterns::neckline_point(ctx, 0.0f);
  EXPECT_NEAR(front.y, 1.265f, 1e-5f);
  EXPECT_EQ(front.x, 0.0f);
  // The outline is read at the sampled height rather than at a constant, because the floor depends
  // on where the neckline lies on the body.
  const float zf = fit::body_outline_at(MALE, front.y).front_z;
  EXPECT_NEAR(front.z, std::max(0.059f + 0.021f, zf + 0.004f), 1e-6f);
  // The one-shoulder line rises on +x and drops on -x.
  const GarmentSpec one = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, "one", "");
  const auto one_ctx = patterns::make_neckline_context({}, "one", one, false, 0.0f, MALE);
  // The slope is symmetric about the back height of 1.354 in the table above: 0.042 up at +x gives
  // 1.396, and 0.042 down at -x gives 1.312.
  EXPECT_NEAR(patterns::neckline_point(one_ctx, 0.25f).y, 1.396f, 1e-5f);
  EXPECT_NEAR(patterns::neckline_point(one_ctx, 0.75f).y, 1.312f, 1e-5f);
}

TEST(NecklineCurve, open_fronts_leave_their_gap) {
  const GarmentSpec shrug = upper_row("TOP-04", 0, 1.11f, 1.07f, 1.0f, "open", "shrug");
  const GarmentSpec plain = upper_row("TOP-04", 0, 0.7f, 1.07f, 1.0f, "crew", "buttons");
  // An open front shifts the start of the curve: parameter 0 must land where the closed curve has
  // parameter gap. The gap depends on the row, 0.006 for the shrug and 0.059 for the buttoned one.
  for (const auto& [row, gap] : {std::pair{&shrug, 0.006f}, std::pair{&plain, 0.059f}}) {
    const patterns::FrontOpening open{.open = true, .double_tailored = false, .spec = row};
    const auto ctx = patterns::make_neckline_context(open, row->shape, *row, false, 0.02f, MALE);
    // Same word, row, ease and body as the open context, so the opening is the only thing that can
    // move the edge.
    const auto closed = patterns::make_neckline_context({}, row->shape, *row, false, 0.02f, MALE);
    const fw::Vec3 edge = patterns::neckline_point(ctx, 0.0f);
    const fw::Vec3 expected = patterns::neckline_point(closed, gap);
    EXPECT_FLOAT_EQ(edge.x, expected.x) << row->features;
    EXPECT_FLOAT_EQ(edge.y, expected.y) << row->features;
    EXPECT_GT(edge.x, 0.0f);
  }
}

// On the torso, u runs round the body from the front centre and v runs up from the hem. Each
// height is checked on both bodies, since the scale has to reach the hem, the top line and the
// neckline alike.
TEST(TorsoSurface, hem_top_line_and_neckline_heights) {
  // A closed tee: hem at v = 0, the top line 1.389 at the front centre at
  // v = 0.8, the neckline at v = 1.
  const GarmentSpec tee = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, "crew", "");
  for (const FitBody* body : {&MALE, &FEMALE}) {
    const auto fr = frame_of(tee, *body);
    const float scale = body->is_female() ? FEMALE_HEIGHT_SCALE : 1.0f;
    for (const float u : {0.0f, 0.2f, 0.5f, 0.7f})
      EXPECT_FLOAT_EQ(patterns::torso_sample(fr->torso, u, 0.0f).position.y, 0.86f * scale) << u;
    EXPECT_FLOAT_EQ(patterns::torso_sample(fr->torso, 0.0f, 0.8f).position.y, 1.389f * scale);
    // These values lie at the front and a little to either side of it. The torso's top row and the
    // frame's neckline take the same parameter, so the surface has to close on the curve there
    // without a seam.
    for (const float u : {0.0f, 0.08f, 0.93f}) {
      const fw::Vec3 p = patterns::torso_sample(fr->torso, u, 1.0f).position;
      const fw::Vec3 n = patterns::neckline_point(fr->neckline, u);
      EXPECT_EQ(p.x, n.x) << u;
      EXPECT_NEAR(p.y, n.y, 1e-6f) << u;
      EXPECT_NEAR(p.z, n.z, 1e-6f) << u;
    }
  }
  // Hem raises: a shirttail hem at the side lies 0.045 higher.
  const GarmentSpec tail = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, "crew", "shirttail");
  const auto fr = frame_of(tail);
  EXPECT_NEAR(patterns::torso_sample(fr->torso, 0.25f, 0.0f).position.y, 0.86f + 0.045f, 1e-6f);
}

// Sway has to be exactly zero where it is ruled out, not merely small, hence EXPECT_EQ. With
// sleeves that begins at v = 0.5; the sleeveless row still moves at 0.6, is still at 0.9 and
// reaches 0.83 at the hem.
TEST(TorsoSurface, sway_is_zero_over_the_shoulders_and_above_mid_height_for_sleeves) {
  const GarmentSpec tee = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, "crew", "");
  const GarmentSpec tank = upper_row("TOP-04", 0, 0.7f, 1.1f, 0.0f, "crew", "");
  const auto sleeved = frame_of(tee), sleeveless = frame_of(tank);
  for (const float u : {0.0f, 0.3f, 0.6f}) {
    for (const float v : {0.5f, 0.6f, 0.85f, 1.0f}) EXPECT_EQ(patterns::torso_sample(sleeved->torso, u, v).sway, 0.0f);
    EXPECT_EQ(patterns::torso_sample(sleeveless->torso, u, 0.9f).sway, 0.0f);
    EXPECT_GT(patterns::torso_sample(sleeveless->torso, u, 0.6f).sway, 0.0f);
    EXPECT_NEAR(patterns::torso_sample(sleeveless->torso, u, 0.0f).sway, 0.83f, 1e-6f);
  }
}

TEST(TorsoSurface, open_front_never_reaches_the_centre_and_accent_bands) {
  const GarmentSpec* shrug = testing::catalog_row("TOP-12");
  const auto fr = frame_of(*shrug);
  ASSERT_TRUE(fr->open_front);
  // The neck word "open" does not open the front by itself: this row's centre line stays at x = 0,
  // which makes it the closed counterpart to the shrug.
  const GarmentSpec closed_row = upper_row("TOP-04", 0, 1.11f, 1.07f, 1.0f, "open", "rib+inset");
  const auto closed = frame_of(closed_row);
  // The open edge at u = 0 sits where a closed front's u = g does.
  EXPECT_GT(patterns::torso_sample(fr->torso, 0.0f, 0.4f).position.x, 0.0f);
  // On an open front u = 0 and u = 1 are two separate edges, one on each side of the centre,
  // instead of one shared seam.
  EXPECT_LT(patterns::torso_sample(fr->torso, 1.0f, 0.4f).position.x, 0.0f);
  EXPECT_NEAR(patterns::torso_sample(closed->torso, 0.0f, 0.4f).position.x, 0.0f, 1e-6f);
  // Rib rows take the accent colour in the hem and neck bands only.
  EXPECT_EQ(patterns::torso_sample(fr->torso, 0.3f, 0.03f).color, shrug->accent);
  EXPECT_EQ(patterns::torso_sample(fr->torso, 0.3f, 0.98f).color, shrug->accent);
  EXPECT_EQ(patterns::torso_sample(fr->torso, 0.3f, 0.5f).color, shrug->color);
}

TEST(TorsoSurface, trousers_row_of_another_kind_counts_as_no_trousers) {
  // The waistband terms read the trousers' waist and hem; a top row there
  // would read its hem and ease numbers as a waist and a hem.
  const GarmentSpec* tee = testing::catalog_row("TOP-01");
  const GarmentSpec* trs = testing::catalog_row("TRS-01");
  const auto none = frame_of(*tee);
  // Sets the trousers index alone and leaves the rest of the outfit at its defaults, so any change
  // in the torso comes from the trousers.
  const auto wearing = [](std::uint32_t index) {
    OutfitContext o;
    o.trousers = index;
    return o;
  };
  // The tee's own index does name a catalog row, but one of the wrong kind. It has to end as a
  // null pointer, just like index 299 on the next line.
  const auto wrong = frame_of(*tee, MALE, QualityTier::Eco, wearing(tee->row_index));
  const auto absent = frame_of(*tee, MALE, QualityTier::Eco, wearing(299u));
  const auto worn = frame_of(*tee, MALE, QualityTier::Eco, wearing(trs->row_index));
  EXPECT_EQ(wrong->torso.trousers, nullptr);
  EXPECT_EQ(absent->torso.trousers, nullptr);
  // A fatal assertion, because the next line dereferences the pointer.
  ASSERT_NE(worn->torso.trousers, nullptr);
  EXPECT_EQ(worn->torso.trousers->identifier, "TRS-01");
  bool differs = false;
  // Dividing by 25 while stopping at 20 covers v from 0 to 0.8, the hem up to the top line. The
  // wrong row must match the bare tee at all 63 samples, while real trousers need to change just
  // one.
  for (int i = 0; i <= 20; ++i) {
    const float v = static_cast<float>(i) / 25.0f;
    for (const float u : {0.0f, 0.25f, 0.5f}) {
      EXPECT_EQ(patterns::torso_sample(wrong->torso, u, v).position, patterns::torso_sample(none->torso, u, v).position);
      differs = differs ||
                !(patterns::torso_sample(worn->torso, u, v).position == patterns::torso_sample(none->torso, u, v).position);
    }
  }
  EXPECT_TRUE(differs);  // real trousers do widen the hem of a tee
}

TEST(CollarLeaf, stand_edge_is_the_raised_neckline) {
  const GarmentSpec polo = upper_row("TOP-05", 0, 0.82f, 1.07f, 0.38f, "collar", "polo");
  const auto fr = frame_of(polo);
  for (const float side : {-1.0f, 1.0f}) {
    // The context points into fr, so the frame has to stay alive while the leaf is sampled. Side
    // -1 and 1 select the two mirrored leaves.
    const patterns::CollarLeafContext ctx{.side = side,
                                          .neckline = &fr->neckline,
                                          .spread = 0.029f,
                                          .torso = &fr->torso,
                                          .low_level = 0.65f,
                                          .torso_probe = &fr->torso};
    for (const float b : {0.0f, 0.4f, 1.0f}) {
      const fw::Vec3 leaf = patterns::collar_leaf_sample(ctx, b, 0.0f);
      // Both leaves start 0.02 from the front centre and meet at the back, at 0.5. Subtracting the
      // floor brings the negative side into range: side -1 with b = 0 gives -0.02, which becomes
      // 0.98.
      float t = (0.02f + 0.48f * b) * side;
      t -= std::floor(t);
      const fw::Vec3 neck = patterns::neckline_point(fr->neckline, t);
      EXPECT_EQ(leaf.x, neck.x) << b;
      // The raise grows along the leaf, from 0.015 at the front to 0.022 at the back. It acts on y
      // alone, so x and z are compared exactly.
      EXPECT_NEAR(leaf.y, neck.y + 0.011f + 0.007f * b + 0.004f, 1e-6f) << b;
      EXPECT_EQ(leaf.z, neck.z) << b;
    }
  }
}

TEST(InsetSurface, top_edge_peaks_at_the_front_centre) {
  const GarmentSpec* crop = testing::catalog_row("TOP-12");
  const patterns::InsetContext ctx{.hem_height = crop->upper().hem_height, .body = MALE, .spec = crop};
  // The inset has its front centre at u = 0.5, unlike the torso, where it is u = 0.
  EXPECT_FLOAT_EQ(patterns::inset_sample(ctx, 0.5f, 1.0f).position.y, 1.388f);
  EXPECT_LT(patterns::inset_sample(ctx, 0.0f, 1.0f).position.y, patterns::inset_sample(ctx, 0.3f, 1.0f).position.y);
  EXPECT_FLOAT_EQ(patterns::inset_sample(ctx, 0.2f, 0.0f).position.y, crop->upper().hem_height - 0.005f);
  EXPECT_FLOAT_EQ(patterns::inset_sample(ctx, 0.2f, 0.0f).sway, 0.065f);
  const patterns::InsetContext female{.hem_height = crop->upper().hem_height, .body = FEMALE, .spec = crop};
  EXPECT_FLOAT_EQ(patterns::inset_sample(female, 0.5f, 1.0f).position.y, 1.388f * FEMALE_HEIGHT_SCALE);
}

TEST(SleeveSurface, rim_end_is_exact_and_angles_wrap_the_short_way) {
  const GarmentSpec tee = upper_row("TOP-04", 0, 0.86f, 1.1f, 0.5f, "crew", "raglan");
  const auto fr = frame_of(tee);
  // The rim, its points and its angles are parallel lists: entry k of each describes the same rim
  // vertex, so they need equal lengths and the same order.
  const std::vector<patterns::RimEntry> rim = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  const std::vector<fw::Vec3> points = {{0.2f, 1.2f, 0.05f}, {0.21f, 1.3f, 0.04f}, {0.2f, 1.3f, -0.05f}, {0.19f, 1.2f, -0.04f}};
  // A step from just below pi to just above -pi goes the short way.
  const std::vector<float> angles = {3.0f, -3.0f, -1.0f, 1.0f};
  const patterns::SleeveSampleContext ctx{.rim = rim,
                                          .is_coat = false,
                                          .sleeve_length = 0.5f,
                                          .spec = &tee,
                                          .body = MALE,
                                          .side = 1.0f,
                                          .rim_angles = angles,
                                          .ease = fr->ease,
                                          .rim_points = points,
                                          .detail = fr->detail,
                                          .words = fr->words};
  // With four rim vertices, u = k / 4 hits each one exactly. k = 4 is u = 1, which must close the
  // ring on vertex 0, hence the modulo.
  for (std::uint32_t k = 0; k <= 4; ++k) {
    const float u = static_cast<float>(k) / 4.0f;
    EXPECT_EQ(patterns::sleeve_sample(ctx, u, 1.0f).position, points[k % 4]) << k;
  }
  // Raglan without storm: the whole sleeve takes the accent.
  EXPECT_EQ(patterns::sleeve_sample(ctx, 0.3f, 0.5f).color, tee.accent);
  // At the sleeve end the second scalar is 1 and the sway 0.21.
  const patterns::SurfaceSample end = patterns::sleeve_sample(ctx, 0.3f, 0.0f);
  EXPECT_FLOAT_EQ(end.sway, 0.21f);
  EXPECT_FLOAT_EQ(end.sway_aux, 1.0f);
  // Halfway between the first two rim angles lies at +-pi, not at 0.
  const patterns::SurfaceSample mid = patterns::sleeve_sample(ctx, 0.125f, 0.0f);
  const ArmSection a = fit::arm_section_at(MALE, 0.5f, 1.0f);
  EXPECT_LT(mid.position.z, a.centre_z);
}

TEST(GarmentData, pattern_colour_column_wraps_a_hair_below_one_turn) {
  const GarmentDataRow row = garment_data_row(3);
  // The half places q in the middle of a 1/128 step, so rounding cannot tip it into a neighbour
  // and only the first argument is under test.
  const float q = 40.5f / 128.0f;
  // frac(-1e-9) rounds to 1.0f: column 128 would be the next texture row.
  EXPECT_EQ(row.pattern_colour(-1e-9f, q), row.pattern_colour(0.0f, q));
  EXPECT_EQ(row.pattern_colour(1.0f, q), row.pattern_colour(0.0f, q));
  // The fractional part of -0.5 is 0.5, so negative turns have to wrap upwards rather than mirror.
  EXPECT_EQ(row.pattern_colour(0.5f, q), row.pattern_colour(-0.5f, q));
}

}  // namespace
}  // namespace kelvo::garments
