// The detail pass of tops and coats: which groups a row gets and in which
// order, and the geometry of the back details and the neckline binding
// against values worked out by hand from the surfaces they sample.

#include <gtest/gtest.h>

#include <algorithm>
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

// Runs the detail pass for a catalog row, or an altered copy of one, on an empty builder and
// compares the resulting parts with points worked out in the test. The Details fixture keeps the
// frame that the pass read, so a test samples the same torso and neckline surfaces and adds the
// expected offset itself. Parts are found by index, by shape or by counting back from the end, so
// the group order and the segment and band counts are part of what is pinned. The later tests
// compare the pass with the complete top and coat builder, with its counted variant, and with the
// garment body's surface.
const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
using fixture::row;
using fixture::TIERS;

constexpr float PI = 3.14159265f;
// Used for colours, texture coordinates and some sway values. Positions carry their own
// tolerances, from 1e-7 up, because their rounding depends on how many surface samples and offsets
// went into them.
constexpr float EPS = 1e-6f;

// Copies a catalog row and replaces its shape, features, hem height (n1) and slot, while its
// identifier and colours stay. The slot falls back to 0, so a variant of a coat row that should be
// treated as a coat has to pass 1 explicitly.
GarmentSpec variant(const char* id, const char* shape, const char* features, float n1, std::uint8_t slot = 0) {
  GarmentSpec s = row(id);
  s.shape = shape;
  s.features = features;
  s.upper().hem_height = n1;
  s.slot = slot;
  return s;
}

// Resolves the outfit as if this were the one garment worn: slot 0 goes in as the top, another
// value as the coat. The worn row is handed over by address, so the spec has to live at least as
// long as the call.
OutfitContext alone(const GarmentSpec& spec) {
  apparel::WornRows worn;
  (spec.slot == 0 ? worn.top : worn.coat) = &spec;
  return apparel::outfit_context(worn);
}

// The detail pass run alone on an empty builder, with the contexts the top
// and coat builder would hand it; the frame stays for sampling the same
// surfaces by hand.
struct Details {
  // The fixture's own copy of the row. The constructor resolves the outfit and builds from this
  // member rather than from its argument, and tests point surface contexts at it, so it has to
  // live as long as they do.
  GarmentSpec spec;
  TopOrCoatParams params;
  // Held through a pointer, so the frame stays at one heap address for the contexts that tests
  // build on its torso and neckline. It also makes the fixture impossible to copy.
  std::unique_ptr<apparel::TopCoatFrame> frame = std::make_unique<apparel::TopCoatFrame>();
  GarmentMeshBuilder b;

  // The order matters: the outfit gives the parameters, the parameters give the frame, and the
  // pass reads the torso and neckline out of the finished frame.
  Details(const GarmentSpec& row_spec, QualityTier tier, const FitBody& body = MALE) : spec(row_spec) {
    const OutfitContext outfit = alone(spec);
    params = top_or_coat_params(spec, outfit);
    const MeshDetail detail = MeshDetail::for_tier(tier);
    apparel::derive_top_coat_frame(*frame, body, detail, spec, params, testing::catalog());
    apparel::build_upper_garment_details(b, body, detail, spec, params, frame->torso, frame->neckline);
  }
  // Finds ring r, column c of a part. A row holds segments + 1 vertices, since a closed part
  // repeats its first column at the end: in a 12 x 2 band a row is 13 long, so at(0, 1, 0) is the
  // part's vertex 13. Nothing checks the indices here, so callers assert the part count or shape
  // first where it is in doubt. Widening r keeps the product out of 32-bit arithmetic.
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

// Moves a point d metres horizontally along the direction of turn u, not along the surface normal;
// y is untouched. Turn 0 points to +z (the front), 0.25 to +x and 0.5 to -z (the back), so
// radial(p, 0.0015, 0.5) lowers z by 1.5 mm.
fw::Vec3 radial(fw::Vec3 p, float d, float u) {
  return {p.x + d * std::sin(2.0f * PI * u), p.y, p.z + d * std::cos(2.0f * PI * u)};
}

void expect_near(fw::Vec3 a, fw::Vec3 b, float tol, const std::string& where) {
  EXPECT_NEAR(a.x, b.x, tol) << where;
  EXPECT_NEAR(a.y, b.y, tol) << where;
  EXPECT_NEAR(a.z, b.z, tol) << where;
}

// Builds an expected part with its first vertex set to 0. shape_of clears the same field on a
// built part, so two parts compare by segments, bands and closedness wherever they lie in the
// vertex buffer.
constexpr GarmentPart shape(std::uint32_t s, std::uint32_t b, bool closed) { return {0, s, b, closed}; }
GarmentPart shape_of(const GarmentPart& p) { return {0, p.segments, p.bands, p.closed}; }

std::vector<GarmentPart> shapes(const GarmentMeshBuilder& b) {
  std::vector<GarmentPart> out;
  for (const GarmentPart& p : b.parts) out.push_back(shape_of(p));
  return out;
}

// Writes a part list as text, such as "12x2c 1x1 " for a closed band followed by one dash, so that
// a failed comparison prints both whole sequences and shows where they part.
std::string describe(const std::vector<GarmentPart>& parts) {
  std::string out;
  for (const GarmentPart& p : parts)
    out += std::to_string(p.segments) + "x" + std::to_string(p.bands) + (p.closed ? "c " : " ");
  return out;
}

// Appends n copies of p to its own copy of the list. Nested calls therefore read from the inside
// out: the innermost list is built first and the outermost repeat comes last.
std::vector<GarmentPart> repeat(std::vector<GarmentPart> v, GarmentPart p, std::size_t n) {
  v.insert(v.end(), n, p);
  return v;
}

// A single open quad of four vertices. Stitches and zip teeth both have this shape, so tests that
// must tell them apart also look at the sway.
const GarmentPart DASH = shape(1, 1, false);
const GarmentPart TIE = shape(5, 5, true);
const GarmentPart ECO_BUTTON = shape(5, 5, true);
// Zip pulls share this shape with the toggles; the fastening test separates them by the pull's
// sway of 0.1. At eco a toggle is built in the plain 5 x 5 button shape instead.
const GarmentPart TOGGLE = shape(8, 5, true);

// Joins two lists in build order, so swapping the operands would describe a different sequence.
std::vector<GarmentPart> operator+(std::vector<GarmentPart> a, const std::vector<GarmentPart>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// n detailed buttons: rim, four face quadrants, two threads at ultra.
std::vector<GarmentPart> detailed_buttons(std::size_t n, bool ultra) {
  std::vector<GarmentPart> one = repeat({shape(ultra ? 16 : 12, 3, true)}, shape(12, 3, true), 4);
  if (ultra) one = repeat(one, shape(4, 5, true), 2);
  std::vector<GarmentPart> out;
  // The parts repeat button by button, not all rims first. One button is 5 parts, or 7 at ultra,
  // so three ultra buttons give 21 parts in three equal runs.
  for (std::size_t i = 0; i < n; ++i) out = out + one;
  return out;
}

// Pins the exact part sequence per row and tier. A group that is missing, added, moved or built at
// another resolution changes the described list, and an empty list is an expectation too: that row
// must get no details at all.
TEST(UpperDetails, rows_get_their_groups_in_order) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    QualityTier tier;
    std::vector<GarmentPart> parts;
  };
  // Ultra cases leave out the hem stitching, which the loop below appends. The ultra rib crew thus
  // stands for 1 band, 104 binding dashes and 112 hem dashes, 217 parts in total.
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
      // A collar neck takes no binding: the yoke (7 x 3 at eco), then the
      // collar; the 0.74 hem opens this shirt's front, so it has no strip
      // but its seven shirttail buttons; its chest pocket needs balanced.
      {"collar yoke eco", row("TOP-16"), QualityTier::Eco,
       repeat({shape(6, 2, false), shape(12, 3, true)}, shape(6, 4, false), 4) + repeat({}, ECO_BUTTON, 7)},
      {"collar yoke ultra", row("TOP-16"), QualityTier::Ultra,
       repeat(repeat(repeat(repeat(repeat(repeat({shape(20, 2, false)}, DASH, 36), shape(40, 3, true), 1),
                                   shape(20, 4, false), 2),
                            DASH, 26),
                     shape(20, 4, false), 2),
              DASH, 26) +
           detailed_buttons(7, true) + repeat({shape(4, 4, false), shape(8, 3, false)}, DASH, 14)},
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
      // Lapel necks: face and edge per side (9 rows at eco, 11 at balanced,
      // 25 with stitching at ultra), the open back stand, the lapel collar.
      {"lapel eco", row("COA-04"), QualityTier::Eco,
       std::vector<GarmentPart>{shape(5, 8, false), shape(2, 8, false), shape(5, 8, false), shape(2, 8, false),
                                shape(12, 3, false), shape(12, 4, false), shape(1, 6, false)} +
           repeat({}, ECO_BUTTON, 3)},
      {"lapel balanced", row("COA-04"), QualityTier::Balanced,
       std::vector<GarmentPart>{shape(5, 10, false), shape(2, 10, false), shape(5, 10, false), shape(2, 10, false),
                                shape(20, 3, false), shape(20, 4, false), shape(1, 10, false)} +
           detailed_buttons(3, false)},
      {"lapel ultra", row("COA-04"), QualityTier::Ultra,
       repeat(repeat(repeat(repeat(repeat(repeat({shape(5, 24, false), shape(2, 24, false)}, DASH, 35),
                                          shape(5, 24, false), 1),
                                   shape(2, 24, false), 1),
                            DASH, 35),
                     shape(40, 3, false), 1),
              shape(40, 4, false), 1) +
           std::vector<GarmentPart>{shape(1, 24, false)} + detailed_buttons(3, true)},
      // Camp and shirt collars: a closed stand, then four leaves of 7 x 5;
      // the polo has no fastening word, so its placket words add nothing.
      {"camp eco", row("TOP-18"), QualityTier::Eco,
       repeat(repeat({shape(12, 3, true)}, shape(6, 4, false), 4), shape(1, 6, false), 1) + repeat({}, ECO_BUTTON, 5)},
      {"polo ultra", row("TOP-05"), QualityTier::Ultra,
       repeat(repeat(repeat(repeat({shape(40, 3, true)}, shape(20, 4, false), 2), DASH, 26), shape(20, 4, false), 2),
              DASH, 26)},
      // The folded hood: 4 rings of 7 at eco.
      {"hood eco", variant("TOP-01", "hood", "", 0.86f), QualityTier::Eco, {shape(6, 3, true)}},
      {"lapel word as a feature", variant("TOP-01", "crewneck", "lapel+hood+collar", 0.86f), QualityTier::Eco, {}},
      {"unknown neck", variant("TOP-01", "crewneck", "", 0.86f), QualityTier::Eco, {}},
      {"empty neck", variant("TOP-01", "", "", 0.86f), QualityTier::Eco, {}},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, c.tier);
    // Every ultra build ends with the two hem stitch rings of 56 dashes.
    const std::vector<GarmentPart> want = c.tier == QualityTier::Ultra ? repeat(c.parts, DASH, 112) : c.parts;
    EXPECT_EQ(describe(shapes(d.b)), describe(want)) << c.what;
    // The count function works from the row, tier, shape and hem without building anything, so it
    // has to follow each change to the groups. For the eco rib crew both sides must be 13 columns
    // x 3 rings = 39.
    EXPECT_EQ(d.b.vertex_count(), apparel::upper_detail_vertex_count(c.spec, MeshDetail::for_tier(c.tier),
                                                                    c.spec.shape, c.spec.upper().hem_height))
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
  // On a top, a hem of 0.74 opens the front together with "buttons", "zip" or "slit", while 0.75
  // keeps it shut; "twobutton" does not count as "buttons". A coat at 0.74 needs no word.
  // "unfastened" and "shrug" open even a 0.97 coat. A NaN hem fails every ordered comparison, so
  // the hem rule cannot open that front but "unfastened" still does.
  const Case cases[] = {
      {0.75f, "buttons", 0, false}, {0.74f, "buttons", 0, true},     {0.74f, "twobutton", 0, false},
      {0.74f, "zip", 0, true},      {0.74f, "slit", 0, true},        {0.74f, "", 0, false},
      {0.74f, "", 1, true},         {0.97f, "", 1, false},           {0.97f, "unfastened", 1, true},
      {0.97f, "shrug", 1, true},    {std::nanf(""), "buttons", 1, false}, {std::nanf(""), "unfastened", 0, true},
  };
  for (const Case& c : cases) {
    const Details d(variant("TOP-01", "crew", c.features, c.hem, c.slot), QualityTier::Eco);
    const std::string where = std::to_string(c.hem) + " " + c.features + " slot " + std::to_string(c.slot);
    // Looks for the binding by shape instead of taking part 0, because the features under test may
    // bring parts of their own. Both the open and the closed form match; running off the end means
    // there is no binding, which the assertion then reports.
    std::size_t band = 0;
    while (band < d.b.parts.size() && shape_of(d.b.parts[band]) != shape(12, 2, true) &&
           shape_of(d.b.parts[band]) != shape(12, 2, false))
      ++band;
    ASSERT_LT(band, d.b.parts.size()) << where;
    EXPECT_EQ(d.b.parts[band].closed, !c.open) << where;
  }
}

TEST(UpperDetails, shrug_tie_spans_the_opening_bowing_forward) {
  const Details d(row("TOP-12"), QualityTier::Eco);
  ASSERT_EQ(d.b.parts.size(), 2u);
  // Six rings of six vertices: five segments plus the repeated column, and five bands.
  ASSERT_EQ(d.b.parts[0].vertex_count(), 36u);
  // Turns 0 and 1 are the same direction, but on an open front they sample its two opposite edges.
  // The tie runs between them at height fraction 0.971.
  const fw::Vec3 p0 = d.torso(0.0f, 0.971f).position, p1 = d.torso(1.0f, 0.971f).position;
  EXPECT_GT((p1 - p0).length(), 0.01f);  // the front is open at the neckline
  for (std::uint32_t r = 0; r <= 5; ++r) {
    const float t = static_cast<float>(r) / 5.0f;
    // Five ring vertices equally spaced around the centre average to it.
    fw::Vec3 mean{};
    // Takes the five distinct columns at a weight of 0.2. Including the sixth, which repeats the
    // first, would pull the mean off the tube's axis.
    for (std::uint32_t j = 0; j < 5; ++j) mean = mean + d.at(0, r, j) * 0.2f;
    // The axis is the straight line between the two edges, pushed forward by 2 mm at the ends and
    // by up to 4 mm at the middle. Ring 2 (t = 0.4) gets 0.002 + 0.002 * 0.951 = 3.9 mm.
    const fw::Vec3 want = p0 * (1.0f - t) + p1 * t + fw::Vec3{0.0f, 0.0f, 0.002f + 0.002f * std::sin(PI * t)};
    expect_near(mean, want, 2e-6f, "ring " + std::to_string(r));
    for (std::uint32_t j = 0; j <= 5; ++j) {
      // The tube's radius is 1.6 mm, and this holds for the repeated column as well.
      EXPECT_NEAR((d.at(0, r, j) - want).length(), 0.0016f, 2e-6f) << r << "," << j;
      const fw::Vec4 c = d.colour(0, r, j);
      EXPECT_EQ(c.x, 0.35f);
      EXPECT_EQ(c.y, 0.28f);
      EXPECT_EQ(c.z, 0.19f);
      EXPECT_EQ(c.w, 1.0f);
      const std::size_t v = d.b.parts[0].first_vertex + r * 6 + j;
      EXPECT_NEAR(d.b.uvs[v].x, 0.8f * static_cast<float>(j), EPS);
      // The length coordinate runs backwards, from 3.5 at the u = 0 edge down to 0 at the u = 1
      // edge.
      EXPECT_NEAR(d.b.uvs[v].y, 3.5f * (1.0f - t), EPS);
      // The tube's normals point away from its axis.
      EXPECT_GT(d.b.normals[v].dot(d.at(0, r, j) - want), 0.0f);
    }
  }
}

TEST(UpperDetails, yoke_and_its_stitching_lie_just_off_the_back) {
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
    const Details d(row("TOP-16"), tier);
    // The yoke has half the body's segments: 6 at eco and 20 at ultra. Both are even, so column h
    // / 2 falls exactly on the back centre.
    const std::uint32_t h = MeshDetail::for_tier(tier).segments / 2;
    const fw::Vec3 colour = d.spec.color;
    // Back centre (s = 0.5): the edge is at its lowest, 0.695.
    for (std::uint32_t m = 0; m <= 2; ++m) {
      const float w = static_cast<float>(m) / 2.0f;
      const patterns::SurfaceSample s = d.torso(0.5f, 0.695f + 0.02f * w);
      // Row m climbs 0.02 in height fraction from the lower edge to the top of the narrow yoke
      // strip, while its distance from the back grows from 1.5 mm to 2.2 mm and its shade from
      // 0.76 to 0.92 of the garment colour.
      expect_near(d.at(0, m, h / 2), radial(s.position, 0.0015f + 0.0007f * w, 0.5f), 1e-6f, "centre");
      EXPECT_NEAR(d.colour(0, m, h / 2).x, colour.x * (0.76f + 0.16f * w), EPS);
    }
    // The end columns (s = 0 and 1): u 0.328 and 0.672, edge 0.695 - 0.086.
    expect_near(d.at(0, 0, 0), radial(d.torso(0.328f, 0.609f).position, 0.0015f, 0.328f), 1e-6f, "left end");
    // The top row at the end column: the edge there is 0.609, and the strip's height of 0.02
    // brings it to 0.629, with the larger 2.2 mm offset.
    expect_near(d.at(0, 2, h), radial(d.torso(0.672f, 0.629f).position, 0.0022f, 0.672f), 1e-6f, "right end");
    if (tier != QualityTier::Ultra) continue;
    // One yoke followed by its 36 dashes, which makes them parts 1 to 36.
    ASSERT_GE(d.b.parts.size(), 37u);
    const fw::Vec3 thread = d.spec.accent * 0.33f + colour * 0.67f;
    // The last dash ends at q = 35.62 / 36.
    const float q = 35.62f / 36.0f;
    const float u = 0.328f + 0.344f * q;
    // The stitch line runs 0.012 above the yoke's curved edge. At q = 35.62 / 36 the power term is
    // about 0.982, so v is 0.695 - 0.0845 + 0.012, about 0.6225.
    const float v = 0.695f - 0.086f * std::pow(2.0f * std::abs(q - 0.5f), 0.83f) + 0.012f;
    fw::Vec3 end = radial(d.torso(u, v).position, 0.00192f, u);
    // The thread lies 1.92 mm out along the turn and then another 1 mm straight back, which is why
    // this offset cannot be folded into the radial one.
    end.z -= 0.001f;
    // Row 1 is the dash's far end. Its two columns are the two edges of the thread, so their mean
    // is the stitch line and their distance is the 0.9 mm thread width.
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
  // A balanced build has 10 bands along the pleat. Column 3 is the outer edge, since a pleat is 3
  // segments wide.
  const std::uint32_t n = 10;
  for (std::size_t side = 0; side < 2; ++side) {
    // The first pleat lies below the back centre, with its outer edge at turn 0.468; the second
    // mirrors it at 0.532. Since sin(2 pi * 0.468) is positive, the first one comes out on +x.
    const float sigma = side == 0 ? -1.0f : 1.0f;
    // Mid-height (t = 0.5) outer column (s = 1): 6 mm off the back.
    const patterns::SurfaceSample mid = d.torso(0.5f + sigma * 0.032f, 0.18f + 0.487f * 0.5f);
    expect_near(d.at(side, n / 2, 3), mid.position - fw::Vec3{0.0f, 0.0f, 0.006f}, 1e-6f, "outer mid");
    EXPECT_NEAR(d.colour(side, n / 2, 3).y, mid.color.y * 0.99f, EPS);
    // At the hem end the fold lies on the back.
    expect_near(d.at(side, 0, 0), d.torso(0.5f + sigma * 0.02f, 0.18f).position, 1e-7f, "inner hem");
    const fw::Vec3 top = d.torso(0.5f + sigma * 0.02f, 0.667f).position;
    // The top end, at 0.18 + 0.487 = 0.667, meets the back just like the hem end. The pleat stands
    // off between its ends and leaves no open step at either.
    expect_near(d.at(side, n, 0), top, 2e-6f, "inner top");
  }
  // The first pleat (u just below the back centre) is on the +x side.
  EXPECT_GT(d.at(0, 5, 3).x, 0.0f);
  EXPECT_LT(d.at(1, 5, 3).x, 0.0f);
}

TEST(UpperDetails, cable_strands_twist_and_swell) {
  const Details d(row("TOP-21"), QualityTier::Ultra);
  ASSERT_GE(d.b.parts.size(), 16u);
  // The turns of the eight cables come in mirrored pairs that add up to one, such as 0.018 with
  // 0.982 and 0.435 with 0.565: four cables round the front centre and four round the back centre.
  const float bases[] = {0.018f, 0.065f, 0.435f, 0.482f, 0.518f, 0.565f, 0.935f, 0.982f};
  for (std::size_t cable = 0; cable < 8; ++cable)
    for (std::size_t strand = 0; strand < 2; ++strand) {
      // The two strands of a cable are built next to each other, so cable 3 takes parts 6 and 7.
      const std::size_t part = 2 * cable + strand;
      const float phase = strand == 0 ? 0.0f : PI;
      for (const std::uint32_t i : {0u, 9u, 36u}) {
        // Middle column (a = 0.5): no across shift, full swell.
        const float t = static_cast<float>(i) / 36.0f;
        // Four full twists run along the 36 bands, nine bands to a twist. Strand 1 is half a twist
        // behind strand 0, so one lies on top where the other passes underneath.
        const float alpha = 2.0f * PI * 4.0f * t + phase;
        const float u = bases[cable] + 0.004f * std::sin(alpha);
        // The middle column adds the full 0.7 mm swell to a depth that swings by 0.7 mm round 1.6
        // mm. With cos(alpha) = 1 the strand stands 3.0 mm off the body, with -1 it stands 1.6 mm
        // off.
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
    // The width is measured from the neckline down along the body; the roll is the extra height of
    // the band's middle row over its two edges.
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
    // Thirteen columns by three rows: the neckline edge, the rolled middle and the lower edge.
    ASSERT_EQ(d.b.parts[0].vertex_count(), 39u) << c.what;
    const fw::Vec3 trim = c.accent ? c.spec.accent : c.spec.color * 0.87f;
    for (std::uint32_t col = 0; col <= 12; ++col) {
      const float q = static_cast<float>(col) / 12.0f;
      const fw::Vec3 n = d.neck(q);
      // The band follows the garment instead of hanging straight down: its direction is the unit
      // vector from the neckline point to the torso at height fraction 0.88 on the same turn.
      const fw::Vec3 down = (d.torso(q, 0.88f).position - n).normalize();
      const std::string where = std::string(c.what) + " column " + std::to_string(col);
      expect_near(d.at(0, 0, col), n + fw::Vec3{0.0f, 0.001f, 0.0f}, 1e-6f, where);
      // For the wide band the middle row lies 9.5 mm down that direction and 1 + 3.5 = 4.5 mm up
      // in y. Both edges carry just the 1 mm lift, which gives the rolled profile.
      expect_near(d.at(0, 1, col), n + down * (0.5f * c.width) + fw::Vec3{0.0f, 0.001f + c.roll, 0.0f}, 1e-6f, where);
      expect_near(d.at(0, 2, col), n + down * c.width + fw::Vec3{0.0f, 0.001f, 0.0f}, 1e-6f, where);
      const fw::Vec4 colour = d.colour(0, 1, col);
      EXPECT_NEAR(colour.x, trim.x, EPS) << where;
      EXPECT_NEAR(colour.z, trim.z, EPS) << where;
      // Skips the 13 vertices of the first row to reach the middle one.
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
    // The last column of a row is segments vertices after its first, not segments + 1; the latter
    // would already be the next row's first vertex.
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
  // With 21 columns the first triangle is 0, 22, 1 counted from the part's first vertex. Swapping
  // the last two indices would turn the band's face outward.
  EXPECT_EQ(d.b.indices[1], p.first_vertex + cols + 1);
  EXPECT_EQ(d.b.indices[2], p.first_vertex + 1);
}

TEST(UpperDetails, open_binding_leaves_the_front_gap) {
  const Details d(row("TOP-12"), QualityTier::Ultra);
  // The tie, the open band, two binding runs of 52 dashes and two hem rings of 56, 218 parts in
  // all. The indices below rest on this total.
  ASSERT_EQ(d.b.parts.size(), 2u + 104u + 112u);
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
  // The thread lies 1.1 mm above the band's rolled profile. At h = 0.9 the square root is about
  // 0.556, so the lift is 1.95 + 1.0 + 1.1, about 4.05 mm.
  const float lift = std::sqrt(std::sin(PI * h)) * 0.0035f + 0.001f + 0.0011f;
  // The 112 hem dashes close the list, so the last binding dash is the part just before them,
  // index 105 of 218.
  const std::size_t last = d.b.parts.size() - 1 - 112;
  expect_near((d.at(last, 1, 0) + d.at(last, 1, 1)) * 0.5f, n + down * (0.019f * h) + fw::Vec3{0.0f, lift, 0.0f},
              2e-6f, "last binding stitch");
  EXPECT_NEAR(d.colour(last, 0, 0).x, d.spec.color.x * 0.72f, EPS);
}

TEST(UpperDetails, collar_stand_rises_and_leans_to_the_neck) {
  for (const char* id : {"TOP-18", "COA-04"}) {
    const Details male(row(id), QualityTier::Balanced, MALE), female(row(id), QualityTier::Balanced, FEMALE);
    const bool lapel = std::string(id) == "COA-04";
    // A lapel coat builds a face and an edge for each side first, which puts its stand at part 4;
    // a camp collar starts with the stand. The lapel's stand is also open and covers turns 0.16 to
    // 0.84, leaving the front free.
    const std::size_t stand = lapel ? 4 : 0;
    const float start = lapel ? 0.16f : 0.0f, span = lapel ? 0.68f : 1.0f;
    ASSERT_EQ(shape_of(male.b.parts[stand]), shape(20, 3, !lapel)) << id;
    for (std::uint32_t c = 0; c <= 20; ++c) {
      const float e = start + span * static_cast<float>(c) / 20.0f;
      // The band is lowest at the front: 13 mm at e = 0, climbing to 23 mm at a quarter turn and
      // staying there round the back, where the cosine is clamped to zero. The lapel's stand
      // begins at e = 0.16 with about 17.6 mm.
      const float rise = 0.023f - 0.01f * std::max(std::cos(2.0f * PI * e), 0.0f);
      const fw::Vec3 n = male.neck(e);
      const std::string where = std::string(id) + " column " + std::to_string(c);
      expect_near(male.at(stand, 0, c), n, 1e-6f, where);
      // Top ring: risen, and 3 mm nearer the neck axis in x-z.
      const fw::Vec3 top = male.at(stand, 3, c);
      EXPECT_NEAR(top.y - n.y, rise, 1e-6f) << where;
      // Distances are taken in the x-z plane from the head pivot's z and x = 0, so the lean is
      // measured towards the neck axis whatever the direction of the column.
      const float before = std::hypot(n.x, male.frame->body.head_pivot.z - n.z);
      const float after = std::hypot(top.x, male.frame->body.head_pivot.z - top.z);
      EXPECT_NEAR(before - after, 0.003f, 1e-6f) << where;
      // The female band rises 0.97004277 times as high.
      const float female_rise = female.at(stand, 3, c).y - female.at(stand, 0, c).y;
      EXPECT_NEAR(female_rise, rise * 0.97004277f, 1e-6f) << where;
      EXPECT_NEAR(male.colour(stand, 1, c).x, male.spec.color.x * 0.92f, EPS);
      const std::size_t v = male.b.parts[stand].first_vertex + 21 + c;
      // The closed stand spans 19 whole units of the coordinate, so a repeating texture meets
      // itself at the seam. The open one has no seam to match and runs to 19.25.
      EXPECT_NEAR(male.b.uvs[v].x, static_cast<float>(c) / 20.0f * (lapel ? 19.25f : 19.0f), 2e-6f) << where;
      // Row 1 of 3 reads two thirds of 1.96 because this coordinate falls from the neckline
      // towards the top ring.
      EXPECT_NEAR(male.b.uvs[v].y, 1.96f * 2.0f / 3.0f, EPS) << where;
      if (!lapel) continue;
      // The lapel collar starts 6 mm above the stand's top ring and ends
      // 6 mm above the body below the neckline, bowed up 15 mm between.
      expect_near(male.at(5, 0, c), top + fw::Vec3{0.0f, 0.006f, 0.0f}, 1e-6f, where);
      const fw::Vec3 body = male.torso(e, 0.88f).position;
      expect_near(male.at(5, 4, c), body + fw::Vec3{0.0f, 0.006f, 0.0f}, 1e-6f, where);
      // The middle of the lapel collar's five rows. It sits 15 mm above the midpoint of stand and
      // body, 9 mm more than the 6 mm lift of the two ends.
      expect_near(male.at(5, 2, c), (top + body) * 0.5f + fw::Vec3{0.0f, 0.015f, 0.0f}, 1e-6f, where);
      EXPECT_NEAR(male.colour(5, 2, c).y, male.spec.color.y * 1.04f, EPS);
    }
  }
}

TEST(UpperDetails, lapels_mirror_across_the_front) {
  const Details d(row("COA-04"), QualityTier::Ultra);
  // face 0, edge 0, 35 stitches, face 1, edge 1, 35 stitches.
  const std::size_t faces[] = {0, 37}, edges[] = {1, 38};
  // The two index arrays are walked by pointer, and comparing that pointer with faces below tells
  // a face pair from an edge pair. Index 37 follows from one face, one edge and 35 stitches before
  // it.
  for (const std::size_t* parts : {faces, edges}) {
    const GarmentPart& a = d.b.parts[parts[0]];
    const GarmentPart& b = d.b.parts[parts[1]];
    ASSERT_EQ(a.vertex_count(), b.vertex_count());
    for (std::uint64_t i = 0; i < a.vertex_count(); ++i) {
      const fw::Vec3 p = d.b.positions[a.first_vertex + i], q = d.b.positions[b.first_vertex + i];
      // The closed front's torso is mirror-symmetric to within a fraction
      // of a millimetre.
      expect_near(q, {-p.x, p.y, p.z}, 5e-4f, "mirrored position");
      const fw::Vec3 n = d.b.normals[a.first_vertex + i], m = d.b.normals[b.first_vertex + i];
      // Mirroring flips the orientation and the swapped facing flips it
      // back, so the mirrored normal is the mirror of the normal (a wrong
      // facing would point it the other way).
      EXPECT_GT(m.dot(fw::Vec3{-n.x, n.y, n.z}), 0.99f) << "mirrored normal " << i;
      // The tangent's sign gives the facing. Within a pair it flips from one side to the other,
      // and an edge has the opposite sign to the face on its own side.
      EXPECT_EQ(d.b.tangents[a.first_vertex + i].w, parts == faces ? -1.0f : 1.0f);
      EXPECT_EQ(d.b.tangents[b.first_vertex + i].w, parts == faces ? 1.0f : -1.0f);
    }
  }
  // Face columns follow the lapel surface; the edge sits 4 mm behind the rim.
  const patterns::LapelContext side0{.double_tailored = false, .spec = &d.spec, .open = false, .start = 0.0f,
                                     .span = 1.0f, .torso = &d.frame->torso};
  // Every sixth of the 25 rows is sampled, which includes both ends. Column 3 of the face's 5
  // segments is a = 0.6, and column 2 of the edge's 2 segments is its outer side.
  for (std::uint32_t r = 0; r <= 24; r += 6) {
    const float b = static_cast<float>(r) / 24.0f;
    const patterns::SurfaceSample face = patterns::lapel_sample(side0, 0.6f, b);
    expect_near(d.at(0, r, 3), face.position, 1e-6f, "face");
    EXPECT_EQ(d.b.sway[d.b.parts[0].first_vertex + r * 6 + 3], face.sway);
    const patterns::SurfaceSample rim = patterns::lapel_sample(side0, 1.0f, b);
    expect_near(d.at(1, r, 2), rim.position - fw::Vec3{0.0f, 0.0f, 0.004f}, 1e-6f, "edge");
    EXPECT_NEAR(d.colour(1, r, 2).x, rim.color.x * 0.75f, EPS);
  }
  // Lapel stitching sways 0.08 in 0.69 of the garment colour.
  EXPECT_EQ(d.b.sway[d.b.parts[2].first_vertex], 0.08f);
  EXPECT_NEAR(d.colour(2, 0, 0).x, d.spec.color.x * 0.69f, EPS);
}

TEST(UpperDetails, collar_leaves_by_collar_kind) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    float spread, low;
    bool ringer;
  };
  // The kind of collar decides both numbers: the polo has the small spread and the highest low
  // level, while camp and shirt share a spread of 0.046 but drop to 0.55 and 0.6. "ringer" changes
  // just the colour, to the accent.
  const Case cases[] = {
      {"polo", row("TOP-05"), 0.029f, 0.65f, false},
      {"camp", row("TOP-18"), 0.046f, 0.55f, false},
      {"shirt", row("TOP-16"), 0.046f, 0.6f, false},
      {"ringer shirt", variant("TOP-03", "collar", "ringer", 0.86f), 0.046f, 0.6f, true},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, QualityTier::Eco);
    // The leaves follow the closed stand (yoke rows lay their yoke first).
    std::size_t first = 0;
    while (first < d.b.parts.size() && shape_of(d.b.parts[first]) != shape(12, 3, true)) ++first;
    // Steps past the stand to the first leaf. If no stand was found, first is now beyond the end
    // and the assertion below stops the test before a part is read.
    ++first;
    ASSERT_LE(first + 4, d.b.parts.size()) << c.what;
    const fw::Vec3 colour = c.ringer ? c.spec.accent : c.spec.color * 1.07f;
    for (std::size_t half = 0; half < 2; ++half) {
      const float side = half == 0 ? -1.0f : 1.0f;
      // Rebuilds the context of one leaf on the fixture's neckline and torso. The half on side -1
      // comes first, and each half lays its top leaf before its under leaf.
      const patterns::CollarLeafContext leaf{.side = side, .neckline = &d.frame->neckline, .spread = c.spread,
                                             .torso = &d.frame->torso, .low_level = c.low,
                                             .torso_probe = &d.frame->torso};
      const std::size_t top = first + 2 * half, under = top + 1;
      ASSERT_EQ(d.b.parts[top].vertex_count(), 35u) << c.what;
      for (std::uint32_t r = 0; r <= 4; r += 2)
        for (std::uint32_t col = 0; col <= 6; col += 3) {
          const fw::Vec3 p = patterns::collar_leaf_sample(leaf, static_cast<float>(col) / 6.0f,
                                                          static_cast<float>(r) / 4.0f);
          expect_near(d.at(top, r, col), p, 1e-6f, c.what);
          // The under leaf is the same surface shifted 2.5 mm straight down, not along a normal,
          // so the two layers keep their distance in y even where the leaf is steep.
          expect_near(d.at(under, r, col), p - fw::Vec3{0.0f, 0.0025f, 0.0f}, 1e-6f, c.what);
        }
      EXPECT_NEAR(d.colour(top, 1, 1).x, colour.x, EPS) << c.what;
      EXPECT_NEAR(d.colour(under, 1, 1).x, colour.x * 0.84f, EPS) << c.what;
      // Top leaf of side -1 and under leaf of side +1 face inward.
      const bool inward_top = side < 0.0f;
      EXPECT_EQ(d.b.tangents[d.b.parts[top].first_vertex].w, inward_top ? 1.0f : -1.0f) << c.what;
      EXPECT_EQ(d.b.tangents[d.b.parts[under].first_vertex].w, inward_top ? -1.0f : 1.0f) << c.what;
    }
  }
}

TEST(UpperDetails, folded_hood_hangs_behind_the_neck) {
  for (const FitBody* body : {&MALE, &FEMALE}) {
    const Details d(row("TOP-26"), QualityTier::Eco, *body);
    ASSERT_FALSE(d.b.parts.empty());
    // The hood follows the binding-free hood neck as the only neck group.
    std::size_t hood = d.b.parts.size();
    // The hood is searched by its eco shape, half the body's 12 segments and half its 6 rings. The
    // part count serves as the value for "not found", which the assertion checks.
    for (std::size_t p = 0; p < d.b.parts.size(); ++p)
      if (shape_of(d.b.parts[p]) == shape(6, 3, true)) hood = p;
    ASSERT_LT(hood, d.b.parts.size());
    const float scale = body->is_female() ? 0.97004277f : 1.0f;
    for (std::uint32_t r = 0; r <= 3; ++r) {
      const float k = static_cast<float>(r) / 3.0f, s = std::sin(PI * k);
      for (std::uint32_t j = 0; j <= 6; ++j) {
        const float theta = 2.0f * PI * static_cast<float>(j) / 6.0f;
        // Rings go from the lowest (k = 0) to the highest (k = 1) and bulge in between. At k = 1/3
        // the sine is 0.866, so the x radius grows from 39 to about 108 mm and the centre moves
        // back from z = -0.09 to about -0.124. The female scale touches y alone.
        const fw::Vec3 want{std::sin(theta) * (0.039f + 0.08f * s), (1.15f + 0.24f * k) * scale,
                            std::cos(theta) * (0.029f + 0.03f * s) - 0.09f - 0.039f * s};
        expect_near(d.at(hood, r, j), want, 1e-6f, "ring " + std::to_string(r));
        // The sway fades from 0.16 at the low ring to 0 at the high one, so the hood is held where
        // it meets the top. A ring has 7 vertices, hence the step.
        EXPECT_NEAR(d.b.sway[d.b.parts[hood].first_vertex + r * 7 + j], 0.16f * (1.0f - k), EPS);
      }
    }
    EXPECT_NEAR(d.at(hood, 0, 0).y, 1.15f * scale, 1e-6f);
    EXPECT_NEAR(d.at(hood, 3, 0).y, 1.39f * scale, 1e-6f);
    EXPECT_NEAR(d.colour(hood, 1, 1).x, d.spec.color.x * 0.89f, EPS);
  }
}

// Mean of a closed part's first `rings` rings without the repeated column:
// the centre of an ellipsoid or of a button rim.
fw::Vec3 ring_centre(const GarmentMeshBuilder& b, const GarmentPart& p, std::uint32_t first_ring, std::uint32_t rings) {
  fw::Vec3 sum{};
  // Leaves out the repeated column, which would weight one side twice. An ellipsoid needs all of
  // its rings to average to its centre, while a cord ring is averaged alone through first_ring.
  for (std::uint32_t r = first_ring; r < first_ring + rings; ++r)
    for (std::uint32_t c = 0; c < p.segments; ++c) sum = sum + b.positions[p.first_vertex + r * (p.segments + 1) + c];
  return sum * (1.0f / static_cast<float>(rings * p.segments));
}

TEST(UpperDetails, fastening_layouts) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    QualityTier tier;
    float strip;          // 0: no strip
    float bottom, top;    // height fractions of the strip's ends
    std::size_t buttons;  // button parts (ellipsoids at eco)
    bool pull;
    std::size_t teeth;
  };
  // Strip ends lie on 0.15 + 0.66 y: a full strip runs from 0.15 to 0.81, and a short zip starts
  // at y = 0.58, which is 0.5328. "hidden" keeps the strip and drops the buttons, the pull and the
  // teeth. An open zip coat and a double coat get no strip.
  const Case cases[] = {
      {"shirt", variant("TOP-16", "collar", "buttons", 0.75f), QualityTier::Eco, 0.015f, 0.15f, 0.81f, 5, false, 0},
      {"shirttail", variant("TOP-16", "collar", "buttons+shirttail", 0.75f), QualityTier::Eco, 0.015f, 0.15f, 0.81f, 7,
       false, 0},
      {"polo placket", variant("TOP-05", "collar", "polo+buttons", 0.82f), QualityTier::Eco, 0.015f, 0.49f, 0.71f, 3,
       false, 0},
      {"polo twobutton", variant("TOP-05", "collar", "polo+buttons+twobutton", 0.82f), QualityTier::Eco, 0.015f, 0.49f,
       0.71f, 2, false, 0},
      {"short zip eco", variant("TOP-01", "crew", "zip", 0.86f), QualityTier::Eco, 0.01f, 0.5328f, 0.81f, 0, false, 0},
      {"short zip balanced", variant("TOP-01", "crew", "zip", 0.86f), QualityTier::Balanced, 0.01f, 0.5328f, 0.81f, 0,
       true, 0},
      {"short zip ultra", variant("TOP-01", "crew", "zip", 0.86f), QualityTier::Ultra, 0.01f, 0.5328f, 0.81f, 0, true,
       35},
      {"hidden zip", variant("TOP-01", "crew", "zip+hidden", 0.86f), QualityTier::Ultra, 0.01f, 0.5328f, 0.81f, 0,
       false, 0},
      {"open zip coat", variant("COA-01", "crew", "zip", 0.5f, 1), QualityTier::Ultra, 0.0f, 0, 0, 0, false, 0},
      {"hidden buttons", variant("TOP-16", "collar", "buttons+hidden", 0.75f), QualityTier::Eco, 0.015f, 0.15f, 0.81f,
       0, false, 0},
      {"double coat", variant("COA-01", "crew", "double", 0.9f, 1), QualityTier::Eco, 0.0f, 0, 0, 10, false, 0},
      {"onebutton", variant("TOP-16", "collar", "buttons+onebutton", 0.75f), QualityTier::Eco, 0.015f, 0.15f, 0.81f, 1,
       false, 0},
      {"toggles", variant("COA-01", "crew", "toggles", 0.9f, 1), QualityTier::Eco, 0.015f, 0.15f, 0.81f, 4, false, 0},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, c.tier);
    // The crew rows' binding comes first; collar rows' collars likewise.
    std::size_t i = 0;
    // Skips what is built before the fastening, a binding or a collar, by looking for a strip (one
    // segment, as many bands as the tier has rings) or an eco button. With neither present, i ends
    // at the part count and the tallies below stay zero.
    while (i < d.b.parts.size() && shape_of(d.b.parts[i]) != shape(1, MeshDetail::for_tier(c.tier).rings, false) &&
           shape_of(d.b.parts[i]) != ECO_BUTTON)
      ++i;
    if (c.strip > 0.0f) {
      ASSERT_LT(i, d.b.parts.size()) << c.what;
      ASSERT_EQ(d.b.parts[i].segments, 1u) << c.what;
      const std::uint32_t n = d.b.parts[i].bands;
      // The strip has two columns, so the mean of each end gives its centre line, and the distance
      // between the columns half-way up gives its width.
      const fw::Vec3 low = (d.at(i, 0, 0) + d.at(i, 0, 1)) * 0.5f, high = (d.at(i, n, 0) + d.at(i, n, 1)) * 0.5f;
      expect_near(low, d.torso(0.0f, c.bottom).position + fw::Vec3{0.0f, 0.0f, 0.004f}, 2e-6f, c.what);
      expect_near(high, d.torso(0.0f, c.top).position + fw::Vec3{0.0f, 0.0f, 0.004f}, 2e-6f, c.what);
      EXPECT_NEAR((d.at(i, n / 2, 1) - d.at(i, n / 2, 0)).length(), c.strip, 1e-6f) << c.what;
      EXPECT_NEAR(d.colour(i, 0, 0).x, c.spec.color.x * 0.82f, EPS) << c.what;
      EXPECT_EQ(d.b.sway[d.b.parts[i].first_vertex], 0.2f) << c.what;
      ++i;
    }
    std::size_t buttons = 0, pulls = 0, teeth = 0;
    // Counting starts after the strip, so dashes from the neckline binding are not seen. Sway then
    // separates equal shapes: 0.1 marks a pull and 0.2 a tooth, while hem dashes carry 0.54.
    for (; i < d.b.parts.size(); ++i) {
      const GarmentPart& p = d.b.parts[i];
      buttons += shape_of(p) == ECO_BUTTON;
      pulls += shape_of(p) == TOGGLE && d.b.sway[p.first_vertex] == 0.1f;
      teeth += shape_of(p) == DASH && d.b.sway[p.first_vertex] == 0.2f;
    }
    EXPECT_EQ(buttons, c.buttons) << c.what;
    EXPECT_EQ(pulls, c.pull ? 1u : 0u) << c.what;
    EXPECT_EQ(teeth, c.teeth) << c.what;
    if (c.pull) {
      // The pull hangs 8 mm in front of the line near its top.
      const float y = 1.0f - 0.06f * 0.42f;
      const std::size_t hem = c.tier == QualityTier::Ultra ? 112 : 0;
      // Counted from the end: the pull precedes its teeth, and at ultra the hem dashes follow
      // those. It hangs 6 % of the zip's 0.42 length below the top, at y = 0.9748, or height
      // fraction 0.15 + 0.66 * 0.9748, about 0.793.
      const GarmentPart& pull = d.b.parts[d.b.parts.size() - 1 - c.teeth - hem];
      expect_near(ring_centre(d.b, pull, 0, 6), d.torso(0.0f, 0.15f + 0.66f * y).position + fw::Vec3{0, 0, 0.008f},
                  2e-6f, c.what);
    }
  }
}

TEST(UpperDetails, button_places_colours_and_shapes) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    std::vector<std::pair<float, float>> places;  // (u, v) per button in build order
    float lift;
    fw::Vec3 radii;
    int colour;  // 0 accent, 1 hardware brown, 2 dark 0.29
  };
  const float m1 = 0.15f + 0.66f * 0.5f;
  // A tailored single button sits higher than the plain one at 0.48: 0.66 + 0.16 = 0.82 of the
  // line gives 0.15 + 0.66 * 0.82, about 0.691.
  const float tailored_one = 0.15f + 0.66f * (0.66f + 0.32f * 0.5f);
  // The turn depends on the front: 0 when closed, 0.024 on an open one and 0.055 on a wrap. An
  // open double front sets its pair at mirrored turns, 0.96412 and 0.03588. The double tailored
  // coat has four dark buttons in two columns, each column built from the bottom up.
  const Case cases[] = {
      {"onebutton", variant("TOP-16", "collar", "buttons+onebutton", 0.75f), {{0.0f, m1}}, 0.005f,
       {0.005f, 0.005f, 0.003f}, 0},
      {"tailored onebutton", variant("COA-41", "collar", "tailored+buttons+onebutton", 0.9f, 1), {{0.0f, tailored_one}}, 0.005f,
       {0.008f, 0.008f, 0.0035f}, 0},
      {"double tailored", variant("COA-01", "lapel", "double+tailored", 0.9f, 1),
       {{0.012f, 0.545f}, {0.012f, 0.64f}, {0.078f, 0.545f}, {0.078f, 0.64f}}, 0.004f, {0.008f, 0.008f, 0.0035f}, 2},
      {"open front", variant("TOP-16", "collar", "buttons+onebutton", 0.74f), {{0.024f, m1}}, 0.005f,
       {0.005f, 0.005f, 0.003f}, 0},
      {"open double", variant("COA-01", "collar", "double+onebutton", 0.5f, 1), {{0.96412f, m1}, {0.03588f, m1}},
       0.005f, {0.005f, 0.005f, 0.003f}, 1},
      {"slanted", variant("TOP-16", "wrap", "buttons+onebutton", 0.75f), {{0.055f, m1}}, 0.005f,
       {0.005f, 0.005f, 0.003f}, 0},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, QualityTier::Eco);
    // The pointers refer into the fixture's part list, which is const here and cannot be
    // reallocated while they are in use.
    std::vector<const GarmentPart*> buttons;
    for (const GarmentPart& p : d.b.parts)
      if (shape_of(p) == ECO_BUTTON) buttons.push_back(&p);
    ASSERT_EQ(buttons.size(), c.places.size()) << c.what;
    const fw::Vec3 colour = c.colour == 0 ? c.spec.accent
                            : c.colour == 1 ? fw::Vec3{0.35f, 0.28f, 0.19f}
                                            : c.spec.color * 0.29f;
    for (std::size_t k = 0; k < buttons.size(); ++k) {
      const GarmentPart& p = *buttons[k];
      ASSERT_EQ(p.vertex_count(), 36u);
      const auto [u, v] = c.places[k];
      // A button's centre stands in front of the body by the strip's 4 mm plus its own lift: 9 mm
      // for most cases and 8 mm for the double tailored coat.
      const fw::Vec3 want = d.torso(u, v).position + fw::Vec3{0.0f, 0.0f, 0.004f + c.lift};
      expect_near(ring_centre(d.b, p, 0, 6), want, 3e-6f, std::string(c.what) + " button " + std::to_string(k));
      // Extents: the widest ring spans nearly twice the x radius.
      float lo = 1e9f, hi = -1e9f;
      // The first and last rings lie almost at the poles in y, so the measured height is within
      // the tolerance of the full diameter, 10 mm for a 5 mm radius.
      for (std::uint64_t i = 0; i < p.vertex_count(); ++i) {
        lo = std::min(lo, d.b.positions[p.first_vertex + i].y);
        hi = std::max(hi, d.b.positions[p.first_vertex + i].y);
      }
      EXPECT_NEAR(hi - lo, 2.0f * c.radii.y, 1e-5f) << c.what;
      EXPECT_NEAR(d.b.colors[p.first_vertex].x, colour.x, EPS) << c.what;
      EXPECT_EQ(d.b.sway[p.first_vertex], 0.18f) << c.what;
    }
  }
}

TEST(UpperDetails, detailed_buttons_and_toggles_from_balanced_on) {
  const GarmentSpec shirt = variant("TOP-16", "collar", "buttons+onebutton", 0.75f);
  for (const QualityTier tier : {QualityTier::Balanced, QualityTier::Ultra}) {
    const Details d(shirt, tier);
    const bool ultra = tier == QualityTier::Ultra;
    const std::size_t parts = ultra ? 7 : 5;
    ASSERT_GE(d.b.parts.size(), parts);
    // The single button is the last group before the hem dashes, so its rim is found by stepping
    // back over those and over the button's own 5 or 7 parts.
    const std::size_t rim = d.b.parts.size() - parts - (ultra ? 112 : 0);
    const std::uint32_t p = ultra ? 16 : 12;
    ASSERT_EQ(shape_of(d.b.parts[rim]), shape(p, 3, true));
    const fw::Vec3 c = d.torso(0.0f, 0.15f + 0.66f * 0.5f).position + fw::Vec3{0.0f, 0.0f, 0.009f};
    // The back ring: 0.9 of the radius around the centre.
    for (std::uint32_t j = 0; j <= p; ++j) {
      // The rim circle lies in the x-y plane, facing forward, with cosine on x and sine on y. That
      // is a different convention from the body's turn, where the sine drives x.
      const float theta = 2.0f * PI * static_cast<float>(j) / static_cast<float>(p);
      expect_near(d.at(rim, 0, j), c + fw::Vec3{std::cos(theta) * 0.0045f, std::sin(theta) * 0.0045f, 0.0f}, 2e-6f,
                  "rim");
      expect_near(d.at(rim, 3, j), c + fw::Vec3{std::cos(theta) * 0.0045f, std::sin(theta) * 0.0045f, 0.003f}, 2e-6f,
                  "rim front");
    }
    // Quadrant 1 (a quarter turn): its hole rim starts at w = 0 around
    // (-0.25, 0.25); its outline corner at f = 0 is the button's centre,
    // domed to 0.54 of the thickness.
    const std::size_t q1 = rim + 2;
    ASSERT_EQ(shape_of(d.b.parts[q1]), shape(12, 3, true));
    expect_near(d.at(q1, 3, 0), c + fw::Vec3{0.0f, 0.0f, 0.54f * 0.003f}, 2e-6f, "face centre");
    // In units of the button's radius the hole has its centre at 0.25 on both axes and a radius of
    // 0.115. Its rim point nearest the button's centre is 0.115 / sqrt(2) closer on each axis, so
    // e is about 0.1687.
    const float e = 0.25f - 0.115f / std::sqrt(2.0f);
    // The dome rises with the squared distance from the centre: 2 e e / 0.81 is about 0.070, so
    // the height is (0.54 + 0.032) of the 3 mm thickness, about 1.72 mm, against 1.62 mm at the
    // centre itself.
    expect_near(d.at(q1, 0, 0), c + fw::Vec3{-e * 0.005f, e * 0.005f, (0.54f + 0.46f * 2.0f * e * e / 0.81f) * 0.003f},
                2e-6f, "hole rim");
    EXPECT_EQ(d.b.tangents[d.b.parts[q1].first_vertex].w, 1.0f);  // faces inward
    if (!ultra) continue;
    // The threads come after the rim and the four quadrants, as the last two parts of the button.
    for (const std::size_t t : {rim + 5, rim + 6}) {
      ASSERT_EQ(shape_of(d.b.parts[t]), shape(4, 5, true));
      EXPECT_NEAR(d.colour(t, 0, 0).x, d.spec.accent.x * 0.53f, EPS);
    }
  }
  // Toggles: 8-segment ellipsoids 28 x 10 x 8 mm in hardware brown.
  const Details toggles(variant("COA-01", "crew", "toggles", 0.9f, 1), QualityTier::Balanced);
  std::size_t count = 0;
  for (const GarmentPart& p : toggles.b.parts) {
    if (shape_of(p) != TOGGLE) continue;
    ++count;
    fw::Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    for (std::uint64_t i = 0; i < p.vertex_count(); ++i) {
      const fw::Vec3 q = toggles.b.positions[p.first_vertex + i];
      lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
      hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
    // The ellipsoid has no equator ring: its widest rings sit at latitude
    // +-0.3137586 rad, so x and z reach cos of that times the radii.
    const float widest = std::cos(0.3137586f);
    // With the cosine at about 0.951, the 28 mm length measures roughly 26.6 mm between the
    // vertices and the 8 mm depth about 7.6 mm. Asking for the full size here would fail on a
    // correct mesh.
    EXPECT_NEAR(hi.x - lo.x, 0.028f * widest, 1e-6f);
    EXPECT_NEAR(hi.y - lo.y, 0.010f * std::sin(1.5687964f), 1e-6f);
    EXPECT_NEAR(hi.z - lo.z, 0.008f * widest, 1e-6f);
    EXPECT_EQ(toggles.b.colors[p.first_vertex].x, 0.35f);
  }
  EXPECT_EQ(count, 4u);
}

// Returns the matching part indices in build order. Several groups can share a shape, so callers
// check the count or choose the last match before they use an index.
std::vector<std::size_t> parts_shaped(const GarmentMeshBuilder& b, GarmentPart want) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < b.parts.size(); ++i)
    if (shape_of(b.parts[i]) == want) out.push_back(i);
  return out;
}

TEST(UpperDetails, storm_flap_and_the_trench_shield) {
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
    const MeshDetail md = MeshDetail::for_tier(tier);
    const Details trench(row("COA-11"), tier);
    // The flap is 4 segments wide and has as many bands as the tier has rings: 4 x 6 at eco, 4 x
    // 24 at ultra.
    const std::vector<std::size_t> flaps = parts_shaped(trench.b, shape(4, md.rings, false));
    ASSERT_EQ(flaps.size(), 1u);
    const std::uint32_t n = md.rings;
    const patterns::SurfaceSample mid = trench.torso(0.014f, 0.057f + 0.911f * 0.5f);
    expect_near(trench.at(flaps[0], n / 2, 2), mid.position + fw::Vec3{0.0f, 0.0f, 0.0055f}, 1e-6f, "flap middle");
    EXPECT_NEAR(trench.colour(flaps[0], n / 2, 2).x, mid.color.x * 0.94f, EPS);
    // The shield: panel then hem, H + 1 columns, its stitching at ultra.
    const std::uint32_t h = md.segments / 2;
    const std::vector<std::size_t> panels = parts_shaped(trench.b, shape(h, 4, false));
    ASSERT_EQ(panels.size(), 1u);
    const std::size_t panel = panels[0];
    ASSERT_EQ(shape_of(trench.b.parts[panel + 1]), shape(h, 2, false));
    // Lower middle: edge 0.72, 12 mm out; the top row 3 mm out at 0.94.
    expect_near(trench.at(panel, 0, h / 2), radial(trench.torso(0.5f, 0.72f).position, 0.012f, 0.5f), 1e-6f, "panel");
    expect_near(trench.at(panel, 4, 0), radial(trench.torso(0.3f, 0.94f).position, 0.003f, 0.3f), 1e-6f, "panel top");
    // The hem strip starts at the panel's lowest middle point and then drops 1.5 mm, so the two
    // parts meet there with a small fold.
    fw::Vec3 fold = radial(trench.torso(0.5f, 0.72f).position, 0.012f, 0.5f);
    fold.y -= 0.0015f;
    expect_near(trench.at(panel + 1, 0, h / 2), fold, 1e-6f, "shield hem");
    EXPECT_NEAR(trench.colour(panel + 1, 0, 0).x, trench.spec.color.x * 0.73f, EPS);
    std::size_t stitches = 0;
    // Stops at the first part that is not a dash with zero sway, so stitches of later groups and
    // the hem dashes with their sway of 0.54 are left out of the count.
    for (std::size_t i = panel + 2; i < trench.b.parts.size() && shape_of(trench.b.parts[i]) == DASH &&
                                    trench.b.sway[trench.b.parts[i].first_vertex] == 0.0f;
         ++i)
      ++stitches;
    EXPECT_EQ(stitches, tier == QualityTier::Ultra ? 36u : 0u);
    // Only the row named exactly COA-11 has a shield.
    GarmentSpec other = row("COA-11");
    // The trailing space is the one change, so losing the shield shows that the whole identifier
    // is compared and not its beginning or the row's features.
    other.identifier = "COA-11 ";
    EXPECT_TRUE(parts_shaped(Details(other, tier).b, shape(h, 2, false)).empty());
  }
  // "stormy" is not "storm".
  EXPECT_TRUE(parts_shaped(Details(variant("COA-13", "funnel", "stormy", 0.9f, 1), QualityTier::Eco).b,
                           shape(4, 6, false))
                  .empty());
}

TEST(UpperDetails, belt_band_buckle_and_ends) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    QualityTier tier;
    bool closed;
    std::size_t buckle_sides;  // segments of the buckle's sides, 0 without
    std::size_t ends;
  };
  GarmentSpec shut = row("COA-11");
  shut.features = "belt";
  // At 0.9 with no other word the coat's front stays shut. The belt then becomes a closed ring,
  // keeps its buckle and has no hanging ends.
  shut.upper().hem_height = 0.9f;
  const Case cases[] = {
      {"trench eco", row("COA-11"), QualityTier::Eco, false, 4, 0},
      {"trench balanced", row("COA-11"), QualityTier::Balanced, false, 6, 2},
      {"closed coat", shut, QualityTier::Balanced, true, 6, 0},
      {"belted robe", row("COA-03"), QualityTier::Power, false, 0, 2},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, c.tier);
    const MeshDetail md = MeshDetail::for_tier(c.tier);
    const std::vector<std::size_t> bands = parts_shaped(d.b, shape(md.segments, 3, c.closed));
    ASSERT_FALSE(bands.empty()) << c.what;
    // A collar stand can have exactly the belt's shape, 3 bands over the full segment count, and
    // it is built earlier. The last match is therefore the belt.
    const std::size_t band = bands.back();
    const float hem = c.spec.upper().hem_height;
    // Turns the belt's place into a fraction of the garment's height, which itself never counts as
    // less than 0.12. For a 0.9 hem h is 0.52 and the centre is 0.8 * 0.12 / 0.52, about 0.185.
    const float h = std::max(1.42f - hem, 0.12f), centre = 0.8f * (1.02f - hem) / h;
    for (std::uint32_t r = 0; r <= 3; ++r) {
      const float t = static_cast<float>(r) / 3.0f;
      const float v = std::clamp(centre + 0.035f * (t - 0.5f) / h, 0.12f, 0.78f);
      expect_near(d.at(band, r, 0), radial(d.torso(0.0f, v).position, 0.0035f + 0.001f * std::sin(PI * t), 0.0f),
                  1e-6f, c.what);
    }
    const std::size_t last = d.b.parts[band].first_vertex + md.segments;
    // A closed belt ends on a whole number, so a repeating texture joins at the seam; an open belt
    // has no seam and ends on 24.5.
    EXPECT_NEAR(d.b.uvs[last].x, c.closed ? 25.0f : 24.5f, 1e-5f) << c.what;
    EXPECT_NEAR(d.colour(band, 1, 1).x, c.spec.color.x * 0.82f, EPS) << c.what;
    std::size_t next = band + 1;
    if (c.buckle_sides > 0) {
      // The buckle follows the band directly: four closed sides, with 4 segments at eco and 6 at
      // balanced, and then one more closed 4 x 1 part.
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(shape_of(d.b.parts[next + k]), shape(static_cast<std::uint32_t>(c.buckle_sides), 1, true)) << c.what;
      EXPECT_EQ(shape_of(d.b.parts[next + 4]), shape(4, 1, true)) << c.what;
      EXPECT_EQ(d.b.colors[d.b.parts[next].first_vertex].x, 0.075f);
      next += 5;
    }
    const std::vector<std::size_t> ends = parts_shaped(d.b, shape(3, 8, false));
    ASSERT_EQ(ends.size(), c.ends) << c.what;
    if (c.ends == 0) continue;
    // The two ends mirror each other about their own bases.
    const float mid = std::clamp(centre, 0.12f, 0.78f);
    // Turns 0 and 1 give the two edges of the open front, so each end hangs from its own edge, 4.5
    // mm off the body.
    const fw::Vec3 base0 = radial(d.torso(0.0f, mid).position, 0.0045f, 0.0f);
    const fw::Vec3 base1 = radial(d.torso(1.0f, mid).position, 0.0045f, 1.0f);
    const fw::Vec3 tip0 = d.at(ends[0], 8, 3), tip1 = d.at(ends[1], 8, 3);
    // At the tip the sine term is practically zero, which leaves 16 mm sideways. The tips also
    // hang 15 cm below their bases and 27 mm in front of them.
    EXPECT_NEAR(tip0.x - base0.x, 0.016f + 0.024f * std::sin(PI), 1e-6f) << c.what;
    EXPECT_NEAR(tip1.x - base1.x, -(tip0.x - base0.x), 1e-6f) << c.what;
    EXPECT_NEAR(tip0.y, base0.y - 0.15f, 1e-6f) << c.what;
    EXPECT_NEAR(tip1.z, base1.z + 0.027f, 1e-6f) << c.what;
    const std::size_t v0 = d.b.parts[ends[0]].first_vertex, v1 = d.b.parts[ends[1]].first_vertex;
    EXPECT_EQ(d.b.tangents[v0].w, -1.0f);
    EXPECT_EQ(d.b.tangents[v1].w, 1.0f);
    // Row 8 of a part with 4 columns is the tip row, where the sway is largest.
    EXPECT_NEAR(d.b.sway[v0 + 8 * 4], 0.6f, EPS);
  }
  // A very short garment's belt clamps into 0.12 .. 0.78.
  GarmentSpec crop = shut;
  // Here h is clamped to 0.12 and the centre becomes 0.8 * -0.33 / 0.12 = -2.2, so all four rows
  // are clamped to 0.12 and the top row is expected at the same height as the bottom one.
  crop.upper().hem_height = 1.35f;
  const Details d(crop, QualityTier::Eco);
  const std::size_t band = parts_shaped(d.b, shape(12, 3, true)).back();
  expect_near(d.at(band, 3, 0), radial(d.torso(0.0f, 0.12f).position, 0.0035f, 0.0f), 1e-6f, "clamped belt");
}

TEST(UpperDetails, pocket_styles_and_heights) {
  struct Case {
    const char* what;
    GarmentSpec spec;
    QualityTier tier;
    GarmentPart style;  // first part of each pocket
    std::size_t count;
  };
  // The styles exclude each other in a fixed order: "tailored" wins over "welt", and "welt" over
  // "storm". Tailored flaps are present even at eco, while a patch pocket is left out there.
  const Case cases[] = {
      {"tailored at eco", row("COA-01"), QualityTier::Eco, shape(6, 3, false), 2},
      {"tailored before welt", variant("COA-01", "lapel", "double+tailored+welt+pockets", 0.14f, 1),
       QualityTier::Balanced, shape(6, 3, false), 2},
      {"welt before storm", variant("COA-15", "collar", "welt+storm+pockets", 0.9f, 1), QualityTier::Balanced,
       shape(9, 4, false), 2},
      {"storm pockets", variant("COA-15", "collar", "storm+pockets", 0.9f, 1), QualityTier::Balanced,
       shape(3, 10, false), 2},
      {"one patch pocket", variant("TOP-16", "collar", "pocket", 0.9f), QualityTier::Balanced, shape(4, 4, false), 1},
      {"no pockets at eco", variant("TOP-16", "collar", "pocket", 0.9f), QualityTier::Eco, shape(4, 4, false), 0},
  };
  for (const Case& c : cases) {
    const Details d(c.spec, c.tier);
    EXPECT_EQ(parts_shaped(d.b, c.style).size(), c.count) << c.what;
  }
  // Tailored flaps: centres 0.856 then 0.148 at 0.539, whatever the hem.
  const Details coat(row("COA-01"), QualityTier::Eco);
  const std::vector<std::size_t> flaps = parts_shaped(coat.b, shape(6, 3, false));
  ASSERT_EQ(flaps.size(), 2u);
  // Column 3 is the middle of the flap's 6 segments. Turn 0.856 has a negative sine and so lies on
  // -x, which makes the -x flap the first of the two.
  expect_near(coat.at(flaps[0], 0, 3), radial(coat.torso(0.856f, 0.536f).position, 0.011f, 0.856f), 1e-6f, "flap -x");
  expect_near(coat.at(flaps[1], 0, 3), radial(coat.torso(0.148f, 0.536f).position, 0.011f, 0.148f), 1e-6f, "flap +x");
  // Patch pockets: chest height 0.6 on tops, 0.3 on coats and on "draw"
  // tops; the pillow stands 8 mm out at its middle.
  for (const auto& [spec, height] : {std::pair{variant("TOP-16", "collar", "pocket", 0.9f), 0.6f},
                                     std::pair{variant("TOP-16", "collar", "pocket+draw", 0.9f), 0.3f},
                                     std::pair{variant("COA-15", "collar", "pocket", 0.9f, 1), 0.3f}}) {
    const Details d(spec, QualityTier::Ultra);
    const std::vector<std::size_t> bodies = parts_shaped(d.b, shape(4, 4, false));
    ASSERT_EQ(bodies.size(), 1u);
    expect_near(d.at(bodies[0], 2, 2), d.torso(0.105f, height).position + fw::Vec3{0.0f, 0.0f, 0.008f}, 1e-6f,
                "pocket middle");
    const std::size_t flap = bodies[0] + 1;
    ASSERT_EQ(shape_of(d.b.parts[flap]), shape(8, 3, false));
    EXPECT_EQ(d.b.sway[d.b.parts[flap].first_vertex], 0.14f);
    std::size_t stitches = 0;
    // Pocket stitches are picked out by their sway of 0.22, because binding and hem dashes have
    // the same shape.
    for (const GarmentPart& p : d.b.parts) stitches += shape_of(p) == DASH && d.b.sway[p.first_vertex] == 0.22f;
    EXPECT_EQ(stitches, 14u);
  }
}

TEST(UpperDetails, drawstring_cords_hang_from_the_front) {
  const GarmentSpec hoodie = variant("TOP-26", "crew", "draw", 0.8f);
  EXPECT_EQ(Details(hoodie, QualityTier::Eco).b.parts.size(), 1u);  // the binding only
  // "drawstring" is a different word from "draw" and adds no cords, although the tier would allow
  // them.
  EXPECT_EQ(Details(variant("TOP-26", "crew", "drawstring", 0.8f), QualityTier::Balanced).b.parts.size(), 1u);
  const Details d(hoodie, QualityTier::Balanced);
  ASSERT_EQ(d.b.parts.size(), 3u);
  for (std::size_t e = 0; e < 2; ++e) {
    const float side = e == 0 ? -1.0f : 1.0f;
    const GarmentPart& cord = d.b.parts[1 + e];
    ASSERT_EQ(shape_of(cord), shape(5, 8, true));
    ASSERT_EQ(cord.vertex_count(), 54u);
    // The cords start at mirrored turns, 0.956 on -x and 0.044 on +x, 4 mm in front of the body at
    // the top of the front line.
    const fw::Vec3 a = d.torso(e == 0 ? 0.956f : 0.044f, 0.81f).position + fw::Vec3{0.0f, 0.0f, 0.004f};
    for (std::uint32_t r = 0; r <= 8; ++r) {
      const float m = static_cast<float>(r) / 8.0f;
      // Over its length a cord drops 105 mm, drifts 13 mm outward on its own side and bows forward
      // by up to 8 mm half-way down; at the tip the bow is gone again.
      const fw::Vec3 want{a.x + 0.013f * side * m, a.y - 0.105f * m, a.z + 0.008f * std::sin(PI * m)};
      expect_near(ring_centre(d.b, cord, r, 1), want, 2e-6f, "cord ring " + std::to_string(r));
    }
    EXPECT_NEAR(d.colour(1 + e, 0, 0).x, d.spec.accent.x, EPS);
    EXPECT_EQ(d.b.sway[cord.first_vertex], 0.46f);
  }
}

TEST(UpperDetails, raised_lines_combine_their_words) {
  struct Case {
    const char* what;
    const char* features;
    std::vector<float> turns;  // at the line's middle (n = 0.5)
    float base, low, high, dz;
    bool accent;
  };
  // Each word sets one property. "pleat" gives five lines instead of two, "twist" changes the
  // spacing, "vent" moves the lines to the back centre and their offset to -z, "vent" and "slit"
  // use the low range from 0 to 0.34, and "embroidery" takes the accent colour. Combined words
  // combine these effects.
  const Case cases[] = {
      {"pleat", "pleat", {-0.056f, -0.028f, 0.0f, 0.028f, 0.056f}, 0.0f, 0.18f, 0.78f, 0.004f, false},
      {"pleat vent", "pleat+vent", {-0.056f, -0.028f, 0.0f, 0.028f, 0.056f}, 0.5f, 0.0f, 0.34f, -0.003f, false},
      {"slit", "slit", {-0.014f, 0.014f}, 0.0f, 0.0f, 0.34f, 0.004f, false},
      {"twist", "twist", {-0.05f, 0.05f}, 0.0f, 0.18f, 0.78f, 0.004f, false},
      {"pleat twist", "pleat+twist", {-0.2f, -0.1f, 0.0f, 0.1f, 0.2f}, 0.0f, 0.18f, 0.78f, 0.004f, false},
      {"embroidery", "embroidery", {-0.014f, 0.014f}, 0.0f, 0.18f, 0.78f, 0.004f, true},
      {"pleat embroidery", "pleat+embroidery", {-0.056f, -0.028f, 0.0f, 0.028f, 0.056f}, 0.0f, 0.18f, 0.78f, 0.004f,
       true},
  };
  for (const Case& c : cases) {
    // A boat neck keeps the binding first; a 0.8 hem keeps slit tops closed.
    const GarmentSpec spec = variant("TOP-01", "boat", c.features, 0.8f);
    // Raised lines need at least the balanced tier, so the eco build holds the binding alone.
    EXPECT_EQ(Details(spec, QualityTier::Eco).b.parts.size(), 1u) << c.what;
    const Details d(spec, QualityTier::Balanced);
    ASSERT_EQ(d.b.parts.size(), 1u + c.turns.size()) << c.what;
    const fw::Vec3 colour = c.accent ? spec.accent : spec.color * 0.8f;
    const bool twist = std::string(c.features).find("twist") != std::string::npos;
    for (std::size_t l = 0; l < c.turns.size(); ++l) {
      const std::size_t part = 1 + l;
      ASSERT_EQ(shape_of(d.b.parts[part]), shape(1, 10, false)) << c.what;
      const auto mid = [&](std::uint32_t r) { return (d.at(part, r, 0) + d.at(part, r, 1)) * 0.5f; };
      const auto on_body = [&](float turn, float v) {
        // Wraps a turn into 0 to 1 before sampling, as lines left of the front centre have
        // negative turns: -0.056 becomes 0.944. The offset is along z, forward at the front and
        // backward for a vent.
        return d.torso(turn - std::floor(turn), v).position + fw::Vec3{0.0f, 0.0f, c.dz};
      };
      const std::string where = std::string(c.what) + " line " + std::to_string(l);
      // Twisted lines meet at both ends and part most at mid-height.
      const float end_turn = c.base + (twist ? 0.0f : c.turns[l]);
      expect_near(mid(0), on_body(end_turn, c.low), 2e-6f, where + " bottom");
      expect_near(mid(10), on_body(end_turn, c.high), 2e-6f, where + " top");
      // Row 5 of 10 is half-way up, height fraction 0.48 for the 0.18 to 0.78 range. Here a
      // twisted line is at its full turn, the value listed in the table.
      expect_near(mid(5), on_body(c.base + c.turns[l], 0.5f * (c.low + c.high)), 2e-6f, where + " middle");
      EXPECT_NEAR((d.at(part, 5, 1) - d.at(part, 5, 0)).length(), 0.0037f, 1e-6f) << where;
      EXPECT_NEAR(d.colour(part, 3, 0).x, colour.x, EPS) << where;
      EXPECT_EQ(d.b.sway[d.b.parts[part].first_vertex], 0.33f) << where;
    }
  }
}

TEST(UpperDetails, hem_stitching_rings_at_ultra_only) {
  for (const char* id : {"TOP-01", "COA-11", "TOP-26"}) {
    const Details power(row(id), QualityTier::Power), ultra(row(id), QualityTier::Ultra);
    ASSERT_GE(ultra.b.parts.size(), 112u);
    // The power build holds no sway-0.54 dash; the ultra build ends with 112.
    for (const GarmentPart& p : power.b.parts) EXPECT_FALSE(shape_of(p) == DASH && power.b.sway[p.first_vertex] == 0.54f);
    const std::size_t first = ultra.b.parts.size() - 112;
    for (std::size_t i = first; i < ultra.b.parts.size(); ++i) {
      ASSERT_EQ(shape_of(ultra.b.parts[i]), DASH) << id;
      EXPECT_EQ(ultra.b.sway[ultra.b.parts[i].first_vertex], 0.54f) << id;
      EXPECT_NEAR(ultra.colour(i, 0, 0).x, ultra.spec.color.x * 0.62f, EPS) << id;
    }
    // Dash k of a ring starts at k/56 of the turn; the last ends at 55.62/56.
    for (std::size_t ring = 0; ring < 2; ++ring) {
      const float h = ring == 0 ? 0.024f : 0.042f;
      const std::size_t base = first + 56 * ring;
      // A dash fills 0.62 of its 1/56 slot and leaves the rest as a gap, so the last one stops at
      // about 0.9932 and does not run into the first.
      const float start = 0.0f, end = 55.62f / 56.0f;
      expect_near((ultra.at(base, 0, 0) + ultra.at(base, 0, 1)) * 0.5f,
                  radial(ultra.torso(start, h).position, 0.002f, start), 2e-6f, std::string(id) + " first dash");
      expect_near((ultra.at(base + 55, 1, 0) + ultra.at(base + 55, 1, 1)) * 0.5f,
                  radial(ultra.torso(end, h).position, 0.002f, end), 2e-6f, std::string(id) + " last dash");
      EXPECT_NEAR((ultra.at(base + 10, 0, 1) - ultra.at(base + 10, 0, 0)).length(), 0.00125f, 1e-6f);
    }
  }
}

// Garments without a detail pass report none; a top's detail parts follow
// its body's.
TEST(UpperDetails, only_tops_and_coats_report_detail_parts) {
  // Trousers and shoes go through the general mesh entry point. Their marker has to stay unset,
  // rather than hold a value such as 0, and the count derived from it has to be zero.
  for (const char* id : {"TRS-01", "SHO-33"}) {
    const GarmentMeshBuilder b = apparel::build_garment_mesh(row(id), MALE, MeshDetail::for_tier(QualityTier::Ultra),
                                                             alone(row(id)), testing::catalog());
    EXPECT_FALSE(b.first_detail_part.has_value()) << id;
    EXPECT_EQ(b.detail_parts(), 0u) << id;
  }
}

TEST(UpperDetails, the_builder_ends_with_the_pass_on_its_own_contexts) {
  for (const char* id : {"TOP-01", "TOP-12", "TOP-16", "TOP-21", "COA-01", "COA-11"})
    for (const FitBody* body : {&MALE, &FEMALE}) {
      // The fixture supplies the expected pass and the parameters, so the complete builder below
      // works from the same resolved row.
      const Details d(row(id), QualityTier::Ultra, *body);
      // The builder itself, before the dispatch's body-clearance step.
      GarmentMeshBuilder full;
      apparel::build_top_or_coat(full, *body, MeshDetail::for_tier(QualityTier::Ultra), row(id), d.params, testing::catalog());
      ASSERT_GE(full.vertex_count(), d.b.vertex_count()) << id;
      // The pass has to be the tail of the complete mesh, so its vertices begin where the rest of
      // the garment ends. Positions are compared exactly, not within a tolerance.
      const std::size_t start = full.vertex_count() - d.b.vertex_count();
      for (std::size_t v = 0; v < d.b.vertex_count(); ++v)
        ASSERT_EQ(full.positions[start + v], d.b.positions[v]) << id << " vertex " << v;
      ASSERT_GE(full.parts.size(), d.b.parts.size()) << id;
      const std::size_t first = full.parts.size() - d.b.parts.size();
      // The builder marks where the pass began: its parts are the details.
      EXPECT_EQ(full.first_detail_part, first) << id;
      EXPECT_EQ(full.detail_parts(), d.b.parts.size()) << id;
      for (std::size_t p = 0; p < d.b.parts.size(); ++p) {
        // Part records hold absolute vertex indices. Appended after the body, each first vertex
        // has to move by precisely the number of vertices built before the pass.
        EXPECT_EQ(full.parts[first + p].first_vertex, d.b.parts[p].first_vertex + start) << id;
        EXPECT_EQ(shape_of(full.parts[first + p]), shape_of(d.b.parts[p])) << id;
      }
    }
}

// The counted pass builds the same bytes and accounts for every part, for
// every row and tier; the groups that ran appear in the fixed group order
// (a group may run and add nothing: hidden buttons on an open front).
TEST(UpperDetails, counted_pass_matches_and_keeps_the_group_order) {
  const std::vector<std::string_view> order = {
      "shrug tie", "back yoke", "box pleats", "cable ribs", "neckline binding", "lapels", "collar stand",
      "collar leaves", "folded hood", "front fastening", "storm flap", "back shield", "belt", "pockets",
      "drawstring cords", "raised lines", "hem stitching"};
  std::vector<const GarmentSpec*> rows = testing::catalog_rows_of_slot(GarmentSlot::Top);
  for (const GarmentSpec* c : testing::catalog_rows_of_slot(GarmentSlot::Coat)) rows.push_back(c);
  for (const GarmentSpec* spec : rows)
    for (const QualityTier tier : TIERS) {
      const Details d(*spec, tier);
      GarmentMeshBuilder counted;
      const std::vector<apparel::UpperDetailGroupParts> groups = apparel::build_upper_garment_details_counted(
          counted, MALE, MeshDetail::for_tier(tier), d.spec, d.params, d.frame->torso, d.frame->neckline);
      const std::string where = spec->identifier + " tier " + std::to_string(static_cast<int>(tier));
      // A failed assertion inside a helper ends just that helper. This wrapper also ends the test,
      // so one mismatching row does not bury its message under later ones.
      ASSERT_NO_FATAL_FAILURE(testing::expect_identical_builds(d.b, counted, where));
      // The position in the list moves forward and is not reset between groups. A group that is
      // repeated, unknown or too early finds no match in the remaining names, runs to the end and
      // fails; groups that did not run are simply passed over.
      std::size_t total = 0, at = 0;
      for (const apparel::UpperDetailGroupParts& g : groups) {
        total += g.parts;
        while (at < order.size() && order[at] != g.group) ++at;
        ASSERT_LT(at, order.size()) << where << ": " << g.group << " out of order";
        ++at;
      }
      // The per-group counts have to add up to the whole list, so a part added outside a counted
      // group shows up here.
      EXPECT_EQ(total, d.b.parts.size()) << where;
      // Ultra builds always end with the hem stitching.
      if (tier == QualityTier::Ultra) {
        ASSERT_FALSE(groups.empty()) << where;
        EXPECT_EQ(groups.back().group, "hem stitching") << where;
        EXPECT_EQ(groups.back().parts, 112u) << where;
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
      // Two separate runs from the same inputs. A difference between them would mean that the
      // result depends on something other than the row, tier and body.
      const Details d(*spec, tier, *body), again(*spec, tier, *body);
      const std::string where = spec->identifier + (body->is_female() ? " F" : " M");
      ASSERT_NO_FATAL_FAILURE(testing::expect_identical_builds(d.b, again.b, where));
      if (d.b.parts.empty()) continue;
      ASSERT_NO_FATAL_FAILURE(testing::expect_valid_garment(d.b, where));
      // The coarse grid has 41 x 41 = 1681 points per garment, the fine one 201 x 201 = 40401. The
      // fine grid starts empty and is filled at most once, by the first vertex that needs it.
      std::vector<fw::Vec3> surface, fine;
      for (std::uint32_t i = 0; i <= 40; ++i)
        for (std::uint32_t j = 0; j <= 40; ++j)
          surface.push_back(d.torso(static_cast<float>(j) / 40.0f, static_cast<float>(i) / 40.0f).position);
      // The folded hood is fixed in body space, not laid on the garment:
      // its inner side lies inside the torso, and its own test checks it.
      std::size_t hood_begin = d.b.vertex_count(), hood_end = hood_begin;
      // Begin and end both start at the vertex count, an empty range that excludes nothing. Just a
      // hood neck narrows it to the vertices of the hood's part.
      if (spec->shape == "hood")
        for (const GarmentPart& p : d.b.parts)
          if (p.closed && p.segments == MeshDetail::for_tier(tier).segments / 2 &&
              p.bands == MeshDetail::for_tier(tier).rings / 2) {
            hood_begin = p.first_vertex;
            hood_end = p.first_vertex + p.vertex_count();
          }
      // Belt ends hang free 15 cm below the belt over the front opening;
      // on a robe whose opening widens below the belt their tips may part
      // from the body by a little more than the limit.
      std::vector<std::pair<std::size_t, std::size_t>> hanging;
      for (const GarmentPart& p : d.b.parts)
        if (shape_of(p) == shape(3, 8, false) && d.b.sway[p.first_vertex] == 0.28f)
          hanging.emplace_back(p.first_vertex, p.first_vertex + p.vertex_count());
      // Ranges include their first vertex and exclude their last, so the vertex that starts the
      // following part is still checked.
      const auto hangs = [&](std::size_t v) {
        for (const auto& [a, b] : hanging)
          if (v >= a && v < b) return true;
        return false;
      };
      // Tests every third vertex, since each one is compared with the whole grid and this runs for
      // each row and both bodies.
      for (std::size_t v = 0; v < d.b.vertex_count(); v += 3) {
        if ((v >= hood_begin && v < hood_end) || hangs(v)) continue;
        float nearest = 1e9f;
        for (const fw::Vec3& s : surface) nearest = std::min(nearest, (s - d.b.positions[v]).length());
        // The coarse grid overstates the distance by up to ~2 cm: settle
        // close calls on a fine one, built only when needed.
        if (nearest > 0.04f) {
          if (fine.empty())
            for (std::uint32_t i = 0; i <= 200; ++i)
              for (std::uint32_t j = 0; j <= 200; ++j)
                fine.push_back(d.torso(static_cast<float>(j) / 200.0f, static_cast<float>(i) / 200.0f).position);
          // Keeps the smaller of the coarse and fine results, so refining can lower a distance but
          // not raise it. The limit is then applied to the refined value.
          for (const fw::Vec3& s : fine) nearest = std::min(nearest, (s - d.b.positions[v]).length());
        }
        ASSERT_LE(nearest, 0.06f) << where << " vertex " << v;
      }
    }
}

// Each tier is a test of its own: the first failed assertion ends the shared check for that tier,
// and the other tier still runs.
TEST(UpperDetails, every_row_stays_near_its_body_at_eco) { check_details_near_body(QualityTier::Eco); }
TEST(UpperDetails, every_row_stays_near_its_body_at_ultra) { check_details_near_body(QualityTier::Ultra); }

}  // namespace
}  // namespace kelvo::garments
