// Surface colour, layering, feature words and posed cloth quads.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/digitaltwin/garments/cloth_quad.hpp"
#include "kelvo/digitaltwin/garments/garment_spec.hpp"
#include "kelvo/digitaltwin/garments/layering.hpp"
#include "kelvo/digitaltwin/garments/surface_colour.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});

GarmentSpec coloured(const char* features) {
  GarmentSpec s;
  s.identifier = "TOP-04";
  s.features = features;
  s.color = {0.5f, 0.4f, 0.3f};
  s.accent = {0.1f, 0.2f, 0.9f};
  return s;
}

TEST(FeatureWords, whole_entry_match_table) {
  struct Case {
    const char* list;
    const char* word;
    bool has;
  };
  for (const Case c : {Case{"pleat", "pleat", true}, Case{"forwardpleat", "pleat", false},
                       Case{"a+pleat+b", "pleat", true}, Case{"", "pleat", false}, Case{"pleat+", "", true},
                       Case{"pleats", "pleat", false}, Case{"a++b", "", true}, Case{"cargo+straight", "straight", true}})
    EXPECT_EQ(feature_list_has(c.list, c.word), c.has) << c.list << " / " << c.word;
  GarmentSpec coat = coloured("tailored+double");
  coat.slot = 1;
  EXPECT_TRUE(coat.is_double_tailored_coat());
  GarmentSpec top = coat;
  top.slot = 0;
  EXPECT_FALSE(top.is_double_tailored_coat());
  coat.features = "doubled+tailored";
  EXPECT_FALSE(coat.is_double_tailored_coat());
  EXPECT_EQ(top.row_number(), "04");
}

TEST(SurfaceColour, stripe_panel_quilt_table) {
  const GarmentSpec plain = coloured("");
  const fw::Vec3 c = plain.color, a = plain.accent;
  const fw::Vec3 stripe = c * 0.100000024f + a * 0.9f;
  const fw::Vec3 panel = c * 0.63f + a * 0.37f;
  EXPECT_EQ(patterns::surface_colour(plain, 0.25f, 0.5f, true), c);
  const GarmentSpec both = coloured("stripe+panel");
  // A band (frac(8v) < 0.24) takes the stripe even where a patch is tinted.
  EXPECT_EQ(patterns::surface_colour(both, 0.05f, 0.01f, false), stripe);
  // Outside bands: the patchwork (floor(6u) + floor(4v)) mod 3 == 0 is tinted.
  EXPECT_EQ(patterns::surface_colour(both, 0.05f, 0.1f, false), panel);      // 0 + 0
  EXPECT_EQ(patterns::surface_colour(both, 0.2f, 0.1f, false), c);           // 1 + 0
  EXPECT_EQ(patterns::surface_colour(both, 0.4f, 0.3f, false), panel);       // 2 + 1
  // Side stripes at u = 0.25 and 0.75 for every height.
  for (float v = 0.0f; v <= 1.0f; v += 0.05f) {
    EXPECT_EQ(patterns::surface_colour(coloured("stripe"), 0.25f, v, false), stripe) << v;
    EXPECT_EQ(patterns::surface_colour(coloured("stripe"), 0.75f, v, true), stripe) << v;
  }
  // Quilt: flat without detail; with detail darkened by at most 0.81.
  const GarmentSpec quilt = coloured("quilt");
  bool darkened = false;
  for (float u = 0.0f; u <= 1.0f; u += 0.031f)
    for (float v = 0.0f; v <= 1.0f; v += 0.037f) {
      EXPECT_EQ(patterns::surface_colour(quilt, u, v, false), c);
      const fw::Vec3 q = patterns::surface_colour(quilt, u, v, true);
      EXPECT_GE(q.x, c.x * 0.81f - 1e-7f);
      EXPECT_LE(q.x, c.x);
      darkened |= q.x < c.x;
    }
  EXPECT_TRUE(darkened);
}

GarmentSpec trousers(const char* features) {
  GarmentSpec s;
  s.identifier = "TRS-03";
  s.slot = 2;
  s.kind = 1;
  s.numbers = TrousersNumbers{.waist_height = 1.0f, .hem_height = 0.1f, .leg_ease = 1.2f, .hem_ease = 1.1f};
  s.features = features;
  return s;
}

TEST(Layering, clear_trouser_waist_band_and_room) {
  const BodyOutline tiny{0.0f, 0.0f, 0.0f};
  const GarmentSpec trs = trousers("");
  // Outside the band, and at its ends (weight 0), nothing changes.
  for (float e : {0.1f - 0.0351f, 1.0f + 0.0551f, 0.1f - 0.035f, 1.0f + 0.055f}) {
    const BodyOutline o = patterns::clear_trouser_waist(tiny, MALE, trs, e, 0.0f);
    EXPECT_EQ(o.half_width, 0.0f) << e;
    EXPECT_EQ(o.back_z, 0.0f) << e;
    EXPECT_EQ(o.front_z, 0.0f) << e;
  }
  // A section that already holds the trousers and margin stays as it is.
  const BodyOutline roomy{0.5f, -0.5f, 0.5f};
  const BodyOutline kept = patterns::clear_trouser_waist(roomy, MALE, trs, 0.9f, 0.0f);
  EXPECT_EQ(kept.half_width, 0.5f);
  EXPECT_EQ(kept.back_z, -0.5f);
  EXPECT_EQ(kept.front_z, 0.5f);
  // Inside the band the weight rises smoothly from 0 and reaches 1.
  const float w_low = patterns::clear_trouser_waist(tiny, MALE, trs, 0.1f - 0.03f, 0.0f).half_width;
  const float w_mid = patterns::clear_trouser_waist(tiny, MALE, trs, 0.5f, 0.0f).half_width;
  EXPECT_GT(w_low, 0.0f);
  EXPECT_LT(w_low, w_mid);
  // Cargo trousers: 8 mm more at the hips, 14 mm more along the legs.
  const GarmentSpec cargo = trousers("cargo");
  for (const auto& [e, extra] : {std::pair{0.9f, 0.008f}, std::pair{0.5f, 0.014f}}) {
    const BodyOutline p = patterns::clear_trouser_waist(tiny, MALE, trs, e, 0.0f);
    const BodyOutline q = patterns::clear_trouser_waist(tiny, MALE, cargo, e, 0.0f);
    EXPECT_NEAR(q.half_width - p.half_width, extra, 1e-6f) << e;
    EXPECT_NEAR(p.back_z - q.back_z, extra, 1e-6f) << e;
  }
  // A non-trousers row changes nothing.
  GarmentSpec top = trs;
  top.kind = 0;
  EXPECT_EQ(patterns::clear_trouser_waist(tiny, MALE, top, 0.5f, 0.0f).half_width, 0.0f);
  // The caller's radial offset is taken off the margin.
  EXPECT_NEAR(patterns::clear_trouser_waist(tiny, MALE, trs, 0.9f, 0.0f).half_width -
                  patterns::clear_trouser_waist(tiny, MALE, trs, 0.9f, 0.01f).half_width,
              0.01f, 1e-6f);
}

TEST(ClothQuad, posed_points_table) {
  std::vector<ClothNode> nodes(3);
  nodes[0].position = {1, 2, 3};
  nodes[0].rest_offset = nodes[0].current_offset = {0.3f, -0.2f, 0.7f};
  nodes[0].basis = {fw::Vec4{0, 1, 0, 9}, fw::Vec4{-1, 0, 0, 9}, fw::Vec4{0, 0, 2, 9}};
  nodes[1].position = {0, 1, 0};
  nodes[1].rest_offset = {0.1f, 0.1f, 0.1f};
  nodes[1].current_offset = {0.2f, 0.4f, -0.1f};
  nodes[2].position = {0, 0, 0};
  nodes[2].basis = {fw::Vec4{0, 1, 0, 0}, fw::Vec4{1, 0, 0, 0}, fw::Vec4{0, 0, 1, 0}};
  nodes[2].current_offset = {1, 2, 3};
  const auto p = motion::posed_quad_points({0, 1, 2, 0}, nodes);
  EXPECT_EQ(p[0], 1.0f);  // equal offsets: the position exactly
  EXPECT_EQ(p[1], 2.0f);
  EXPECT_EQ(p[2], 3.0f);
  EXPECT_FLOAT_EQ(p[3], 0.1f);  // identity basis: position + (current - rest)
  EXPECT_FLOAT_EQ(p[4], 1.3f);
  EXPECT_FLOAT_EQ(p[5], -0.2f);
  EXPECT_EQ(p[6], 2.0f);  // swapped axes; w of the basis is ignored
  EXPECT_EQ(p[7], 1.0f);
  EXPECT_EQ(p[8], 3.0f);
  EXPECT_EQ(p[9], 1.0f);
  EXPECT_FATAL(motion::posed_quad_points({0, 1, 2, 3}, nodes), "cloth quad index outside the node list");
}

}  // namespace
}  // namespace kelvo::garments
