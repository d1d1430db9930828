// The detail pass of tops and coats: which groups a row gets and in which
// order, and the geometry of the back details and the neckline binding
// against values worked out by hand from the surfaces they sample.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "kelvo/digitaltwin/garments/top_coat_frame.hpp"
#include "kelvo/digitaltwin/garments/upper_garment_details.hpp"
#include "kelvo/digitaltwin/garments/upper_surfaces.hpp"

#include "catalog_row_fixture.hpp"
#include "garment_checks.hpp"

namespace kelvo::garments {
namespace {

const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
using fixture::row;
using fixture::TIERS;

constexpr float PI = 3.14159265f;
constexpr float EPS = 1e-6f;

GarmentSpec variant(const char* id, const char* shape, const char* features, float n1, std::uint8_t slot = 0) {
  GarmentSpec s = row(id);
  s.shape = shape;
  s.features = features;
  s.n1 = n1;
  s.slot = slot;
  return s;
}

OutfitContext alone(const GarmentSpec& spec) {
  apparel::WornRows worn;
  (spec.slot == 0 ? worn.top : worn.coat) = &spec;
  return apparel::outfit_context(worn);
}

// The detail pass run alone on an empty builder, with the contexts the top
// and coat builder would hand it; the frame stays for sampling the same
// surfaces by hand.
struct Details {
  GarmentSpec spec;
  TopOrCoatParams params;
  std::unique_ptr<apparel::TopCoatFrame> frame = std::make_unique<apparel::TopCoatFrame>();
  GarmentMeshBuilder b;

  Details(const GarmentSpec& row_spec, QualityTier tier, const FitBody& body = MALE) : spec(row_spec) {
    const OutfitContext outfit = alone(spec);
    params = top_or_coat_params(spec, outfit);
    const MeshDetail detail = MeshDetail::for_tier(tier);
    apparel::derive_top_coat_frame(*frame, body, detail, spec, params, testing::catalog());
    apparel::build_upper_garment_details(b, body, detail, spec, params, frame->torso, frame->neckline);
  }
  fw::Vec3 at(std::size_t part, std::uint32_t r, std::uint32_t c) const {
    const GarmentPart& p = b.parts[part];
    return b.positions[p.first_vertex + std::uint64_t{r} * (p.segments + 1) + c];
  }
  fw::Vec4 colour(std::size_t part, std::uint32_t r, std::uint32_t c) const {
    const GarmentPart& p = b.parts[part];
    return b.colors[p.first_vertex + std::uint64_t{r} * (p.segments + 1) + c];
  }
  patterns::SurfaceSample torso(float u, float v) const { return patterns::torso_sample(frame->torso, u, v); }
  fw::Vec3 neck(float u) const { return patterns::neckline_point(frame->neckline, u); }
};

fw::Vec3 radial(fw::Vec3 p, float d, float u) {
  return {p.x + d * std::sin(2.0f * PI * u), p.y, p.z + d * std::cos(2.0f * PI * u)};
}

void expect_near(fw::Vec3 a, fw::Vec3 b, float tol, const std::string& where) {
  EXPECT_NEAR(a.x, b.x, tol) << where;
  EXPECT_NEAR(a.y, b.y, tol) << where;
  EXPECT_NEAR(a.z, b.z, tol) << where;
}

constexpr GarmentPart shape(std::uint32_t s, std::uint32_t b, bool closed) { return {0, s, b, closed}; }
GarmentPart shape_of(const GarmentPart& p) { return {0, p.segments, p.bands, p.closed}; }

std::vector<GarmentPart> shapes(const GarmentMeshBuilder& b) {
  std::vector<GarmentPart> out;
  for (const GarmentPart& p : b.parts) out.push_back(shape_of(p));
  return out;
}

std::vector<GarmentPart> repeat(std::vector<GarmentPart> v, GarmentPart p, std::size_t n) {
  v.insert(v.end(), n, p);
  return v;
}

const GarmentPart DASH = shape(1, 1, false);
const GarmentPart TIE = shape(5, 5, true);

TEST(UpperDetails, rows_get_their_groups_in_order) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    QualityTier tier;
    std::vector<GarmentPart> parts;
  };
  const Case cases[] = {
      // Rib crew: the wide accent binding alone; its stitching needs ultra.
      {"rib crew eco", row("TOP-01"), QualityTier::Eco, {shape(12, 2, true)}},
      {"rib crew ultra", row("TOP-01"), QualityTier::Ultra, repeat({shape(40, 4, true)}, DASH, 104)},
      // Shrug with the open neck: the tie, then an open band.
      {"shrug eco", row("TOP-12"), QualityTier::Eco, {TIE, shape(12, 2, false)}},
      // Cables only from balanced on; 16 strands of 23 or 37 rows.
      {"cable eco", row("TOP-21"), QualityTier::Eco, {shape(12, 2, true)}},
      {"cable balanced", row("TOP-21"), QualityTier::Balanced,
       repeat(repeat({}, shape(4, 22, false), 16), shape(20, 4, true), 1)},
      {"cable ultra", row("TOP-21"), QualityTier::Ultra,
       repeat(repeat(repeat({}, shape(4, 36, false), 16), shape(40, 4, true), 1), DASH, 104)},
      // A collar neck takes no binding: the yoke alone here (7 x 3 at eco).
      {"collar yoke eco", row("TOP-16"), QualityTier::Eco, {shape(6, 2, false)}},
      {"collar yoke ultra", row("TOP-16"), QualityTier::Ultra, repeat({shape(20, 2, false)}, DASH, 36)},
      // Straps or a racer back take no binding.
      {"straps", row("TOP-07"), QualityTier::Power, {shape(3, 16, false), shape(3, 16, false)}},
      {"racer crew", variant("TOP-01", "crew", "racer", 0.86f), QualityTier::Balanced, {}},
      {"straps crew", variant("TOP-01", "crew", "straps", 0.86f), QualityTier::Balanced, {}},
      // Yoke first, then the pleat at the left, then the right, then the binding.
      {"yoke and pleats", variant("TOP-07", "square", "boxpleat+yoke", 0.78f), QualityTier::Eco,
       {shape(6, 2, false), shape(3, 6, false), shape(3, 6, false), shape(12, 2, true)}},
      // Words match whole: "twobutton" is not "buttons", "ribbed" not "rib".
      {"no substring", variant("TOP-01", "crew", "twobutton+cables+yokes+ribbed", 0.74f), QualityTier::Eco,
       {shape(12, 2, true)}},
      // Hood, lapel and unknown neck words get no binding.
      {"hood", variant("TOP-01", "hood", "", 0.86f), QualityTier::Eco, {}},
      {"lapel", variant("TOP-01", "lapel", "", 0.86f), QualityTier::Eco, {}},
      {"unknown neck", variant("TOP-01", "crewneck", "", 0.86f), QualityTier::Eco, {}},
      {"empty neck", variant("TOP-01", "", "", 0.86f), QualityTier::Eco, {}},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, c.tier);
    EXPECT_EQ(shapes(d.b), c.parts) << c.what;
    EXPECT_EQ(d.b.vertex_count(), apparel::upper_detail_vertex_count(c.spec, MeshDetail::for_tier(c.tier),
                                                                    c.spec.shape, c.spec.n1))
        << c.what;
  }
}

TEST(UpperDetails, the_front_opens_by_hem_slot_and_whole_words) {
  // Seen through the binding: an open front leaves it open.
  struct Case {
    float hem;
    const char* features;
    std::uint8_t slot;
    bool open;
  };
  const Case cases[] = {
      {0.75f, "buttons", 0, false}, {0.74f, "buttons", 0, true},     {0.74f, "twobutton", 0, false},
      {0.74f, "zip", 0, true},      {0.74f, "slit", 0, true},        {0.74f, "", 0, false},
      {0.74f, "", 1, true},         {0.97f, "", 1, false},           {0.97f, "unfastened", 1, true},
      {0.97f, "shrug", 1, true},    {std::nanf(""), "buttons", 1, false}, {std::nanf(""), "unfastened", 0, true},
  };
  for (const Case& c : cases) {
    const Details d(variant("TOP-01", "crew", c.features, c.hem, c.slot), QualityTier::Eco);
    const std::string where = std::to_string(c.hem) + " " + c.features + " slot " + std::to_string(c.slot);
    ASSERT_FALSE(d.b.parts.empty()) << where;
    EXPECT_EQ(d.b.parts.back().closed, !c.open) << where;
  }
}

TEST(UpperDetails, shrug_tie_spans_the_opening_bowing_forward) {
  const Details d(row("TOP-12"), QualityTier::Eco);
  ASSERT_EQ(d.b.parts.size(), 2u);
  ASSERT_EQ(d.b.parts[0].vertex_count(), 36u);
  const fw::Vec3 p0 = d.torso(0.0f, 0.971f).position, p1 = d.torso(1.0f, 0.971f).position;
  EXPECT_GT((p1 - p0).length(), 0.01f);  // the front is open at the neckline
  for (std::uint32_t r = 0; r <= 5; ++r) {
    const float t = static_cast<float>(r) / 5.0f;
    // Five ring vertices equally spaced around the centre average to it.
    fw::Vec3 mean{};
    for (std::uint32_t j = 0; j < 5; ++j) mean = mean + d.at(0, r, j) * 0.2f;
    const fw::Vec3 want = p0 * (1.0f - t) + p1 * t + fw::Vec3{0.0f, 0.0f, 0.002f + 0.002f * std::sin(PI * t)};
    expect_near(mean, want, 2e-6f, "ring " + std::to_string(r));
    for (std::uint32_t j = 0; j <= 5; ++j) {
      EXPECT_NEAR((d.at(0, r, j) - want).length(), 0.0016f, 2e-6f) << r << "," << j;
      const fw::Vec4 c = d.colour(0, r, j);
      EXPECT_EQ(c.x, 0.35f);
      EXPECT_EQ(c.y, 0.28f);
      EXPECT_EQ(c.z, 0.19f);
      EXPECT_EQ(c.w, 1.0f);
      const std::size_t v = d.b.parts[0].first_vertex + r * 6 + j;
      EXPECT_NEAR(d.b.uvs[v].x, 0.8f * static_cast<float>(j), EPS);
      EXPECT_NEAR(d.b.uvs[v].y, 3.5f * (1.0f - t), EPS);
      // The tube's normals point away from its axis.
      EXPECT_GT(d.b.normals[v].dot(d.at(0, r, j) - want), 0.0f);
    }
  }
}

TEST(UpperDetails, yoke_and_its_stitching_lie_just_off_the_back) {
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
    const Details d(row("TOP-16"), tier);
    const std::uint32_t h = MeshDetail::for_tier(tier).segments / 2;
    const fw::Vec3 colour = d.spec.color;
    // Back centre (s = 0.5): the edge is at its lowest, 0.695.
    for (std::uint32_t m = 0; m <= 2; ++m) {
      const float w = static_cast<float>(m) / 2.0f;
      const patterns::SurfaceSample s = d.torso(0.5f, 0.695f + 0.02f * w);
      expect_near(d.at(0, m, h / 2), radial(s.position, 0.0015f + 0.0007f * w, 0.5f), 1e-6f, "centre");
      EXPECT_NEAR(d.colour(0, m, h / 2).x, colour.x * (0.76f + 0.16f * w), EPS);
    }
    // The end columns (s = 0 and 1): u 0.328 and 0.672, edge 0.695 - 0.086.
    expect_near(d.at(0, 0, 0), radial(d.torso(0.328f, 0.609f).position, 0.0015f, 0.328f), 1e-6f, "left end");
    expect_near(d.at(0, 2, h), radial(d.torso(0.672f, 0.629f).position, 0.0022f, 0.672f), 1e-6f, "right end");
    if (tier != QualityTier::Ultra) continue;
    ASSERT_EQ(d.b.parts.size(), 37u);
    const fw::Vec3 thread = d.spec.accent * 0.33f + colour * 0.67f;
    // The last dash ends at q = 35.62 / 36.
    const float q = 35.62f / 36.0f;
    const float u = 0.328f + 0.344f * q;
    const float v = 0.695f - 0.086f * std::pow(2.0f * std::abs(q - 0.5f), 0.83f) + 0.012f;
    fw::Vec3 end = radial(d.torso(u, v).position, 0.00192f, u);
    end.z -= 0.001f;
    expect_near((d.at(36, 1, 0) + d.at(36, 1, 1)) * 0.5f, end, 2e-6f, "last dash end");
    EXPECT_NEAR((d.at(36, 1, 0) - d.at(36, 1, 1)).length(), 0.0009f, 1e-6f);
    for (std::size_t p = 1; p <= 36; ++p) {
      EXPECT_NEAR(d.colour(p, 0, 0).x, thread.x, EPS);
      EXPECT_EQ(d.b.sway[d.b.parts[p].first_vertex], 0.0f);
    }
  }
}

TEST(UpperDetails, box_pleats_stand_off_the_back_left_then_right) {
  const Details d(variant("TOP-07", "square", "boxpleat", 0.78f), QualityTier::Balanced);
  ASSERT_GE(d.b.parts.size(), 2u);
  const std::uint32_t n = 10;
  for (std::size_t side = 0; side < 2; ++side) {
    const float sigma = side == 0 ? -1.0f : 1.0f;
    // Mid-height (t = 0.5) outer column (s = 1): 6 mm off the back.
    const patterns::SurfaceSample mid = d.torso(0.5f + sigma * 0.032f, 0.18f + 0.487f * 0.5f);
    expect_near(d.at(side, n / 2, 3), mid.position - fw::Vec3{0.0f, 0.0f, 0.006f}, 1e-6f, "outer mid");
    EXPECT_NEAR(d.colour(side, n / 2, 3).y, mid.color.y * 0.99f, EPS);
    // At the hem end the fold lies on the back.
    expect_near(d.at(side, 0, 0), d.torso(0.5f + sigma * 0.02f, 0.18f).position, 1e-7f, "inner hem");
    const fw::Vec3 top = d.torso(0.5f + sigma * 0.02f, 0.667f).position;
    expect_near(d.at(side, n, 0), top, 2e-6f, "inner top");
  }
  // The first pleat (u just below the back centre) is on the +x side.
  EXPECT_GT(d.at(0, 5, 3).x, 0.0f);
  EXPECT_LT(d.at(1, 5, 3).x, 0.0f);
}

TEST(UpperDetails, cable_strands_twist_and_swell) {
  const Details d(row("TOP-21"), QualityTier::Ultra);
  ASSERT_GE(d.b.parts.size(), 16u);
  const float bases[] = {0.018f, 0.065f, 0.435f, 0.482f, 0.518f, 0.565f, 0.935f, 0.982f};
  for (std::size_t cable = 0; cable < 8; ++cable)
    for (std::size_t strand = 0; strand < 2; ++strand) {
      const std::size_t part = 2 * cable + strand;
      const float phase = strand == 0 ? 0.0f : PI;
      for (const std::uint32_t i : {0u, 9u, 36u}) {
        // Middle column (a = 0.5): no across shift, full swell.
        const float t = static_cast<float>(i) / 36.0f;
        const float alpha = 2.0f * PI * 4.0f * t + phase;
        const float u = bases[cable] + 0.004f * std::sin(alpha);
        const float dist = 0.0016f + 0.0007f * std::cos(alpha) + 0.0007f;
        expect_near(d.at(part, i, 2), radial(d.torso(u, 0.1f + 0.66f * t).position, dist, u), 2e-6f,
                    "cable " + std::to_string(cable) + " strand " + std::to_string(strand) + " row " +
                        std::to_string(i));
        // Edge columns sit 0.7 mm off the body and are darker.
        EXPECT_NEAR(d.colour(part, i, 0).x, d.spec.color.x * 0.92f * 0.85f, 2e-6f);
      }
    }
  // Strand 0 of the first cable starts at the crossing (swell 3 mm), strand
  // 1 under it (1.6 mm): at t = 0 they share a turn but not a depth.
  const fw::Vec3 body = d.torso(0.018f, 0.1f).position;
  EXPECT_NEAR((d.at(0, 0, 2) - body).length(), 0.003f, 2e-6f);
  EXPECT_NEAR((d.at(1, 0, 2) - body).length(), 0.0016f, 2e-6f);
}

TEST(UpperDetails, binding_band_width_roll_and_colour) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    float width, roll;
    bool accent;
  };
  const Case cases[] = {
      {"rib crew", row("TOP-01"), 0.019f, 0.0035f, true},
      {"ringer crew", row("TOP-03"), 0.019f, 0.0035f, true},
      {"plain v", variant("TOP-01", "v", "boxy", 0.86f), 0.011f, 0.0025f, false},
      {"plain mock", variant("TOP-01", "mock", "", 0.86f), 0.019f, 0.0035f, false},
      {"plain funnel", variant("TOP-01", "funnel", "", 0.86f), 0.019f, 0.0035f, false},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, QualityTier::Eco);
    ASSERT_EQ(d.b.parts.size(), 1u) << c.what;
    ASSERT_EQ(d.b.parts[0].vertex_count(), 39u) << c.what;
    const fw::Vec3 trim = c.accent ? c.spec.accent : c.spec.color * 0.87f;
    for (std::uint32_t col = 0; col <= 12; ++col) {
      const float q = static_cast<float>(col) / 12.0f;
      const fw::Vec3 n = d.neck(q);
      const fw::Vec3 down = (d.torso(q, 0.88f).position - n).normalize();
      const std::string where = std::string(c.what) + " column " + std::to_string(col);
      expect_near(d.at(0, 0, col), n + fw::Vec3{0.0f, 0.001f, 0.0f}, 1e-6f, where);
      expect_near(d.at(0, 1, col), n + down * (0.5f * c.width) + fw::Vec3{0.0f, 0.001f + c.roll, 0.0f}, 1e-6f, where);
      expect_near(d.at(0, 2, col), n + down * c.width + fw::Vec3{0.0f, 0.001f, 0.0f}, 1e-6f, where);
      const fw::Vec4 colour = d.colour(0, 1, col);
      EXPECT_NEAR(colour.x, trim.x, EPS) << where;
      EXPECT_NEAR(colour.z, trim.z, EPS) << where;
      const std::size_t v = d.b.parts[0].first_vertex + 13 + col;
      EXPECT_NEAR(d.b.uvs[v].x, 28.0f * q, 2e-6f);
      EXPECT_NEAR(d.b.uvs[v].y, 0.665f, EPS);
      EXPECT_EQ(d.b.sway[v], 0.0f);
    }
  }
}

TEST(UpperDetails, binding_faces_inward_and_closes_round_a_closed_neck) {
  const Details d(row("TOP-01"), QualityTier::Balanced);
  ASSERT_EQ(d.b.parts.size(), 1u);
  const GarmentPart& p = d.b.parts[0];
  ASSERT_EQ(shape_of(p), shape(20, 4, true));
  const std::uint32_t cols = p.segments + 1;
  for (std::uint32_t r = 0; r <= p.bands; ++r) {
    const std::size_t first = p.first_vertex + r * cols, last = first + p.segments;
    // The repeated column shares its position, normal and tangent.
    expect_near(d.b.positions[last], d.b.positions[first], 1e-6f, "seam position");
    expect_near(d.b.normals[last], d.b.normals[first], 1e-6f, "seam normal");
    for (std::uint32_t c = 0; c < cols; ++c) {
      EXPECT_NEAR(d.b.normals[first + c].length(), 1.0f, 1e-5f);
      EXPECT_EQ(d.b.tangents[first + c].w, 1.0f);
    }
  }
  // Inward facing: the winding is the reverse of the outward rule.
  EXPECT_EQ(d.b.indices[0], p.first_vertex);
  EXPECT_EQ(d.b.indices[1], p.first_vertex + cols + 1);
  EXPECT_EQ(d.b.indices[2], p.first_vertex + 1);
}

TEST(UpperDetails, open_binding_leaves_the_front_gap) {
  const Details d(row("TOP-12"), QualityTier::Ultra);
  ASSERT_EQ(d.b.parts.size(), 2u + 104u);
  const GarmentPart& band = d.b.parts[1];
  EXPECT_FALSE(band.closed);
  // The two ends sit on the two edges of the opening, apart.
  expect_near(d.at(1, 0, 0), d.neck(0.0f) + fw::Vec3{0.0f, 0.001f, 0.0f}, 1e-6f, "left end");
  expect_near(d.at(1, 0, band.segments), d.neck(1.0f) + fw::Vec3{0.0f, 0.001f, 0.0f}, 1e-6f, "right end");
  EXPECT_GT((d.at(1, 0, band.segments) - d.at(1, 0, 0)).length(), 0.005f);
  // Stitching: two runs of 52 dashes in 0.72 of the garment colour, the
  // second line (h = 0.9) ending at q = 51.62 / 52.
  const float q = 51.62f / 52.0f, h = 0.9f;
  const fw::Vec3 n = d.neck(q);
  const fw::Vec3 down = (d.torso(q, 0.88f).position - n).normalize();
  const float lift = std::sqrt(std::sin(PI * h)) * 0.0035f + 0.001f + 0.0011f;
  const std::size_t last = d.b.parts.size() - 1;
  expect_near((d.at(last, 1, 0) + d.at(last, 1, 1)) * 0.5f, n + down * (0.019f * h) + fw::Vec3{0.0f, lift, 0.0f},
              2e-6f, "last binding stitch");
  EXPECT_NEAR(d.colour(last, 0, 0).x, d.spec.color.x * 0.72f, EPS);
}

TEST(UpperDetails, the_builder_ends_with_the_pass_on_its_own_contexts) {
  for (const char* id : {"TOP-01", "TOP-12", "TOP-16", "TOP-21", "COA-01", "COA-11"})
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const Details d(row(id), QualityTier::Ultra, *body);
      const GarmentMeshBuilder full = apparel::build_garment_mesh(row(id), *body, MeshDetail::for_tier(QualityTier::Ultra),
                                                                  alone(row(id)), testing::catalog());
      ASSERT_GE(full.vertex_count(), d.b.vertex_count()) << id;
      const std::size_t start = full.vertex_count() - d.b.vertex_count();
      for (std::size_t v = 0; v < d.b.vertex_count(); ++v)
        ASSERT_EQ(full.positions[start + v], d.b.positions[v]) << id << " vertex " << v;
      ASSERT_GE(full.parts.size(), d.b.parts.size()) << id;
      const std::size_t first = full.parts.size() - d.b.parts.size();
      for (std::size_t p = 0; p < d.b.parts.size(); ++p) {
        EXPECT_EQ(full.parts[first + p].first_vertex, d.b.parts[p].first_vertex + start) << id;
        EXPECT_EQ(shape_of(full.parts[first + p]), shape_of(d.b.parts[p])) << id;
      }
    }
}

// Every detail vertex lies within 6 cm of the garment body it dresses, and
// two runs are byte-identical.
void check_details_near_body(QualityTier tier) {
  std::vector<const GarmentSpec*> rows = testing::catalog_rows_of_slot(GarmentSlot::Top);
  for (const GarmentSpec* c : testing::catalog_rows_of_slot(GarmentSlot::Coat)) rows.push_back(c);
  for (const GarmentSpec* spec : rows)
    for (const FitBody* body : {&MALE, &FEMALE}) {
      const Details d(*spec, tier, *body), again(*spec, tier, *body);
      const std::string where = spec->identifier + (body->is_female() ? " F" : " M");
      ASSERT_NO_FATAL_FAILURE(testing::expect_identical_builds(d.b, again.b, where));
      if (d.b.parts.empty()) continue;
      ASSERT_NO_FATAL_FAILURE(testing::expect_valid_garment(d.b, where));
      std::vector<fw::Vec3> surface;
      for (std::uint32_t i = 0; i <= 40; ++i)
        for (std::uint32_t j = 0; j <= 40; ++j)
          surface.push_back(d.torso(static_cast<float>(j) / 40.0f, static_cast<float>(i) / 40.0f).position);
      for (std::size_t v = 0; v < d.b.vertex_count(); v += 3) {
        float nearest = 1e9f;
        for (const fw::Vec3& s : surface) nearest = std::min(nearest, (s - d.b.positions[v]).length());
        ASSERT_LE(nearest, 0.06f) << where << " vertex " << v;
      }
    }
}

TEST(UpperDetails, every_row_stays_near_its_body_at_eco) { check_details_near_body(QualityTier::Eco); }
TEST(UpperDetails, every_row_stays_near_its_body_at_ultra) { check_details_near_body(QualityTier::Ultra); }

}  // namespace
}  // namespace kelvo::garments
