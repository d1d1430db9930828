// The backpack surfaces and builder: the centre line behind the clothed
// back, the body section, zip lines, the strap path, the measures, the end
// caps, the swatch paths, and the invariants over every catalog row.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/garments/backpack_surfaces.hpp"
#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "garment_checks.hpp"

#include "catalog_row_fixture.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0);
const FitBody FEMALE = fit::fit_body(1);
using fixture::row;
using fixture::TIERS;
constexpr float PI_F = 3.14159265f;

OutfitContext alone(const GarmentSpec& spec) { return apparel::outfit_context({.backpack = &spec}); }
// Puts a tee and a coat under the pack, so the checks also run with the pack pushed back by a coat
// layer.
OutfitContext over_coat(const GarmentSpec& spec) {
  return apparel::outfit_context({.top = &row("TOP-01"), .coat = &row("COA-01"), .backpack = &spec});
}

// Builds one pack as the tests need it. Without an outfit the pack is worn alone, and the male
// body is the default.
GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const FitBody& body = MALE,
                         const OutfitContext* outfit = nullptr) {
  const OutfitContext o = outfit != nullptr ? *outfit : alone(spec);
  return apparel::build_garment_mesh(spec, body, MeshDetail::for_tier(tier), o, testing::catalog());
}

// Holds the two contexts the surface functions read. The body context keeps a pointer to the back
// context beside it, so a copied or moved Contexts would still point into the old object; declare
// one and fill it in place.
struct Contexts {
  accessories::BackpackBackContext back;
  accessories::BackpackBodyContext body;
};
// Built in place: body points at back.
void make_contexts(Contexts& c, const GarmentSpec& spec, const FitBody& fit_body, float coat_layer) {
  // One set of measures feeds both contexts: the top and the stand-off place the centre line, and
  // the exponent shapes the section around it.
  const accessories::BackpackMeasures m = accessories::backpack_measures(spec, spec.shape, spec.backpack().depth);
  c.back = {.top = m.top, .height = spec.backpack().height, .body = fit_body, .spec = &spec, .number = spec.row_number(),
            .coat_layer = coat_layer, .back_offset = m.stand_off};
  // The detail is fixed at Eco although some tests compare these samples with Balanced or Ultra
  // meshes. That works as long as the surface itself does not depend on the tier, which the zip
  // test confirms to within 1e-6.
  c.body = {.exponent = m.exponent, .shape = spec.shape, .number = spec.row_number(), .spec = &spec, .back = &c.back,
            .width = spec.backpack().width, .depth = spec.backpack().depth, .detail = MeshDetail::for_tier(QualityTier::Eco)};
}

TEST(BackpackMeasures, top_stand_off_and_exponent) {
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-01"), "round", 0.15f).top, 1.3f);
  // For a depth of 0.15 the plain stand-off is 0.072 + 0.007 = 0.079, and with a frame or a sling
  // it is 0.0885.
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-19"), "trek", 0.2f).top, 1.337f);
  // A round pack stands off 0.48 depth + 0.007, with frame or sling 0.59 depth.
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-01"), "round", 0.15f).stand_off, 0.48f * 0.15f + 0.007f);
  GarmentSpec framed = row("BPK-01");
  framed.features = "frame";
  EXPECT_FLOAT_EQ(accessories::backpack_measures(framed, "round", 0.15f).stand_off, 0.59f * 0.15f);
  framed.features = "sling";
  EXPECT_FLOAT_EQ(accessories::backpack_measures(framed, "round", 0.15f).stand_off, 0.59f * 0.15f);
  // BPK-02 and BPK-44 are asked with the same shape word and depth, yet give 0.45 and 0.78: the
  // row itself can override what the shape says.
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-02"), "box", 0.12f).exponent, 0.45f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-44"), "box", 0.12f).exponent, 0.78f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-06"), "roll", 0.14f).exponent, 0.62f);
  EXPECT_FLOAT_EQ(accessories::backpack_measures(row("BPK-35"), "box", 0.22f).exponent, 0.23f);
}

TEST(BackpackSurfaces, pack_top_by_sex) {
  // The female tops are the male ones times 0.97004277, for example 1.3 * 0.97004277 = 1.2610556.
  // The pack follows the height of the body it hangs on.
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
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Backpack))
    for (const FitBody* body : {&MALE, &FEMALE})
      for (const float coat : {0.0f, 0.05f}) {
        Contexts cx;
        make_contexts(cx, *spec, *body, coat);
        // Samples the centre line at random heights. With a stand-off of 0.079 over a 0.05 coat, z
        // may be no greater than -0.239. The fixed seed repeats the same heights on a later run,
        // and the message names the one that failed.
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
  // The first surface coordinate runs once around the pack: 0.25 is the +x side, 0.5 the outer
  // face towards -z and 0.75 the -x side. Half of the 0.29 width is 0.145 on either side of the
  // centre line.
  EXPECT_NEAR(accessories::backpack_body_sample(cx.body, 0.25f, 0.0f).position.x - centre.x, 0.5f * 0.29f, 1e-5f);
  EXPECT_NEAR(centre.x - accessories::backpack_body_sample(cx.body, 0.75f, 0.0f).position.x, 0.5f * 0.29f, 1e-5f);
  // Row 44: opaque accent bottom panel below 0.17, clear shell from it.
  Contexts shell;
  make_contexts(shell, row("BPK-44"), MALE, 0.0f);
  EXPECT_EQ(accessories::backpack_body_sample(shell.body, 0.3f, 0.17f).alpha, 0.24f);
  // 0.1699 lies just under the limit, which shows that 0.17 itself already belongs to the clear
  // shell.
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
  // The six control points sit at x = 0, 0.2, 0.4, 0.6, 0.8 and 1. Those at 0, 0.2 and 1 fall
  // outside the held range, so the path passes through them unchanged.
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
  // x = 0.6 is control point 3, at which the free curve would pass exactly. Its height must
  // survive the push out of the torso.
  const fw::Vec3 p = accessories::strap_path_point(cx, 0.6f);
  EXPECT_FLOAT_EQ(p.y, cx.points[3].y);
  const BodyOutline o = fit::body_outline_at(MALE, p.y);
  const float mid = 0.5f * (o.back_z + o.front_z);
  // Measures the point against a rounded box grown by 35 mm, the 0.02 margin plus 0.015. The sum
  // is 1 on the box and below 1 inside it. The power 2 / 0.88 undoes the 0.88 power that rounds
  // the box, so the sine and cosine squares add up to 1 again.
  const float reach = std::pow(std::abs(p.x) / (o.half_width + 0.035f), 2.0f / 0.88f) +
                      std::pow(std::abs(p.z - mid) / (o.front_z - mid + 0.035f), 2.0f / 0.88f);
  EXPECT_GT(reach, 0.9f) << "held onto the rounded box around the outline";
}

// The uniform Catmull-Rom curve through six points, written out apart from
// the surface code.
fw::Vec3 raw_strap_curve(const std::array<fw::Vec3, 6>& pts, float x) {
  // Splits x into one of five spans and an offset within it. x = 0.5 gives 2.5, the middle of span
  // 2. x = 1 gives 5, which is held to span 4 with offset 1, so that the curve ends on the last
  // point instead of reading past it.
  const float f = 5.0f * x;
  const int i = std::min(static_cast<int>(std::floor(f)), 4);
  const float o = std::clamp(f - static_cast<float>(i), 0.0f, 1.0f);
  // The outer neighbours are repeated at the ends: span 0 uses point 0 as its own predecessor and
  // span 4 uses point 5 as its own successor.
  const fw::Vec3 a = pts[static_cast<std::size_t>(std::max(i - 1, 0))], b = pts[static_cast<std::size_t>(i)];
  const fw::Vec3 c = pts[static_cast<std::size_t>(i + 1)], d = pts[static_cast<std::size_t>(std::min(i, 3) + 2)];
  // The polynomial's coefficients in rising powers of the offset. At offset 0 the result is b, at
  // offset 1 the terms add up to c, and the slope at b is half of c - a, so neighbouring spans
  // join smoothly.
  const fw::Vec3 k1 = (c - a) * 0.5f, k2 = (b * (-2.5f) + a + c * 2.0f - d * 0.5f), k3 = (b * 1.5f - a * 0.5f - c * 1.5f + d * 0.5f);
  return b + k1 * o + k2 * (o * o) + k3 * (o * o * o);
}

TEST(BackpackSurfaces, strap_path_is_held_onto_the_torso_target) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), jitter(-0.06f, 0.06f);
  for (const FitBody* body : {&MALE, &FEMALE})
    for (const float coat : {0.0f, 0.04f})
      for (const float side : {-1.0f, 1.0f}) {
        // Height factor of the female body. It scales the control heights below and is divided out
        // again before the outline is looked up.
        const float k = body->is_female() ? 0.97004277f : 1.0f;
        for (int trial = 0; trial < 40; ++trial) {
          // Control points scattered round the builder's: some start deep
          // inside the torso, some well off it.
          const std::array<fw::Vec3, 6> base = {fw::Vec3{0.09f * side, 1.24f * k, -0.2f},
                                                {0.132f * side, 1.4f * k + 0.3f * coat, -0.027f},
                                                {0.128f * side, 1.344f * k, coat + 0.146f},
                                                {0.146f * side, 1.168f * k, coat + 0.168f},
                                                {(0.7f * coat + 0.204f) * side, 0.984f * k, coat + 0.114f},
                                                {0.1f * side, 0.93f * k, -0.2f}};
          accessories::StrapPathContext cx{.body = *body, .margin = coat};
          // Each coordinate moves by up to 60 mm, so the trials reach cases on both sides of the
          // target.
          for (std::size_t i = 0; i < 6; ++i) cx.points[i] = base[i] + fw::Vec3{jitter(rng), jitter(rng), jitter(rng)};
          for (int n = 0; n < 25; ++n) {
            const float x = unit(rng);
            const fw::Vec3 raw = raw_strap_curve(cx.points, x), p = accessories::strap_path_point(cx, x);
            const std::string where = std::string(body->is_female() ? "F" : "M") + " coat " + std::to_string(coat) +
                                      " x " + std::to_string(x);
            // Outside the held range the path must equal the free curve to within 2 micrometres.
            // The range takes in 0.37 but not 0.96, and the test has to draw the line in the same
            // place.
            if (x < 0.37f || x >= 0.96f) {
              ASSERT_NEAR((p - raw).length(), 0.0f, 2e-6f) << where;
              continue;
            }
            // Held: the height stays; the point moves only horizontally, along
            // the outward direction of the target pushed out of the torso,
            // and ends on it or at most 11 mm outside it.
            ASSERT_EQ(p.y, raw.y) << where;
            // The outline is asked for heights on the unscaled body: a female point at y =
            // 1.2610556 looks up 1.3.
            const float h = p.y / k;
            const BodyOutline o = fit::body_outline_at(*body, h);
            const float mid = 0.5f * (o.back_z + o.front_z), half = o.front_z - mid;
            // Angle of the free point around the torso, 0 towards the front. Dividing by the half
            // width and half depth first makes it an angle on the ellipse, so a wide, flat torso
            // does not skew it.
            const float th = std::atan2(raw.x / o.half_width, (raw.z - mid) / half);
            const float m = coat + 0.015f;
            // A power that keeps the sign. Raising a negative sine or cosine to 0.88 directly
            // would give NaN.
            const auto sp = [](float v) { return std::copysign(std::pow(std::abs(v), 0.88f), v); };
            // The target lies on the rounded outline, grown by the coat and 15 mm, at the angle of
            // the free point. The next call then pushes it clear of the torso, and the result is
            // the line the strap is measured from.
            const fw::Vec3 target{sp(std::sin(th)) * (o.half_width + m), raw.y, mid + sp(std::cos(th)) * (half + m)};
            const fw::Vec3 r = fit::clear_torso(*body, target, h, th, 0.62f);
            // Unit vector from the torso's middle through the target, with no vertical part.
            // Distances along it are positive outside the target and negative inside.
            const fw::Vec3 out = fw::Vec3{r.x, 0.0f, r.z - mid} * (1.0f / std::hypot(r.x, r.z - mid));
            const float d_raw = (raw.x - r.x) * out.x + (raw.z - r.z) * out.z;
            const float d = (p.x - r.x) * out.x + (p.z - r.z) * out.z;
            ASSERT_GE(d, -1e-5f) << where;
            ASSERT_LE(d, 0.011f + 1e-5f) << where;
            const fw::Vec3 moved = p - raw;
            // The cross product of the shift and the outward direction is zero only when they are
            // parallel, so this catches any sideways slip.
            ASSERT_NEAR(moved.x * out.z - moved.z * out.x, 0.0f, 1e-5f) << where;
            // A free point already 0 to 11 mm outside the target has nothing to correct and must
            // stay where it is.
            if (d_raw >= 0.0f && d_raw <= 0.011f) {
              ASSERT_NEAR(moved.length(), 0.0f, 1e-6f) << where;
            }
          }
        }
      }
}

TEST(BackpackBuilder, caps_alpha_and_paths) {
  // Row 43: bottom cap only.
  const GarmentMeshBuilder open = build(row("BPK-43"), QualityTier::Eco);
  ASSERT_GE(open.parts.size(), 3u);
  // The part's own first vertex goes into the expected value, so the comparison tests just the
  // grid shape. Part 0 is the body, part 1 the bottom cap and part 2, where there is one, the top
  // cap.
  EXPECT_EQ(open.parts[1], (GarmentPart{open.parts[1].first_vertex, 12, 4, true}));
  EXPECT_NE(open.parts[2], (GarmentPart{open.parts[2].first_vertex, 12, 4, true}));
  // Row 44: baked at every tier, top cap alpha 0.24.
  const GarmentMeshBuilder shell = build(row("BPK-44"), QualityTier::Ultra);
  EXPECT_TRUE(shell.detail_uvs.empty());
  const GarmentPart top = shell.parts[2];
  EXPECT_EQ(shell.colors[top.first_vertex].w, 0.24f);
  // Body sizes.
  EXPECT_EQ(build(row("BPK-01"), QualityTier::Eco).parts[0].vertex_count(), 91u);
  // The body has one vertex more than its segments and bands in both directions: 13 x 7 = 91 at
  // Eco and 41 x 25 = 1025 at Ultra.
  EXPECT_EQ(build(row("BPK-01"), QualityTier::Ultra).parts[0].vertex_count(), 1025u);
  // Texture path: only the body carries real detail coordinates.
  const GarmentMeshBuilder b = build(row("BPK-01"), QualityTier::Balanced);
  // The builder's detail array ends with the body, since no later part went through the texture
  // path. The conversion to mesh data has to pad the rest, so the array is checked both before and
  // after it.
  ASSERT_EQ(b.detail_uvs.size(), b.parts[0].vertex_count());
  const GarmentMeshData mesh = b.into_mesh_data(true);
  for (std::size_t v = b.parts[0].vertex_count(); v < mesh.uvs_1->size(); ++v)
    EXPECT_EQ((*mesh.uvs_1)[v], (fw::Vec2{0.5f, 0.99f}));
  EXPECT_TRUE(build(row("BPK-01"), QualityTier::Eco).detail_uvs.empty());
}

// Parts carry no name, so the tests recognise them by grid size and by whether they close. Two
// kinds of part can share a size at some tiers; a new part with a size used here would change
// these counts.
std::size_t count_parts(const GarmentMeshBuilder& b, std::uint32_t segments, std::uint32_t bands, bool closed) {
  return static_cast<std::size_t>(std::count_if(b.parts.begin(), b.parts.end(), [&](const GarmentPart& p) {
    return p.segments == segments && p.bands == bands && p.closed == closed;
  }));
}

TEST(BackpackStraps, shoulder_straps_by_tier_width_and_sling) {
  const std::uint32_t stations[] = {7, 11, 17, 21};
  // The bands are one less than the stations, so a strap is 5 x 6 at Eco and 5 x 20 at Ultra.
  // BPK-02 gives exactly one such grid per side, whereas BPK-01 also has back-panel strips of the
  // same size.
  for (std::size_t t = 0; t < 4; ++t)
    EXPECT_EQ(count_parts(build(row("BPK-02"), TIERS[t]), 5, stations[t] - 1, false), 2u) << t;
  // Sling: one strap, 0.056 wide, from around 0.105 at the top.
  const GarmentSpec& sling = row("BPK-41");
  const GarmentMeshBuilder b = build(sling, QualityTier::Eco);
  ASSERT_EQ(count_parts(b, 5, 6, false), 1u);
  for (const GarmentPart& p : b.parts)
    if (p.segments == 5 && p.bands == 6 && !p.closed) {
      // Five segments make six vertices to a row, so vertices 0 and 5 are the two edges of the
      // strap's first row and their distance in x is its width.
      const fw::Vec3 first = b.positions[p.first_vertex], last = b.positions[p.first_vertex + 5];
      EXPECT_NEAR(last.x - first.x, 0.056f, 1e-5f);
    }
  const struct {
    const char* id;
    float width;
  } widths[] = {{"BPK-30", 0.01f},  {"BPK-37", 0.021f}, {"BPK-42", 0.021f},
                {"BPK-49", 0.021f}, {"BPK-26", 0.056f}, {"BPK-01", 0.035f}};
  for (const auto& c : widths) {
    const GarmentMeshBuilder w = build(row(c.id), QualityTier::Eco);
    for (const GarmentPart& p : w.parts)
      if (p.segments == 5 && p.bands == 6 && !p.closed) {
        EXPECT_NEAR(w.positions[p.first_vertex + 5].x - w.positions[p.first_vertex].x, c.width, 1e-5f) << c.id;
        // Only the first match is measured. Straps are emitted before the back-panel strips, which
        // can have the same grid size but need not have the same width.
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
        // Vertices 0 and 3 of a seven-sided ring are 3/7 of a turn apart, the closest it comes to
        // a diameter. Their distance is 1.95 times the radius, 11.7 mm for a 6 mm stay, which is
        // why the limits are 1.8 and 2.
        const fw::Vec3 a = b.positions[p.first_vertex], c = b.positions[p.first_vertex + 7 * 0 + 3];
        EXPECT_GT((a - c).length(), 1.8f * radius) << id;
        EXPECT_LT((a - c).length(), 2.0f * radius + 1e-5f) << id;
      }
  }
  // Compression (ribbons of 8 rows) and sternum (10 x 2 grids) never together.
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Backpack)) {
    const GarmentMeshBuilder b = build(*spec, QualityTier::Balanced);
    const bool compression = count_parts(b, 1, 8, false) >= 4;
    const bool sternum = count_parts(b, 10, 2, false) > 0;
    EXPECT_FALSE(compression && sternum) << spec->identifier;
  }
  EXPECT_EQ(count_parts(build(row("BPK-27"), QualityTier::Eco), 10, 2, false), 2u);
  EXPECT_EQ(count_parts(build(row("BPK-12"), QualityTier::Eco), 10, 2, false), 1u);
}

// Mean of the first `segments` vertices of row r of a part: the centre of
// a tube's ring.
fw::Vec3 ring_centre(const GarmentMeshBuilder& b, const GarmentPart& p, std::uint32_t r) {
  fw::Vec3 sum{};
  // Leaves out the last vertex of the ring, which repeats the first; counting it would pull the
  // mean towards the seam.
  for (std::uint32_t m = 0; m < p.segments; ++m) sum = sum + b.positions[p.first_vertex + r * (p.segments + 1) + m];
  return sum * (1.0f / static_cast<float>(p.segments));
}

// Selects as count_parts does but returns the parts, in the order they were emitted. Tests that
// pair the first with one side and the second with the other rely on that order.
std::vector<GarmentPart> parts_shaped(const GarmentMeshBuilder& b, std::uint32_t segments, std::uint32_t bands,
                                      bool closed) {
  std::vector<GarmentPart> out;
  for (const GarmentPart& p : b.parts)
    if (p.segments == segments && p.bands == bands && p.closed == closed) out.push_back(p);
  return out;
}

void expect_near(fw::Vec3 a, fw::Vec3 b, float tolerance, const std::string& where) {
  EXPECT_NEAR(a.x, b.x, tolerance) << where;
  EXPECT_NEAR(a.y, b.y, tolerance) << where;
  EXPECT_NEAR(a.z, b.z, tolerance) << where;
}

TEST(BackpackPockets, layouts_by_feature_and_row) {
  // Eco: pockets are floor(12 / 3) x floor(6 / 2) grids right after the caps.
  const struct {
    const char* id;
    std::vector<float> centres;
    float width;
  } cases[] = {{"BPK-01", {0.5f}, 0.31f},                 // "pocket": one wide front pocket
               {"BPK-04", {0.29f, 0.5f, 0.71f}, 0.133f},  // "pockets": two sides and front
               {"BPK-19", {0.29f, 0.5f, 0.71f}, 0.133f},
               {"BPK-20", {0.5f}, 0.31f},  // "pockets" on row 20: one
               {"BPK-42", {0.5f}, 0.31f},  // no word, but the row names one
               {"BPK-44", {0.5f}, 0.31f},
               {"BPK-02", {}, 0.0f},
               {"BPK-43", {}, 0.0f}};
  for (const auto& c : cases) {
    const GarmentSpec& spec = row(c.id);
    const GarmentMeshBuilder b = build(spec, QualityTier::Eco);
    EXPECT_EQ(parts_shaped(b, 4, 3, false).size(), c.centres.size()) << c.id;
    Contexts cx;
    make_contexts(cx, spec, MALE, 0.0f);
    // The body and two caps come before the first pocket. Row 43 has no top cap, so its index is
    // one lower.
    const std::size_t first = c.id == std::string("BPK-43") ? 2 : 3;
    for (std::size_t i = 0; i < c.centres.size(); ++i) {
      const GarmentPart p = b.parts[first + i];
      ASSERT_EQ(p, (GarmentPart{p.first_vertex, 4, 3, false})) << c.id;
      const float centre = c.centres[i];
      // Horizontal direction at the pocket's centre: 0.5 gives -z, straight away from the back.
      // The whole pocket is lifted along this one direction, not along the normal at each column.
      const fw::Vec3 out{std::sin(6.2831855f * centre), 0.0f, std::cos(6.2831855f * centre)};
      // Bottom row: the bulge is its 3 mm floor; the corners sit half the
      // pocket's width either side of its centre.
      for (const std::uint32_t k : {0u, 2u, 4u}) {
        // Columns 0, 2 and 4 are the left edge, middle and right edge. A pocket 0.31 wide at 0.5
        // therefore runs from 0.345 to 0.655 around the pack.
        const float a = centre + (static_cast<float>(k) / 4.0f - 0.5f) * c.width;
        expect_near(b.positions[p.first_vertex + k],
                    accessories::backpack_body_sample(cx.body, a, 0.12f).position + out * 0.003f, 1e-6f,
                    std::string(c.id) + " pocket " + std::to_string(i) + " column " + std::to_string(k));
      }
      // Middle of the top row's neighbour: the full bulge, 25 mm or 39 mm.
      const float depth = c.id == std::string("BPK-19") ? 0.039f : 0.025f;
      const float q = 2.0f / 3.0f;
      // Row 2 of 3, column 2 of a grid with five vertices to a row. The sine of two thirds of pi
      // is 0.866, so the 25 mm pocket stands 21.7 + 3 = 24.7 mm off the pack here, and the 39 mm
      // one 36.8 mm.
      const fw::Vec3 mid = b.positions[p.first_vertex + 2 * 5 + 2];
      const fw::Vec3 surface = accessories::backpack_body_sample(cx.body, centre, 0.12f + 0.49f * q).position;
      EXPECT_NEAR((mid - surface).dot(out), depth * std::sin(PI_F * q) + 0.003f, 1e-5f) << c.id;
    }
  }
}

TEST(BackpackPockets, binding_alpha_and_weights) {
  const struct {
    const char* id;
    QualityTier tier;
    bool binding;
    float alpha;
  } cases[] = {{"BPK-01", QualityTier::Eco, false, 1.0f},
               {"BPK-01", QualityTier::Balanced, true, 1.0f},
               {"BPK-44", QualityTier::Eco, false, 0.3f},
               {"BPK-44", QualityTier::Ultra, true, 0.3f}};
  for (const auto& c : cases) {
    const GarmentSpec& spec = row(c.id);
    const GarmentMeshBuilder b = build(spec, c.tier);
    // Body and two caps fill parts 0 to 2 on both of these rows, so part 3 is the first pocket.
    const GarmentPart p = b.parts[3];
    const fw::Vec3 body = spec.color * 0.83f;
    for (std::uint32_t e = 0; e <= p.bands; ++e)
      for (std::uint32_t k = 0; k <= p.segments; ++k) {
        const std::size_t v = p.first_vertex + e * (p.segments + 1) + k;
        // Rows above 0.9 of the height form the bound mouth. With 3 or 5 bands that is the last
        // row alone; with 12 bands at Ultra, 11/12 = 0.917 also counts, so two rows take the
        // accent.
        const bool mouth = static_cast<float>(e) / static_cast<float>(p.bands) > 0.9f;
        const fw::Vec4 col = b.colors[v];
        const fw::Vec3 want = c.binding && mouth ? spec.accent : body;
        ASSERT_EQ((fw::Vec3{col.x, col.y, col.z}), want) << c.id << " row " << e;
        ASSERT_EQ(col.w, c.alpha) << c.id;
        ASSERT_EQ(b.sway[v], 0.07f) << c.id;  // the box body's weight
      }
  }
}

TEST(BackpackClosures, flap_or_roll_top_by_row) {
  const struct {
    const char* id;
    QualityTier tier;
    std::size_t flaps, turns;
  } cases[] = {{"BPK-09", QualityTier::Eco, 1, 0},       // shape word "flap"
               {"BPK-24", QualityTier::Eco, 1, 0},
               {"BPK-05", QualityTier::Eco, 1, 0},       // rows that name a flap
               {"BPK-17", QualityTier::Eco, 1, 0},
               {"BPK-35", QualityTier::Eco, 1, 0},
               {"BPK-50", QualityTier::Eco, 0, 1},       // "flap" with "roll": the roll top wins
               {"BPK-50", QualityTier::Ultra, 0, 1},
               {"BPK-06", QualityTier::Eco, 0, 1},       // three turns only when detailed
               {"BPK-06", QualityTier::Balanced, 0, 3},
               {"BPK-10", QualityTier::Power, 0, 3},
               {"BPK-02", QualityTier::Eco, 0, 0}};
  for (const auto& c : cases) {
    const GarmentMeshBuilder b = build(row(c.id), c.tier);
    const MeshDetail d = MeshDetail::for_tier(c.tier);
    // A flap is an open grid of S/3 x 6 and a roll turn a closed one of 10 x S/3, with the
    // division rounded down. Twelve segments give 4 x 6 and 10 x 4, forty give 13 x 6 and 10 x 13.
    // Reading S from the tier keeps the table free of grid sizes.
    EXPECT_EQ(parts_shaped(b, d.segments / 3, 6, false).size(), c.flaps) << c.id;
    EXPECT_EQ(parts_shaped(b, 10, d.segments / 3, true).size(), c.turns) << c.id;
  }
}

TEST(BackpackClosures, flap_edge_colour_and_lift) {
  const struct {
    const char* id;
    float edge;
    bool accent;
  } cases[] = {{"BPK-35", 0.5f, true}, {"BPK-17", 0.72f, true}, {"BPK-09", 0.72f, false}, {"BPK-05", 0.72f, false}};
  for (const auto& c : cases) {
    const GarmentSpec& spec = row(c.id);
    const GarmentMeshBuilder b = build(spec, QualityTier::Eco);
    const std::vector<GarmentPart> flaps = parts_shaped(b, 4, 6, false);
    ASSERT_EQ(flaps.size(), 1u) << c.id;
    // Row 0 is the free edge, with five vertices from 0.33 to 0.67 around the pack, so vertex 2 is
    // its middle. Row 6 is where the flap is attached.
    const GarmentPart p = flaps[0];
    Contexts cx;
    make_contexts(cx, spec, MALE, 0.0f);
    // Middle of the free edge: 20 mm off the outer face; the ends 7 mm.
    expect_near(b.positions[p.first_vertex + 2],
                accessories::backpack_body_sample(cx.body, 0.5f, c.edge).position - fw::Vec3{0.0f, 0.0f, 0.02f}, 1e-6f,
                c.id);
    expect_near(b.positions[p.first_vertex],
                accessories::backpack_body_sample(cx.body, 0.33f, c.edge).position - fw::Vec3{0.0f, 0.0f, 0.007f},
                1e-6f, c.id);
    const fw::Vec4 col = b.colors[p.first_vertex];
    // A flap without the accent is brighter than the pack: the cloth colour times 1.16.
    EXPECT_EQ((fw::Vec3{col.x, col.y, col.z}), c.accent ? spec.accent : spec.color * 1.16f) << c.id;
    EXPECT_FLOAT_EQ(b.sway[p.first_vertex], 0.2f) << c.id;
    // The free edge sways by 0.2 and the attached row by nothing. Any sway there would tear the
    // flap away from the pack.
    EXPECT_EQ(b.sway[p.first_vertex + 6 * 5], 0.0f) << c.id;
  }
  // Row 48's edge slants from 0.51 up to 0.79 across the flap.
  const GarmentSpec& folded = row("BPK-48");
  const GarmentMeshBuilder b = build(folded, QualityTier::Eco);
  const std::vector<GarmentPart> flaps = parts_shaped(b, 4, 6, false);
  ASSERT_EQ(flaps.size(), 1u);
  Contexts cx;
  make_contexts(cx, folded, MALE, 0.0f);
  // The lift at the ends of the edge, 7 mm towards -z; it is subtracted below. Only the height
  // along the edge changes with the slant.
  const fw::Vec3 in{0.0f, 0.0f, 0.007f};
  expect_near(b.positions[flaps[0].first_vertex],
              accessories::backpack_body_sample(cx.body, 0.33f, 0.51f).position - in, 1e-6f, "row 48 p 0");
  expect_near(b.positions[flaps[0].first_vertex + 4],
              accessories::backpack_body_sample(cx.body, 0.67f, 0.79f).position - in, 1e-6f, "row 48 p 1");
}

TEST(BackpackClosures, roll_turns_sit_on_the_pack_top) {
  for (const FitBody* body : {&MALE, &FEMALE}) {
    const GarmentSpec& spec = row("BPK-06");
    const GarmentMeshBuilder b = build(spec, QualityTier::Balanced, *body);
    const std::vector<GarmentPart> turns = parts_shaped(b, 10, 6, true);
    ASSERT_EQ(turns.size(), 3u);
    const accessories::BackpackMeasures m = accessories::backpack_measures(spec, spec.shape, spec.backpack().depth);
    // Rebuilds the centre line's z at the top: the further back of the torso outline and -0.109,
    // then the stand-off. The outline is looked up at the unscaled top, while the turns themselves
    // sit at the body's scaled top.
    const float axis_top = std::min(fit::body_outline_at(*body, m.top).back_z, -0.109f) - m.stand_off;
    const float top = body->is_female() ? 1.2610556f : 1.3f;
    for (std::size_t k = 0; k < 3; ++k) {
      // Later turns lie 10 mm lower and 9 mm further back than the one before. For a top of 1.3
      // their centres are at 1.307, 1.297 and 1.287.
      const auto fk = static_cast<float>(k);
      // Station 3 of 6 is the middle of the turn; the ends 0.455 width out.
      expect_near(ring_centre(b, turns[k], 3), {0.0f, top + 0.007f - 0.01f * fk, axis_top - 0.004f - 0.009f * fk},
                  2e-6f, "turn " + std::to_string(k));
      EXPECT_NEAR(ring_centre(b, turns[k], 6).x - ring_centre(b, turns[k], 0).x, 0.91f * spec.backpack().width, 2e-6f);
      // Ten segments make 11 vertices to a ring, so this is the first vertex of ring 3. Its
      // distance from the centre is the turn's 13 mm radius.
      const fw::Vec3 rim = b.positions[turns[k].first_vertex + 3 * 11];
      EXPECT_NEAR((rim - ring_centre(b, turns[k], 3)).length(), 0.013f, 1e-5f);
    }
  }
}

TEST(BackpackZip, tape_pullers_and_teeth) {
  const struct {
    const char* id;
    QualityTier tier;
    bool tape;
    std::vector<float> pullers;
    std::size_t teeth;
  } cases[] = {{"BPK-01", QualityTier::Eco, true, {}, 0},           // no pullers at the lowest tier
               {"BPK-01", QualityTier::Balanced, true, {0.47f, 0.52f}, 0},
               {"BPK-01", QualityTier::Ultra, true, {0.47f, 0.52f}, 29},
               {"BPK-03", QualityTier::Power, true, {0.78f}, 0},
               {"BPK-03", QualityTier::Ultra, true, {0.78f}, 29},
               {"BPK-14", QualityTier::Balanced, true, {0.78f}, 0},  // row 14 without "zip"
               {"BPK-05", QualityTier::Ultra, false, {}, 0}};
  for (const auto& c : cases) {
    const GarmentSpec& spec = row(c.id);
    const MeshDetail d = MeshDetail::for_tier(c.tier);
    const GarmentMeshBuilder b = build(spec, c.tier);
    Contexts cx;
    make_contexts(cx, spec, MALE, 0.0f);
    // The expected positions all come from this one line, so tape, pullers and teeth are checked
    // against the same curve.
    const auto zip = [&](float t) { return accessories::backpack_zip_point(spec.row_number(), cx.body, t); };
    // The tape: S / 2 + 1 stations centred on the zip line, 5 mm across.
    std::size_t tapes = 0;
    // Size alone cannot identify the tape: BPK-01 has a front ribbon with the same 1 x S/2 grid. A
    // part counts as tape only if the middle of each station lies on the zip line and its edges
    // are 5 mm apart.
    for (const GarmentPart& p : parts_shaped(b, 1, d.segments / 2, false)) {
      bool on_zip = true;
      for (std::uint32_t k = 0; k <= p.bands && on_zip; ++k) {
        const fw::Vec3 l = b.positions[p.first_vertex + 2 * k], r = b.positions[p.first_vertex + 2 * k + 1];
        on_zip = ((l + r) * 0.5f - zip(static_cast<float>(k) / static_cast<float>(p.bands))).length() < 1e-6f &&
                 std::abs((r - l).length() - 0.005f) < 1e-6f;
      }
      tapes += on_zip ? 1 : 0;
    }
    EXPECT_EQ(tapes, c.tape ? 1u : 0u) << c.id;
    // Pullers are closed 7 x 5 grids, emitted in the order of their places along the zip, so the
    // i-th part belongs to the i-th value in the table.
    const std::vector<GarmentPart> pullers = parts_shaped(b, 7, 5, true);
    ASSERT_EQ(pullers.size(), c.pullers.size()) << c.id;
    for (std::size_t i = 0; i < pullers.size(); ++i) {
      // The middle rings straddle the equator: their centre is the puller's.
      const fw::Vec3 centre = (ring_centre(b, pullers[i], 2) + ring_centre(b, pullers[i], 3)) * 0.5f;
      expect_near(centre, zip(c.pullers[i]), 1e-5f, c.id);
    }
    const std::vector<GarmentPart> teeth = parts_shaped(b, 1, 1, false);
    ASSERT_EQ(teeth.size(), c.teeth) << c.id;
    for (std::size_t k = 0; k < teeth.size(); ++k) {
      const GarmentPart p = teeth[k];
      // A tooth is a single cell: vertices 0 and 1 are its lower end, 2 and 3 its upper end.
      const fw::Vec3 low = (b.positions[p.first_vertex] + b.positions[p.first_vertex + 1]) * 0.5f;
      const fw::Vec3 high = (b.positions[p.first_vertex + 2] + b.positions[p.first_vertex + 3]) * 0.5f;
      const auto fk = static_cast<float>(k);
      expect_near(low, zip(fk / 29.0f), 1e-6f, c.id);
      // Tooth k covers the first 0.62 of its 1/29 share of the zip and leaves the rest as a gap.
      // Tooth 0 runs from 0 to 0.0214, and tooth 1 starts at 0.0345.
      expect_near(high, zip((fk + 0.62f) / 29.0f), 1e-6f, c.id);
      EXPECT_EQ(b.uvs[p.first_vertex + 3], (fw::Vec2{3.5f, 0.0f})) << c.id;
    }
  }
  // Row 14's zip runs straight up the middle of the outer face.
  Contexts cx;
  make_contexts(cx, row("BPK-14"), MALE, 0.0f);
  const fw::Vec3 low = accessories::backpack_zip_point("14", cx.body, 0.0f);
  const fw::Vec3 high = accessories::backpack_zip_point("14", cx.body, 1.0f);
  // The same x at both ends shows that the zip does not lean, and the rise has to be more than 0.7
  // of the pack's height.
  EXPECT_NEAR(low.x, high.x, 1e-6f);
  EXPECT_GT(high.y - low.y, 0.7f * row("BPK-14").backpack().height);
}

TEST(BackpackTrims, cords_ribbons_and_seams_by_row) {
  // Drawstring: a closed 5 x S/2 tube; lacing: two 5 x 8 tubes; row 01's
  // loop: 5 x 4; piping: two 5 x 14 seams when detailed.
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Balanced})
    for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Backpack)) {
      const std::string_view n = spec->row_number();
      const MeshDetail d = MeshDetail::for_tier(tier);
      const GarmentMeshBuilder b = build(*spec, tier);
      const std::string where = spec->identifier + (d.smooth ? " balanced" : " eco");
      const bool draw = spec->has_feature("draw");
      // S/2 is 6 at Eco and 10 at Balanced, so at these two tiers the drawstring cannot be
      // confused with the 5 x 8 lacing, the 5 x 4 loop or the 5 x 14 piping. It follows the
      // feature word, whereas the other three go by row number.
      EXPECT_EQ(parts_shaped(b, 5, d.segments / 2, true).size(), draw ? 1u : 0u) << where;
      const bool lacing = n == "05" || n == "13" || n == "14" || n == "30";
      EXPECT_EQ(parts_shaped(b, 5, 8, true).size(), lacing ? 2u : 0u) << where;
      EXPECT_EQ(parts_shaped(b, 5, 4, true).size(), n == "01" ? 1u : 0u) << where;
      const bool piping = d.smooth && (n == "40" || n == "44" || n == "49");
      EXPECT_EQ(parts_shaped(b, 5, 14, true).size(), piping ? 2u : 0u) << where;
    }
}

TEST(BackpackTrims, drawstring_closes_and_seams_meet) {
  const GarmentMeshBuilder sack = build(row("BPK-05"), QualityTier::Balanced);
  const std::vector<GarmentPart> cords = parts_shaped(sack, 5, 10, true);
  ASSERT_EQ(cords.size(), 1u);
  // The cord runs round the pack and back to its start. Its first and last rings must share a
  // centre, or a gap would show.
  expect_near(ring_centre(sack, cords[0], 0), ring_centre(sack, cords[0], 10), 1e-6f, "drawstring ends");
  EXPECT_EQ(sack.sway[cords[0].first_vertex], 0.51f);
  // The lacing of row 05 hangs from near the top, 15 mm off the face.
  const std::vector<GarmentPart> ends = parts_shaped(sack, 5, 8, true);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_GT(ring_centre(sack, ends[0], 0).y, ring_centre(sack, ends[0], 8).y);
  // Around below 0.5 lies towards +x: the first end (side -1) hangs there.
  EXPECT_GT(ring_centre(sack, ends[0], 0).x, 0.0f);
  EXPECT_LT(ring_centre(sack, ends[1], 0).x, 0.0f);

  const GarmentMeshBuilder quilted = build(row("BPK-40"), QualityTier::Power);
  const std::vector<GarmentPart> seams = parts_shaped(quilted, 5, 14, true);
  ASSERT_EQ(seams.size(), 2u);
  expect_near(ring_centre(quilted, seams[0], 0), ring_centre(quilted, seams[1], 0), 1e-6f, "seams start together");
  // Ring 14 is the last of the 14 bands. The two seams share both ends and part only in between.
  expect_near(ring_centre(quilted, seams[0], 14), ring_centre(quilted, seams[1], 14), 1e-6f, "seams end together");
  // At mid height they bow out to either side: around 0.33 towards +x.
  EXPECT_GT(ring_centre(quilted, seams[0], 7).x, ring_centre(quilted, seams[1], 7).x + 0.05f);

  const GarmentMeshBuilder daypack = build(row("BPK-01"), QualityTier::Eco);
  const std::vector<GarmentPart> loops = parts_shaped(daypack, 5, 4, true);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(daypack.colors[loops[0].first_vertex], (fw::Vec4{0.48f, 0.2f, 0.085f, 1.0f}));
}

TEST(BackpackBuilder, emission_order_of_a_full_daypack) {
  // Row 01 at the balanced tier (S 20, R 10): body, caps, one pocket, per
  // side strap, back-panel strip and slider, the grab handle, the zip tape,
  // two pullers, the front ribbon and its loop.
  const GarmentMeshBuilder b = build(row("BPK-01"), QualityTier::Balanced);
  // Other tests rely on the start of this order when they take part 1 as the bottom cap, part 2 as
  // the top cap and part 3 as the pocket. Inserting a part early in the builder shifts those
  // indices too.
  const struct {
    std::uint32_t segments, bands;
    bool closed;
  } want[] = {{20, 10, true}, {20, 4, true}, {20, 4, true},  {6, 5, false}, {5, 10, false}, {5, 10, false},
              {6, 1, true},   {5, 10, false}, {5, 10, false}, {6, 1, true},  {5, 9, true},   {1, 10, false},
              {7, 5, true},   {7, 5, true},   {1, 10, false}, {5, 4, true}};
  ASSERT_EQ(b.parts.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i)
    EXPECT_EQ(b.parts[i], (GarmentPart{b.parts[i].first_vertex, want[i].segments, want[i].bands, want[i].closed}))
        << "part " << i;
}

// Builds each backpack row for both bodies, alone and over a coat, and checks the mesh and its
// place around the body.
void check_every_backpack_row(QualityTier tier) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Backpack))
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const OutfitContext outfits[] = {alone(*spec), over_coat(*spec)};
      for (const OutfitContext& o : outfits) {
        const GarmentMeshBuilder b = build(*spec, tier, *body, &o);
        const std::string where = spec->identifier + (body->is_female() ? " F" : " M") +
                                  " coat " + std::to_string(o.coat_layer);
        testing::expect_valid_garment(b, where);
        // A fatal failure inside the helper returns from the helper alone. Without this check the
        // loops would go on with a mesh already known to be bad and bury the first message.
        if (::testing::Test::HasFatalFailure()) return;
        // The body and its caps stay behind the back; the straps come round.
        const std::size_t behind = b.parts.size() > 2 ? b.parts[2].first_vertex : b.positions.size();
        // The box is in metres and catches parts that fly off. The stricter limit, z below 0,
        // holds for the vertices before part 2, which are the body and the part after it; straps
        // legitimately come round to the front.
        for (std::size_t v = 0; v < b.positions.size(); ++v) {
          const fw::Vec3 p = b.positions[v];
          ASSERT_TRUE(std::abs(p.x) < 0.5f && p.y > 0.5f && p.y < 1.6f && p.z > -0.6f && p.z < 0.4f) << where;
          if (v < behind) { ASSERT_LT(p.z, 0.0f) << where << " vertex " << v; }
        }
      }
    }
}

// One test per tier, so a failure shows its tier by name and the tiers can be run apart.
TEST(BackpackInvariants, every_catalog_row_at_eco) { check_every_backpack_row(QualityTier::Eco); }
TEST(BackpackInvariants, every_catalog_row_at_balanced) { check_every_backpack_row(QualityTier::Balanced); }
TEST(BackpackInvariants, every_catalog_row_at_power) { check_every_backpack_row(QualityTier::Power); }
TEST(BackpackInvariants, every_catalog_row_at_ultra) { check_every_backpack_row(QualityTier::Ultra); }

// Builds each row twice at each tier and compares the results. This fails if a build depends on
// anything but its inputs, such as state left by an earlier build or uninitialised values.
TEST(BackpackInvariants, two_builds_are_byte_identical) {
  for (const GarmentSpec* spec : testing::catalog_rows_of_slot(GarmentSlot::Backpack))
    for (const QualityTier tier : TIERS)
      testing::expect_identical_builds(build(*spec, tier), build(*spec, tier), spec->identifier);
}

}  // namespace
}  // namespace kelvo::garments
