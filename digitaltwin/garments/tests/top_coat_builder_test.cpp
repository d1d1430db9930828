// The top and coat builder: derived values and sizes, the body shell and its
// holes, facings and welds, straps, inset and neckband, sleeves with their
// seams and trims, and the invariants over every catalog row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include "kelvo/digitaltwin/garments/body_clearance.hpp"
#include "kelvo/digitaltwin/garments/garment_builders.hpp"
#include "kelvo/digitaltwin/garments/garment_data.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"
#include "kelvo/digitaltwin/garments/outfit_context.hpp"
#include "catalog_rows.hpp"
#include "kelvo/digitaltwin/garments/top_coat_frame.hpp"
#include "kelvo/digitaltwin/garments/upper_garment_details.hpp"

#include "garment_checks.hpp"
#include "catalog_row_fixture.hpp"

namespace kelvo::garments {
namespace {

// Builds upper-body garment meshes from catalog rows and compares their part counts, positions and
// colours with expected values. A row, taken as it stands or altered by variant, goes into an
// outfit and then down two parallel paths: build gives the mesh, and frame_of gives the derived
// sizes for the same row and tier. The tests use those sizes to index into the mesh, where a part
// stores its vertices row by row with segments + 1 columns. Parts carry no name here and are
// recognised by grid shape, so changed segment or band counts in the builder also break the
// look-ups.
const FitBody MALE = fit::fit_body(0, {0.0f, 1.62f, 0.01f});
const FitBody FEMALE = fit::fit_body(1, {0.0f, 1.58f, 0.01f});
using fixture::row;
using fixture::TIERS;

// Works on a copy, so the catalog row stays untouched; identifier, row index, fabric and colour
// still come from that row. The slot is overwritten even when the argument is left out, so a
// variant of a coat row must pass 1 or it is built as a top.
GarmentSpec variant(const char* id, float n1, const char* features, std::uint8_t slot = 0) {
  GarmentSpec s = row(id);
  s.upper().hem_height = n1;
  s.features = features;
  s.slot = slot;
  return s;
}

// Slot 0 goes in as the top and any other slot as the coat, with the rest of the outfit left at
// its defaults.
OutfitContext alone(const GarmentSpec& spec) {
  apparel::WornRows worn;
  (spec.slot == 0 ? worn.top : worn.coat) = &spec;
  return apparel::outfit_context(worn);
}

GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const FitBody& body = MALE) {
  return apparel::build_garment_mesh(spec, body, MeshDetail::for_tier(tier), alone(spec), testing::catalog());
}
// The third argument selects the overload: a body keeps the garment alone, while an outfit fixes
// the body to MALE.
GarmentMeshBuilder build(const GarmentSpec& spec, QualityTier tier, const OutfitContext& outfit) {
  return apparel::build_garment_mesh(spec, MALE, MeshDetail::for_tier(tier), outfit, testing::catalog());
}

// Derives the sizes from the same spec, outfit and tier that build uses, but always on MALE.
// Comparing the result with a mesh built on FEMALE would therefore mix two torsos.
std::unique_ptr<apparel::TopCoatFrame> frame_of(const GarmentSpec& spec, QualityTier tier,
                                                const OutfitContext& outfit) {
  auto frame = std::make_unique<apparel::TopCoatFrame>();
  const TopOrCoatParams params = top_or_coat_params(spec, outfit);
  apparel::derive_top_coat_frame(*frame, MALE, MeshDetail::for_tier(tier), spec, params, testing::catalog());
  return frame;
}
std::unique_ptr<apparel::TopCoatFrame> frame_of(const GarmentSpec& spec, QualityTier tier) {
  return frame_of(spec, tier, alone(spec));
}

// Adds one for each part whose three shape values all match. Parts with different roles can share
// a shape, so an expected count may have to be the sum of several roles.
std::size_t count_parts(const GarmentMeshBuilder& b, std::uint32_t segments, std::uint32_t bands, bool closed) {
  std::size_t n = 0;
  for (const GarmentPart& p : b.parts) n += p.segments == segments && p.bands == bands && p.closed == closed;
  return n;
}

// The same over the parts built before the detail pass (its parts are the
// last ones of a top or coat).
std::size_t count_body_parts(const GarmentMeshBuilder& b, const GarmentSpec& spec, QualityTier tier,
                             std::uint32_t segments, std::uint32_t bands, bool closed) {
  // Index of the first vertex that belongs to the detail pass: the total less the vertices that
  // pass adds. It must be computed for the tier and hem the mesh was built with, or the border
  // between body and detail parts shifts.
  const std::uint64_t end =
      b.vertex_count() - apparel::upper_detail_vertex_count(spec, MeshDetail::for_tier(tier), spec.shape, spec.upper().hem_height);
  std::size_t n = 0;
  for (const GarmentPart& p : b.parts)
    n += p.first_vertex < end && p.segments == segments && p.bands == bands && p.closed == closed;
  return n;
}

// Quads of the shell (part 0) that carry their first triangle.
std::set<std::pair<std::uint32_t, std::uint32_t>> shell_quads(const GarmentMeshBuilder& b) {
  // The shell starts at vertex 0, so a grid position needs no offset. With 12 segments there are
  // 13 columns, and quad (1, 2) has a = 15 and the first triangle 15, 16, 29. The vertex order
  // counts: a triangle stored from another corner or with reversed winding is not found, and its
  // quad reads as a hole.
  const GarmentPart& shell = b.parts[0];
  const std::uint32_t cols = shell.segments + 1;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> tris;
  // Testing t + 2 against the size avoids the unsigned wrap that size() - 2 would give on an empty
  // list.
  for (std::size_t t = 0; t + 2 < b.indices.size(); t += 3) tris.insert({b.indices[t], b.indices[t + 1], b.indices[t + 2]});
  std::set<std::pair<std::uint32_t, std::uint32_t>> quads;
  for (std::uint32_t r = 0; r < shell.bands; ++r)
    for (std::uint32_t c = 0; c < shell.segments; ++c) {
      const std::uint32_t a = r * cols + c;
      if (tris.count({a, a + 1, a + cols + 1})) quads.insert({r, c});
    }
  return quads;
}

TEST(TopCoatFrame, eco_crew_tee_sizes_shell_and_sleeve) {
  const GarmentSpec& tee = row("TOP-01");
  const auto fr = frame_of(tee, QualityTier::Eco);
  EXPECT_EQ(fr->rows, 8u);
  EXPECT_EQ(fr->armhole_top, 7u);
  EXPECT_EQ(fr->armhole_bottom, 4u);  // 0.6400742 * 0.75 * 8 = 3.84 rounds to 4
  const GarmentMeshBuilder b = build(tee, QualityTier::Eco);
  EXPECT_EQ(b.parts[0], (GarmentPart{.first_vertex = 0, .segments = 12, .bands = 8, .closed = true}));
  // A closed part repeats its first column at the end, hence 13 columns by 9 rows = 117 vertices.
  EXPECT_EQ(b.parts[0].vertex_count(), 117u);
  // Two sleeve tubes of rim length 10 and 7 rows: 7 x 11 vertices each.
  EXPECT_EQ(count_parts(b, 10, 6, true), 2u);
  // The armhole is 2 quads wide and 3 rows high (4 to 6), so its rim has 2 * 2 + 2 * 3 = 10 edges.
  // The closing column makes that 11 seam pairs per sleeve.
  EXPECT_EQ(b.seams.size(), 2u * 11u);
  EXPECT_FALSE(b.open_front);
  EXPECT_FALSE(b.long_open_front);
}

TEST(TopCoatFrame, body_rows_are_a_multiple_of_four_for_every_ring_count) {
  GarmentSpec tee = row("TOP-03");
  for (const auto& [rings, rows] : {std::pair{6u, 8u}, std::pair{8u, 12u}, std::pair{10u, 12u}, std::pair{16u, 20u},
                                    std::pair{24u, 32u}}) {
    auto frame = std::make_unique<apparel::TopCoatFrame>();
    const TopOrCoatParams params = top_or_coat_params(tee, {});
    // The detail is set by hand so that the ring count can vary while the segments stay at 20. The
    // shell test for strap tops relies on the multiple of four, because there 3 * rows / 4 has to
    // fall exactly on a row.
    const MeshDetail detail{.segments = 20, .rings = rings, .smooth = true, .finest = false};
    apparel::derive_top_coat_frame(*frame, MALE, detail, tee, params, testing::catalog());
    EXPECT_EQ(frame->rows, rows) << rings;
    EXPECT_EQ(frame->rows % 4, 0u);
  }
}

TEST(TopCoatFrame, open_fronts_sizes_vents_and_front_flags) {
  struct Case {
    GarmentSpec spec;
    QualityTier tier;
    bool open;
    std::uint32_t segments, rings, rows, vent;
    bool flags;
  };
  // Columns are the spec, tier, open front, segments, rings, rows, vent rows and builder flags.
  // The vent divisions are integer ones: an open coat with 12 rows gets 12 / 3 = 4 and one with 20
  // rows gets 20 / 3 = 6, while the closed row with 20 rows gets 20 / 5 = 4.
  const Case cases[] = {
      // Buttons open a top at a hem of 0.74, not at 0.75.
      {variant("TOP-14", 0.74f, "buttons+fivebutton+cable"), QualityTier::Eco, true, 12, 6, 8, 0, false},
      {row("TOP-44"), QualityTier::Eco, false, 12, 6, 8, 0, false},
      // A shrug top is open but never sets the builder's front flags.
      {row("TOP-12"), QualityTier::Eco, true, 12, 6, 8, 0, false},
      // Sleeveless tops at eco.
      {row("TOP-06"), QualityTier::Eco, false, 20, 8, 12, 0, false},
      {row("TOP-06"), QualityTier::Balanced, false, 20, 10, 12, 0, false},
      // Long open coats at eco and balanced.
      {row("COA-01"), QualityTier::Eco, true, 20, 10, 12, 4, true},
      {row("COA-01"), QualityTier::Balanced, true, 28, 16, 20, 6, true},
      // A coat_open row with a hem at or below 0.42: vent rows R / 3.
      {row("COA-03"), QualityTier::Balanced, true, 28, 16, 20, 6, true},
      // A closed row with a vent: R / 5.
      {variant("TOP-03", 0.86f, "vent"), QualityTier::Power, false, 28, 16, 20, 4, false},
      // A short zipped coat stays closed.
      {variant("COA-02", 0.97f, "zip+welt+pockets", 1), QualityTier::Eco, false, 12, 6, 8, 0, false},
  };
  for (const Case& c : cases) {
    const auto fr = frame_of(c.spec, c.tier);
    EXPECT_EQ(fr->open_front, c.open) << c.spec.identifier;
    EXPECT_EQ(fr->segments, c.segments) << c.spec.identifier;
    EXPECT_EQ(fr->rings, c.rings) << c.spec.identifier;
    EXPECT_EQ(fr->rows, c.rows) << c.spec.identifier;
    EXPECT_EQ(fr->vent_rows, c.vent) << c.spec.identifier;
    const GarmentMeshBuilder b = build(c.spec, c.tier);
    // The builder's flags are separate from the frame's open_front: the shrug top has an open
    // frame and an open shell, yet leaves both flags false.
    EXPECT_EQ(b.open_front, c.flags) << c.spec.identifier;
    EXPECT_EQ(b.long_open_front, c.flags) << c.spec.identifier;
    EXPECT_EQ(b.parts[0].closed, !c.open) << c.spec.identifier;
  }
  // Capes cling at 0.26 whatever their fabric.
  EXPECT_EQ(frame_of(row("COA-14"), QualityTier::Eco)->cling, 0.26f);
  EXPECT_EQ(frame_of(row("COA-48"), QualityTier::Eco)->cling, 0.26f);
}

// The columns follow from the quarter points of the turn. For S = 12 the centres are vertex
// columns 9 and 3 with a half width of 1, so the quads between columns 8 and 10 and between 2 and
// 4 are missing. For S = 40 the centres are 30 and 10 with a half width of 4.
TEST(BodyShell, armhole_and_vent_holes) {
  // S = 12: columns 8, 9 and 2, 3; S = 40: columns 26..33 and 6..13.
  for (const auto& [tier, first, second] :
       {std::tuple{QualityTier::Eco, std::pair{8u, 9u}, std::pair{2u, 3u}},
        std::tuple{QualityTier::Ultra, std::pair{26u, 33u}, std::pair{6u, 13u}}}) {
    const GarmentSpec& tee = row("TOP-03");
    const auto fr = frame_of(tee, tier);
    const auto quads = shell_quads(build(tee, tier));
    for (std::uint32_t r = 0; r < fr->rows; ++r)
      for (std::uint32_t c = 0; c < fr->segments; ++c) {
        // Quad row r lies between vertex rows r and r + 1, so the range excludes armhole_top. A
        // bottom of 4 and a top of 7 open quad rows 4, 5 and 6.
        const bool in_rows = r >= fr->armhole_bottom && r < fr->armhole_top;
        const bool hole = in_rows && ((c >= first.first && c <= first.second) || (c >= second.first && c <= second.second));
        // The set holds a quad at most once, so count is 0 for a hole and 1 for cloth. Testing
        // both values also catches holes outside the armholes.
        EXPECT_EQ(quads.count({r, c}), hole ? 0u : 1u) << r << "," << c;
      }
  }
  // A vent leaves column S/2 open below row V; a sleeveless row has no holes.
  const GarmentSpec vented = variant("TOP-06", 0.8f, "vent");
  // Frame and mesh must come from the same variant and tier, since the frame's vent_rows and
  // segments decide which quads are expected to be open.
  const auto fr = frame_of(vented, QualityTier::Power);
  const auto quads = shell_quads(build(vented, QualityTier::Power));
  for (std::uint32_t r = 0; r < fr->rows; ++r)
    for (std::uint32_t c = 0; c < fr->segments; ++c)
      EXPECT_EQ(quads.count({r, c}), c == fr->segments / 2 && r < fr->vent_rows ? 0u : 1u) << r << "," << c;
  // Strap tops leave out the upper quarter of the shell.
  const GarmentSpec& straps = row("TOP-07");
  const auto sfr = frame_of(straps, QualityTier::Eco);
  const auto squads = shell_quads(build(straps, QualityTier::Eco));
  // One column stands for the shell here. With 12 rows the limit is 3 * 12 / 4 = 9, so quad rows 9
  // to 11 must be absent.
  for (std::uint32_t r = 0; r < sfr->rows; ++r) EXPECT_EQ(squads.count({r, 5}), r >= 3 * sfr->rows / 4 ? 0u : 1u) << r;
}

TEST(BodyShell, hidden_sleeves_widen_the_holes_and_build_no_sleeves) {
  const GarmentSpec& tee = row("TOP-01");
  const GarmentSpec& coat = row("COA-01");
  // The same tee is sized with a coat in the outfit; the hiding comes from the outfit, not from
  // the tee's own row, as the last check of this test shows.
  const OutfitContext under_coat = apparel::outfit_context({.top = &tee, .coat = &coat});
  const auto fr = frame_of(tee, QualityTier::Eco, under_coat);
  ASSERT_TRUE(fr->hide_sleeves);
  const GarmentMeshBuilder b = build(tee, QualityTier::Eco, under_coat);
  // Seam pairs join a sleeve rim to the shell, so with no sleeve built the list stays empty.
  EXPECT_TRUE(b.seams.empty());
  const auto quads = shell_quads(b);
  for (std::uint32_t r = 0; r < fr->rows; ++r)
    for (std::uint32_t c = 0; c < fr->segments; ++c) {
      // The hole grows by one row downwards but not upwards, and by one column on both sides:
      // columns 8 and 9 become 7 to 10, and 2 and 3 become 1 to 4. Writing r + 1 >= bottom instead
      // of r >= bottom - 1 keeps the unsigned arithmetic from wrapping at a bottom of 0.
      const bool in_rows = r + 1 >= fr->armhole_bottom && r < fr->armhole_top;
      const bool hole = in_rows && ((c >= 7 && c <= 10) || (c >= 1 && c <= 4));
      EXPECT_EQ(quads.count({r, c}), hole ? 0u : 1u) << r << "," << c;
    }
  // Without a coat nothing hides.
  EXPECT_FALSE(frame_of(tee, QualityTier::Eco)->hide_sleeves);
}

TEST(BodyFacings, open_coat_welds_and_front_facings) {
  const GarmentSpec& coat = row("COA-01");
  const auto fr = frame_of(coat, QualityTier::Eco);
  const GarmentMeshBuilder b = build(coat, QualityTier::Eco);
  const std::uint32_t s = fr->segments, r = fr->rows;
  // A hem facing of 2 bands has 3 rows of s + 1 vertices, and each of the two front facings has 3
  // columns of r + 1. With s = 20 and r = 12 that is 63 + 78 = 141 welds, one for each facing
  // vertex.
  EXPECT_EQ(b.welds.size(), 3u * (s + 1) + 2u * 3u * (r + 1));
  // Every weld ties a facing vertex to the shell edge it lines.
  for (const WeldPair& w : b.welds) {
    // The shell is the first part, so its vertex count is also the first index behind it. Source
    // and target are not interchangeable: the shell vertex is always the source.
    EXPECT_LT(w.source, b.parts[0].vertex_count());
    EXPECT_GE(w.target, b.parts[0].vertex_count());
  }
  EXPECT_EQ(count_parts(b, 2, r, false), 2u);
  // An open top gets front facings but no welds; a closed top neither.
  const GarmentMeshBuilder crop = build(row("TOP-12"), QualityTier::Eco);
  EXPECT_TRUE(crop.welds.empty());
  EXPECT_EQ(count_parts(crop, 2, 8, false), 2u);
  EXPECT_EQ(count_parts(build(row("TOP-03"), QualityTier::Eco), 2, 8, false), 0u);
  // The facing's edge row lies on the shell's edge (no pull, no lift).
  const GarmentMeshBuilder tee = build(row("TOP-03"), QualityTier::Eco);
  // The hem facing is the part directly after the shell on this row. The band count is asserted
  // first, so a changed part order stops the test before unrelated vertices are compared.
  const GarmentPart& hem = tee.parts[1];
  ASSERT_EQ(hem.bands, 2u);
  // Runs to 12 inclusive to cover the repeated closing column. The shell's own row 0 starts at
  // vertex 0, so c indexes it directly.
  for (std::uint32_t c = 0; c <= 12; ++c)
    EXPECT_EQ(tee.positions[hem.first_vertex + c], tee.positions[c]) << c;
}

TEST(ShoulderStraps, back_offsets_widths_and_mirroring) {
  for (const auto& [id, back] : {std::pair{"TOP-06", 0.046f}, std::pair{"TOP-07", 0.104f}}) {
    const GarmentSpec& top = row(id);
    const auto fr = frame_of(top, QualityTier::Eco);
    const GarmentMeshBuilder b = build(top, QualityTier::Eco);
    EXPECT_EQ(count_parts(b, 3, fr->rings, false), 2u) << id;
    std::size_t strap = 0;
    for (const GarmentPart& p : b.parts) {
      if (p.segments != 3 || p.bands != fr->rings) continue;
      // Depends on the build order, with the -x strap first. Swapping the two would flip the sign
      // in all three expectations below.
      const float side = strap++ == 0 ? -1.0f : 1.0f;
      // The last row, first column, is the back end itself.
      const fw::Vec3 end = b.positions[p.first_vertex + fr->rings * 4];
      // The sign of side is reversed at the back because turns are counted round the body. For
      // TOP-06 the -x strap ends at 0.5 + 0.046 = 0.546 and the +x strap at 0.454.
      EXPECT_EQ(end, patterns::torso_sample(fr->torso, 0.5f - side * back, 0.787f).position) << id;
      // The first row starts at the front, 0.105 of a turn from the centre.
      float uf = side * 0.105f;
      // Brings the turn back into 0 to 1: the -x strap starts at -0.105, which becomes 0.895.
      if (uf < 0.0f) uf += 1.0f;
      EXPECT_EQ(b.positions[p.first_vertex], patterns::torso_sample(fr->torso, uf, 0.787f).position) << id;
      // The -x strap faces inward (tangent w = +1), the +x one outward.
      EXPECT_EQ(b.tangents[p.first_vertex].w, side < 0.0f ? 1.0f : -1.0f);
    }
  }
  // A cowl neckline gets thin straps: the front edge spans 0.78 * 0.013.
  const GarmentSpec& cami = row("TOP-10");
  const auto fr = frame_of(cami, QualityTier::Eco);
  const GarmentMeshBuilder b = build(cami, QualityTier::Eco);
  const GarmentPart* strap = nullptr;
  // Stops at the first match, which is the -x strap, so the expected turn below is measured back
  // from 1.
  for (const GarmentPart& p : b.parts)
    if (p.segments == 3 && p.bands == fr->rings) { strap = &p; break; }
  ASSERT_NE(strap, nullptr);
  // Offset 3 is the last column of the first row. Its turn is 1 - (0.01014 + 0.105) = 0.88486,
  // against 0.895 for the first column.
  EXPECT_EQ(b.positions[strap->first_vertex + 3],
            patterns::torso_sample(fr->torso, 1.0f - (0.78f * 0.013f + 0.105f), 0.787f).position);
}

TEST(InsetAndNeckband, which_rows_get_them) {
  struct Case {
    const char* id;
    QualityTier tier;
    std::size_t inset, neckband, tape;
  };
  const Case cases[] = {
      {"TOP-12", QualityTier::Eco, 1, 0, 0},    // inset: 10 x 8 panel and its band
      {"TOP-12", QualityTier::Ultra, 1, 0, 0},  // 20 x 24
      {"TOP-01", QualityTier::Eco, 0, 1, 0},    // boxy rib tee: band, no tape at eco
      {"TOP-01", QualityTier::Balanced, 0, 1, 1},
      {"COA-04", QualityTier::Balanced, 0, 0, 0},  // boxy without rib
  };
  for (const Case& c : cases) {
    const GarmentMeshBuilder b = build(row(c.id), c.tier);
    const MeshDetail d = MeshDetail::for_tier(c.tier);
    // Repeats the panel's column rule: 12 and 20 segments both give 10 columns, and 40 give 20.
    // The band count below has a floor of 8, so the 6 rings of eco still give an 8-band panel.
    const std::uint32_t cols = d.segments < 21 ? 10 : d.segments / 2;
    EXPECT_EQ(count_parts(b, cols, std::max(d.rings, 8u), false), c.inset) << c.id;
    EXPECT_EQ(count_parts(b, cols, 2, false), c.inset) << c.id;
    EXPECT_EQ(count_parts(b, 16, 2, false), c.tape) << c.id;
    // The neckband runs round with as many segments as the shell, which is why the count is read
    // from part 0 rather than from the tier.
    EXPECT_EQ(count_parts(b, b.parts[0].segments, 3, true), c.neckband) << c.id;
  }
  // A sleeveless boxy rib row gets neither band nor tape.
  const GarmentMeshBuilder tank = build(variant("TOP-06", 0.8f, "boxy+rib"), QualityTier::Balanced);
  EXPECT_EQ(count_parts(tank, 16, 2, false), 0u);
}

TEST(Sleeves, seam_pairs_coincide_and_rims_stop_swaying) {
  for (const char* id : {"TOP-01", "TOP-04", "TOP-15", "COA-01", "COA-11", "COA-17"})
    for (const QualityTier tier : TIERS)
      for (const FitBody* body : {&MALE, &FEMALE}) {
        const GarmentSpec& spec = row(id);
        const GarmentMeshBuilder b = apparel::build_garment_mesh(spec, *body, MeshDetail::for_tier(tier), alone(spec),
                                                                 testing::catalog());
        // Without this the loop below would pass on an empty list and prove nothing.
        ASSERT_FALSE(b.seams.empty()) << id;
        for (const SeamPair& s : b.seams) {
          // The two ends of a pair are separate vertices in different parts, so they have to match
          // exactly: even a rounding difference would leave a gap at the rim. Both bodies are run
          // because the positions depend on the body.
          ASSERT_EQ(b.positions[s.a], b.positions[s.b]) << id << " " << s.a << "/" << s.b;
          // A rim vertex that swayed would be free to move away from the partner it has to
          // coincide with.
          EXPECT_EQ(b.sway[s.a], 0.0f);
        }
      }
}

TEST(SleeveTrims, tiers_and_words_select_the_trims) {
  struct Case {
    const char* id;
    QualityTier tier;
    std::size_t seam_bands, hem_facings, dashes, cuff_bands;
  };
  // Rim length n of the first sleeve, found from its seam pairs.
  const Case cases[] = {
      {"TOP-01", QualityTier::Eco, 0, 0, 0, 0},        // boxy rib crew: no trims at eco
      {"TOP-01", QualityTier::Balanced, 2, 2, 0, 0},   // seam band and hem facing per sleeve
      {"TOP-01", QualityTier::Ultra, 2, 2, 144, 0},    // 72 stitch parts per sleeve at ultra only
      {"TOP-03", QualityTier::Power, 0, 2, 0, 0},      // ringer: stitches need ultra
      {"TOP-03", QualityTier::Ultra, 0, 2, 144, 0},
      {"TOP-04", QualityTier::Ultra, 0, 2, 144, 2},    // rib without boxy still stitches; cuff
      {"TOP-04", QualityTier::Eco, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const GarmentMeshBuilder b = build(row(c.id), c.tier);
    // Inverts the rule of n + 1 seam pairs for each of two sleeves: 22 pairs give 22 / 2 - 1 = 10.
    // A row without sleeve seams must not be added to the table, because the unsigned subtraction
    // would wrap.
    const std::uint32_t n = static_cast<std::uint32_t>(b.seams.size() / 2 - 1);
    // Seam band and hem facing have the same shape, n segments by 2 closed bands, so they can only
    // be counted together. Balanced TOP-01 expects 2 + 2 = 4.
    EXPECT_EQ(count_parts(b, n, 2, true), c.seam_bands + c.hem_facings) << c.id;
    // Counts only parts before the detail pass, so that a single-quad part from that pass cannot
    // be taken for a sleeve stitch.
    EXPECT_EQ(count_body_parts(b, row(c.id), c.tier, 1, 1, false), c.dashes) << c.id;
    EXPECT_EQ(count_parts(b, n, 3, true), c.cuff_bands) << c.id;
    // Each cuff band comes with one button of 6 segments by 5 bands, so the same table column
    // serves both checks.
    EXPECT_EQ(count_parts(b, 6, 5, true), c.cuff_bands) << c.id;
  }
  // Stitch dashes carry sway 0.18 and second scalar 1.
  const GarmentMeshBuilder tee = build(row("TOP-01"), QualityTier::Ultra);
  const std::uint64_t body_end =
      tee.vertex_count() - apparel::upper_detail_vertex_count(row("TOP-01"), MeshDetail::for_tier(QualityTier::Ultra),
                                                              "crew", row("TOP-01").upper().hem_height);
  for (const GarmentPart& p : tee.parts)
    if (p.segments == 1 && p.bands == 1 && p.first_vertex < body_end)
      for (std::uint64_t v = p.first_vertex; v < p.first_vertex + 4; ++v) {
        EXPECT_EQ(tee.sway[v], 0.18f);
        EXPECT_EQ(tee.sway_aux[v], 1.0f);
      }
}

// The catalog row's buttons take 0.53 of the garment colour. The variant lists cuff and zip but no
// storm, and its buttons take 0.87; it passes slot 1 to remain a coat.
TEST(SleeveTrims, storm_darkens_the_cuff_button) {
  for (const auto& [spec, shade] : {std::pair{row("COA-13"), 0.53f}, std::pair{variant("COA-13", 0.30f, "cuff+zip", 1), 0.87f}}) {
    const GarmentMeshBuilder b = build(spec, QualityTier::Balanced);
    std::size_t buttons = 0;
    for (const GarmentPart& p : b.parts)
      if (p.segments == 6 && p.bands == 5) {
        ++buttons;
        EXPECT_EQ(b.colors[p.first_vertex].xyz(), spec.color * shade) << spec.features;
        for (std::uint64_t v = p.first_vertex; v < p.first_vertex + p.vertex_count(); ++v) EXPECT_EQ(b.sway_aux[v], 1.0f);
      }
    // Two buttons, one per cuff, must be found; otherwise the checks inside the loop might never
    // have run.
    EXPECT_EQ(buttons, 2u);
  }
}

TEST(PatternPass, detail_coordinates_at_smooth_tiers_palette_otherwise) {
  // Knit tee at balanced: white colours and detail coordinates.
  const GarmentMeshBuilder smooth = build(row("TOP-01"), QualityTier::Balanced);
  // Stops here if the list is empty, since white vertex colours are expected only together with
  // detail coordinates.
  ASSERT_FALSE(smooth.detail_uvs.empty());
  for (std::uint64_t v = 0; v < smooth.parts[0].vertex_count(); ++v)
    EXPECT_EQ(smooth.colors[v].xyz(), (fw::Vec3{1.0f, 1.0f, 1.0f}));
  // The openknit row keeps palette colours and no detail coordinates.
  const GarmentMeshBuilder openknit = build(row("TOP-23"), QualityTier::Balanced);
  EXPECT_TRUE(openknit.detail_uvs.empty());
  const GarmentDataRow data = garment_data_row(row("TOP-23").row_index);
  // Shell vertex (0, 0) of a closed row: p = 0, q from its height.
  const float e = (1.42f - openknit.positions[0].y) / std::max(1.42f - 0.90f, 0.12f);
  // The height fraction e is clamped to 1 and mapped to texel rows 0 to 93 of 128, with 0.5 added
  // to hit the texel centre. An e of 0.5 reads (46.5 + 0.5) / 128 = 0.367, and anything at or past
  // 1 reads 93.5 / 128. The divisor here is 0.52, so its floor of 0.12 has no effect.
  EXPECT_EQ(openknit.colors[0].xyz(), data.pattern_colour(0.0f, (std::min(e, 1.0f) * 93.0f + 0.5f) / 128.0f));
}

// The top builder itself, before the body-clearance step the dispatch runs
// after it.
TEST(Sleeves, only_the_four_rim_corners_move) {
  const GarmentSpec& tee = row("TOP-03");
  for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
    const auto fr = frame_of(tee, tier);
    GarmentMeshBuilder b;
    // Called directly rather than through build, because the clearance step could move further
    // vertices and hide what the sleeve code changed.
    apparel::build_top_or_coat(b, MALE, MeshDetail::for_tier(tier), tee, top_or_coat_params(tee, alone(tee)), testing::catalog());
    const std::uint32_t s = fr->segments, a = fr->armhole_half;
    std::size_t moved = 0;
    for (std::uint32_t r = 0; r <= fr->rows; ++r)
      for (std::uint32_t c = 0; c <= s; ++c) {
        const fw::Vec3 sampled =
            patterns::torso_sample(fr->torso, static_cast<float>(c) / static_cast<float>(s),
                                   apparel::body_row_height(r, fr->rows))
                .position;
        // Exact comparison: an untouched vertex must be the very sample the torso function returns
        // for its column and row height. This holds only while the builder evaluates the same
        // expressions.
        if (b.positions[std::size_t{r} * (s + 1) + c] == sampled) continue;
        ++moved;
        const bool corner_row = r == fr->armhole_bottom || r == fr->armhole_top;
        // The rim corners lie a columns to either side of the quarter points. With S = 12 and a =
        // 1 these are columns 8, 10, 2 and 4.
        const bool corner_col = c == 3 * s / 4 - a || c == 3 * s / 4 + a || c == s / 4 - a || c == s / 4 + a;
        EXPECT_TRUE(corner_row && corner_col) << r << "," << c;
      }
    // Two rows by four columns make 8 corners over both armholes. It is an upper limit because a
    // corner that happens to stay on its sample is not counted as moved.
    EXPECT_LE(moved, 8u);
  }
}

TEST(Sleeves, detail_coordinates_of_the_tube_and_padding_before_it) {
  const GarmentSpec& tee = row("TOP-01");
  const auto fr = frame_of(tee, QualityTier::Balanced);
  const GarmentMeshBuilder b = build(tee, QualityTier::Balanced);
  // Lists pad up to each tube; into_mesh pads the trims after the last one.
  ASSERT_LE(b.detail_uvs.size(), b.positions.size());
  // The hem facing right after the shell and neckband sets none of its own.
  const GarmentPart& hem = b.parts[2];
  ASSERT_EQ(hem.bands, 2u);
  // This is the filler coordinate, written when the list was padded up to the first sleeve tube.
  EXPECT_EQ(b.detail_uvs[hem.first_vertex], (fw::Vec2{0.5f, 0.99f}));
  const GarmentPart* tube = nullptr;
  // The first_vertex test excludes the shell, which is closed as well; the tube is recognised by
  // having as many bands as the detail has rings.
  for (const GarmentPart& p : b.parts)
    if (p.closed && p.bands == fr->detail.rings && p.first_vertex > 0) { tube = &p; break; }
  ASSERT_NE(tube, nullptr);
  const std::uint32_t n = tube->segments;
  // Row 0 (sleeve end), column 1: (1/n, (min(0.86 n3 + 0.1, 1) * 25 + 96.5) / 128), white.
  const std::uint64_t v = tube->first_vertex + 1;
  // The clamp takes effect from a sleeve length of about 1.047, where 0.86 * 1.047 + 0.1 reaches
  // 1; longer sleeves all read 121.5 / 128.
  EXPECT_EQ(b.detail_uvs[v], (fw::Vec2{1.0f / static_cast<float>(n),
                                       (std::min(0.86f * tee.upper().sleeve_length + 0.1f, 1.0f) * 25.0f + 96.5f) / 128.0f}));
  EXPECT_EQ(b.colors[v].xyz(), (fw::Vec3{1.0f, 1.0f, 1.0f}));
}

TEST(TorsoDetails, smooth_terms_and_back_pleats_act_only_where_they_should) {
  // Smooth stands for the balanced tier and its absence for eco, so two frames of one spec differ
  // by tier alone.
  const auto with_detail = [](const GarmentSpec& spec, bool smooth) {
    auto frame = frame_of(spec, smooth ? QualityTier::Balanced : QualityTier::Eco);
    return frame;
  };
  // A linen top creases only at the smooth tiers; a cotton top never does.
  const GarmentSpec& linen = row("TOP-07");
  // A copy that differs in fabric only, so a difference in behaviour between the two tops can be
  // put down to the fabric.
  GarmentSpec cotton = linen;
  cotton.fabric = 0;
  const auto linen_eco = with_detail(linen, false), linen_smooth = with_detail(linen, true);
  const auto cotton_eco = with_detail(cotton, false), cotton_smooth = with_detail(cotton, true);
  // The linen top needs to differ at one or more of the nine sample points, since a crease may
  // vanish at some of them. The cotton top must agree at all nine.
  bool creased = false;
  for (const float u : {0.2f, 0.3f, 0.7f})
    for (const float v : {0.2f, 0.4f, 0.6f}) {
      EXPECT_EQ(patterns::torso_sample(cotton_eco->torso, u, v).position,
                patterns::torso_sample(cotton_smooth->torso, u, v).position);
      creased = creased || !(patterns::torso_sample(linen_eco->torso, u, v).position ==
                             patterns::torso_sample(linen_smooth->torso, u, v).position);
    }
  EXPECT_TRUE(creased);
  // Back pleats: nothing at the sides or in the shoulder band, deeper at the back.
  const GarmentSpec& pleated = row("COA-50");
  // Keeps the row's measures and replaces the feature words, which leaves the pleats as the
  // difference under test.
  GarmentSpec plain = pleated;
  plain.features = "buttons+rib";
  const auto with = frame_of(pleated, QualityTier::Eco), without = frame_of(plain, QualityTier::Eco);
  for (const float v : {0.1f, 0.5f, 0.9f})
    EXPECT_EQ(patterns::torso_sample(with->torso, 0.25f, v).position,
              patterns::torso_sample(without->torso, 0.25f, v).position);
  EXPECT_EQ(patterns::torso_sample(with->torso, 0.5f, 0.9f).position,
            patterns::torso_sample(without->torso, 0.5f, 0.9f).position);
  // The front faces +z, so a deeper back has a smaller z. At this height the pleats push the
  // centre back outwards, while at 0.9 they leave it unchanged.
  EXPECT_LT(patterns::torso_sample(with->torso, 0.5f, 0.1f).position.z,
            patterns::torso_sample(without->torso, 0.5f, 0.1f).position.z);
}

TEST(ShoulderStraps, female_shoulder_point_is_scaled) {
  const GarmentSpec& tank = row("TOP-07");
  for (const FitBody* body : {&MALE, &FEMALE}) {
    const GarmentMeshBuilder b = build(tank, QualityTier::Eco, *body);
    const GarmentPart* strap = nullptr;
    // The first part with 3 segments is a strap; the middle row is then found from its own band
    // count.
    for (const GarmentPart& p : b.parts)
      if (p.segments == 3) { strap = &p; break; }
    ASSERT_NE(strap, nullptr);
    // The strap's middle row passes over the shoulder near 1.432 m (scaled).
    const float y = b.positions[strap->first_vertex + (strap->bands / 2) * 4].y;
    // The height limits shrink with the female body, so one pair of limits serves both sexes.
    const float scale = body->is_female() ? FEMALE_HEIGHT_SCALE : 1.0f;
    EXPECT_GT(y, 1.40f * scale);
    EXPECT_LT(y, 1.50f * scale);
  }
}

// Every TOP and COA catalog row at every tier, for both sexes, in four
// outfits: alone, over TRS-01, a coat over TOP-01 (a top under COA-01), and
// a coat over the shrug crop TOP-12 (a top under the trench COA-11).
void check_every_upper_row(QualityTier tier) {
  const GarmentSpec& trs = row("TRS-01");
  std::vector<const GarmentSpec*> rows = testing::catalog_rows_of_slot(GarmentSlot::Top);
  for (const GarmentSpec* c : testing::catalog_rows_of_slot(GarmentSlot::Coat)) rows.push_back(c);
  for (const GarmentSpec* spec : rows) {
    const bool coat = spec->slot == 1;
    // One helper serves both slots. The row under test fills its own slot, and the name passed for
    // that slot is ignored: a coat takes only other_top and a top only other_coat.
    const auto worn = [&](const char* other_top, const char* other_coat, bool trousers) {
      apparel::WornRows w;
      w.top = coat ? &row(other_top) : spec;
      w.coat = coat ? spec : &row(other_coat);
      if (trousers) w.trousers = &trs;
      return apparel::outfit_context(w);
    };
    apparel::WornRows only;
    (coat ? only.coat : only.top) = spec;
    OutfitContext with_trousers = apparel::outfit_context(only);
    // Sets the trouser index directly on a context derived without trousers, so this outfit
    // differs from the first in that field alone.
    with_trousers.trousers = trs.row_index;
    const OutfitContext outfits[] = {apparel::outfit_context(only), with_trousers, worn("TOP-01", "COA-01", true),
                                     worn("TOP-12", "COA-11", false)};
    for (const FitBody* body : {&MALE, &FEMALE})
      for (std::size_t o = 0; o < std::size(outfits); ++o) {
        const GarmentMeshBuilder b = apparel::build_garment_mesh(*spec, *body, MeshDetail::for_tier(tier), outfits[o],
                                                                 testing::catalog());
        const std::string where = spec->identifier + " outfit " + std::to_string(o) + (body->is_female() ? " F" : " M");
        ASSERT_GT(b.vertex_count(), 0u) << where;
        {
          apparel::TopCoatFrame frame;
          const TopOrCoatParams params = top_or_coat_params(*spec, outfits[o]);
          apparel::derive_top_coat_frame(frame, *body, MeshDetail::for_tier(tier), *spec, params,
                                         testing::catalog());
          // The count predicted from the frame must equal what the builder really added. A part
          // added to one side but not the other shows up here, for each row, body and outfit.
          EXPECT_EQ(b.vertex_count(), apparel::top_coat_vertex_count(frame)) << where;
        }
        // A fatal failure inside the helper ends only the helper; the macro makes it end this
        // function as well.
        ASSERT_NO_FATAL_FAILURE(testing::expect_valid_garment(b, where));
        // The limits form a loose box around the upper body. A NaN coordinate fails too, because
        // comparisons with NaN are false.
        for (std::size_t v = 0; v < b.positions.size(); ++v) {
          const fw::Vec3 p = b.positions[v];
          ASSERT_TRUE(std::abs(p.x) < 0.75f && p.y > 0.05f && p.y < 1.6f && std::abs(p.z) < 0.5f)
              << where << " vertex " << v << " at " << p.x << "," << p.y << "," << p.z;
        }
        // The edge limit is tested on the coarsest tier, whose grids have the fewest divisions. It
        // catches a vertex that strays from its neighbours yet stays inside the box.
        if (tier != QualityTier::Eco) continue;
        for (const GarmentPart& part : b.parts) {
          // Turns a row and column within the part into a mesh vertex; the row is widened to 64
          // bits before the multiplication.
          const auto at = [&](std::uint32_t r, std::uint32_t c) {
            return b.positions[part.first_vertex + std::uint64_t{r} * (part.segments + 1) + c];
          };
          for (std::uint32_t r = 0; r <= part.bands; ++r)
            for (std::uint32_t c = 0; c <= part.segments; ++c) {
              if (c < part.segments) {
                ASSERT_LE((at(r, c + 1) - at(r, c)).length(), 0.25f) << where;
              }
              if (r < part.bands) {
                ASSERT_LE((at(r + 1, c) - at(r, c)).length(), 0.25f) << where;
              }
            }
        }
      }
  }
}

// One test per tier, because a fatal failure ends the helper at the first bad row and would
// otherwise keep the remaining tiers from running.
TEST(UpperInvariants, every_catalog_row_at_eco) { check_every_upper_row(QualityTier::Eco); }
TEST(UpperInvariants, every_catalog_row_at_balanced) { check_every_upper_row(QualityTier::Balanced); }
TEST(UpperInvariants, every_catalog_row_at_power) { check_every_upper_row(QualityTier::Power); }
TEST(UpperInvariants, every_catalog_row_at_ultra) { check_every_upper_row(QualityTier::Ultra); }

TEST(UpperInvariants, two_builds_are_byte_identical) {
  for (const char* id : {"TOP-01", "TOP-12", "COA-01", "COA-16"})
    for (const QualityTier tier : {QualityTier::Eco, QualityTier::Ultra}) {
      const GarmentMeshBuilder a = build(row(id), tier), b = build(row(id), tier);
      const GarmentMeshData ma = a.into_mesh_data(true), mb = b.into_mesh_data(true);
      // Has to hold before the comparisons below, which take their byte length from the first mesh
      // and would read past the end of a shorter second one.
      ASSERT_EQ(ma.vertex_count(), mb.vertex_count());
      // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different here,
      // and a NaN equals itself only if its bits match.
      EXPECT_EQ(std::memcmp(ma.positions.data(), mb.positions.data(), ma.positions.size() * sizeof(fw::Vec3)), 0);
      EXPECT_EQ(std::memcmp(ma.normals.data(), mb.normals.data(), ma.normals.size() * sizeof(fw::Vec3)), 0);
      EXPECT_EQ(std::memcmp(ma.tangents.data(), mb.tangents.data(), ma.tangents.size() * sizeof(fw::Vec4)), 0);
      EXPECT_EQ(std::memcmp(ma.colors.data(), mb.colors.data(), ma.colors.size() * sizeof(fw::Vec4)), 0);
      EXPECT_EQ(std::memcmp(ma.uvs.data(), mb.uvs.data(), ma.uvs.size() * sizeof(fw::Vec2)), 0);
      // The sway lists are read from the builders themselves, unlike the mesh data arrays above.
      EXPECT_EQ(std::memcmp(a.sway.data(), b.sway.data(), a.sway.size() * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(a.sway_aux.data(), b.sway_aux.data(), a.sway_aux.size() * sizeof(float)), 0);
      EXPECT_EQ(ma.indices, mb.indices);
      EXPECT_EQ(ma.uvs_1, mb.uvs_1);
    }
}

}  // namespace
}  // namespace kelvo::garments
