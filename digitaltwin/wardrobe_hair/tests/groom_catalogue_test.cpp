/*
 * Builds the grooms of the haircut catalogue and checks the rules the rest of the hair code leans
 * on: strand limits, repeatable output, a coverage mesh laid out with its shell first, and valid
 * indices at each detail level. Further cases look at the length factor and at the strand kinds
 * and limits of particular styles. The same_bits helpers compare results exactly, with no
 * tolerance, because two builds from equal input must agree to the last bit.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom {
namespace {

using fw::Vec3;

// Compares raw bytes, so 0.0 and -0.0 count as different while two NaNs with the same bits count
// as equal.
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are compared first so that memcmp stays inside both buffers, and empty vectors skip it
  // because their data pointer may be null.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Covers the strands, parameters, hair length flag and coverage. The bindings are left out; the
// catalogue test checks separately that a fresh groom has none.
bool same_bits(const Groom& a, const Groom& b) {
  if (a.strands.size() != b.strands.size() || a.params.size() != b.params.size()) return false;
  for (std::size_t i = 0; i < a.strands.size(); ++i)
    if (!same_bits(a.strands[i], b.strands[i])) return false;
  for (std::size_t i = 0; i < a.params.size(); ++i) {
    // Compared field by field: the struct mixes floats with a flag and a small integer, so a byte
    // comparison could trip over padding. The bit casts keep the floats exact.
    const StrandParams &p = a.params[i], &q = b.params[i];
    if (std::bit_cast<std::uint32_t>(p.width) != std::bit_cast<std::uint32_t>(q.width) ||
        std::bit_cast<std::uint32_t>(p.twist) != std::bit_cast<std::uint32_t>(q.twist) ||
        std::bit_cast<std::uint32_t>(p.motion_weight) != std::bit_cast<std::uint32_t>(q.motion_weight) ||
        std::bit_cast<std::uint32_t>(p.shade) != std::bit_cast<std::uint32_t>(q.shade) || p.tube != q.tube ||
        p.plies != q.plies)
      return false;
  }
  if (a.long_hair != b.long_hair) return false;
  const FiberMeshBuffers &ca = *a.coverage, &cb = *b.coverage;
  return same_bits(ca.positions, cb.positions) && same_bits(ca.normals, cb.normals) &&
         same_bits(ca.tangents, cb.tangents) && same_bits(ca.uvs, cb.uvs) && same_bits(ca.colours, cb.colours) &&
         same_bits(ca.indices, cb.indices);
}

// The shell is a grid of 16 rows by 73 columns, 1168 vertices. It has 15 by 72 cells of two
// triangles each, 6480 indices.
constexpr std::uint32_t SHELL_VERTICES = 16 * 73;
constexpr std::uint32_t SHELL_INDICES = 15 * 72 * 6;

// Every haircut of the catalogue, on both charts and at the short, nominal
// and long end of the length factor.
TEST(GroomCatalogue, every_row_builds_a_bounded_repeatable_groom) {
  const Fits& fits = builtin_fits();
  for (const HaircutStyle& spec : HAIRCUT_CATALOGUE) {
    for (bool female : {false, true}) {
      for (float length : {0.65f, 1.0f, 1.45f}) {
        const std::string where = std::string(spec.id) + (female ? " female " : " male ") + std::to_string(length);
        const ScalpFit& chart = fits.by_sex(female);
        const Groom g = build_groom(chart, spec, length);
        // A second build from the same input, to show that a groom depends on nothing but its
        // arguments.
        const Groom again = build_groom(chart, spec, length);
        EXPECT_TRUE(same_bits(g, again)) << where;
        ASSERT_EQ(g.strands.size(), g.params.size()) << where;
        EXPECT_GT(g.strands.size(), 0u) << where;
        EXPECT_LE(g.strands.size(), MAX_STRANDS) << where;
        // Building alone binds nothing; guides are attached later through bind_guides.
        EXPECT_TRUE(g.bindings.empty()) << where;
        EXPECT_EQ(g.bound_guides, 0u) << where;
        for (const auto& s : g.strands) {
          // The limits on points and segment lengths here are those push_strand applies, so a
          // strand stored by another route would show up.
          EXPECT_GE(s.size(), 4u) << where;
          EXPECT_LE(s.size(), 16u) << where;
          for (std::size_t i = 1; i < s.size(); ++i) {
            const float seg = (s[i] - s[i - 1]).length();
            EXPECT_GE(seg, 0.001f) << where;
            EXPECT_LE(seg, 0.15f) << where;
          }
        }
        ASSERT_TRUE(g.coverage.has_value()) << where;
        const FiberMeshBuffers& cov = *g.coverage;
        ASSERT_GE(cov.positions.size(), SHELL_VERTICES) << where;
        ASSERT_GE(cov.indices.size(), SHELL_INDICES) << where;
        // The shell comes first in the coverage buffers and refers to its own vertices only. The
        // first index after it must already point past them, so the shell can be told apart by its
        // counts alone.
        for (std::size_t i = 0; i < SHELL_INDICES; ++i) ASSERT_LT(cov.indices[i], SHELL_VERTICES) << where;
        if (SHELL_INDICES < cov.indices.size()) {
          EXPECT_GE(cov.indices[SHELL_INDICES], SHELL_VERTICES) << where;
        }
        EXPECT_EQ(cov.normals.size(), cov.positions.size()) << where;
        EXPECT_EQ(cov.colours.size(), cov.positions.size()) << where;
        EXPECT_EQ(cov.uvs.size(), cov.positions.size()) << where;
        if (spec.style_family == 13 || spec.style_family == 14) {
          // Each strand adds a root patch of a centre and seven rim vertices
          // before any wisp.
          EXPECT_GE(cov.positions.size(), SHELL_VERTICES + 8 * g.strands.size()) << where;
        }
        for (std::uint32_t level = 1; level <= 4; ++level) {
          const FiberMeshBuffers full = build_fiber_mesh(g, nullptr, 0, level, false);
          // into_mesh consumes its buffers, so a copy is converted and the original stays
          // available for the comparisons below.
          fw::Mesh mesh = FiberMeshBuffers(full).into_mesh();
          update_fiber_mesh(g, mesh, nullptr, 0, level);
          const auto* pos = mesh.attribute(fw::mesh_attributes::POSITION);
          ASSERT_NE(pos, nullptr);
          EXPECT_EQ(pos->len(), full.positions.size()) << where << " level " << level;
          // Without guides the update reproduces the rest mesh exactly.
          const FiberMeshBuffers again_pos = build_fiber_mesh(g, nullptr, 0, level, true);
          EXPECT_TRUE(same_bits(again_pos.positions, full.positions)) << where << " level " << level;
          // An index past the vertex list would make the renderer read outside the buffer, so each
          // one is checked at each level.
          for (std::uint32_t idx : full.indices) ASSERT_LT(idx, full.positions.size()) << where;
        }
      }
    }
  }
}

TEST(GroomCatalogue, length_factor_moves_tips_not_roots) {
  const ScalpFit& chart = builtin_fits().female;
  const HaircutStyle spec = *wardrobe_hair::haircut_style("long-layers");
  const Groom a = build_groom(chart, spec, 0.65f);
  const Groom b = build_groom(chart, spec, 1.45f);
  // Has to stop the test on failure, as the loop below uses one index for both grooms.
  ASSERT_EQ(a.strands.size(), b.strands.size());
  float longer = 0.0f;
  for (std::size_t i = 0; i < a.strands.size(); ++i) {
    // Exact equality: the length factor must not disturb the root at all.
    EXPECT_EQ(a.strands[i][0], b.strands[i][0]);
    // Sums the gain in straight root-to-tip distance. Only the total has to grow, so a single
    // strand that bends back on itself may come out shorter.
    longer += (b.strands[i].back() - b.strands[i][0]).length() - (a.strands[i].back() - a.strands[i][0]).length();
  }
  EXPECT_GT(longer, 0.0f);
}

TEST(GroomCatalogue, strand_kinds_and_widths) {
  const ScalpFit& chart = builtin_fits().female;
  struct Case {
    const char* id;
    bool tubes;
    int plies;
  };
  // One style for each tube kind with 1, 2 or 3 plies, and one flat style, whose ply count is not
  // checked.
  for (const Case& c : {Case{"short-locs", true, 1}, Case{"box-braids", true, 3}, Case{"senegalese", true, 2},
                        Case{"fulani", true, 3}, Case{"long-layers", false, 0}}) {
    const Groom g = build_groom(chart, *wardrobe_hair::haircut_style(c.id), 1.0f);
    for (const StrandParams& p : g.params) {
      EXPECT_EQ(p.tube, c.tubes) << c.id;
      if (c.tubes) {
        EXPECT_EQ(p.plies, c.plies) << c.id;
      }
    }
  }
  // A braided ponytail's five extra strands are 3-ply tubes; the rest flat.
  const Groom pony = build_groom(chart, *wardrobe_hair::haircut_style("braided-pony"), 1.0f);
  for (std::size_t i = 0; i < pony.params.size(); ++i) {
    // The same 0.8 threshold by which push_strand turns strands of this style into tubes, so the
    // motion weight alone tells the two groups apart.
    const bool extra = pony.params[i].motion_weight > 0.8f;
    EXPECT_EQ(pony.params[i].tube, extra) << i;
    if (extra) {
      EXPECT_EQ(pony.params[i].plies, 3);
    }
  }
  // A puff: 68 extra + 186 main strands, the first 240 kept.
  const Groom puff = build_groom(chart, *wardrobe_hair::haircut_style("afro-puff"), 1.0f);
  EXPECT_LE(puff.strands.size(), MAX_STRANDS);
  // Flat-top strands end no higher than 0.145 L above the pivot, unless
  // the root itself sits that high (then they keep a 6 mm minimum).
  for (float length : {0.65f, 1.0f, 1.45f}) {
    // At length 0.65 the ceiling is 0.145 * 0.65, about 0.094. A root at 0.12 lies above that, so
    // its strand may reach 0.126 instead. Both bounds get 2.6 mm of slack.
    const Groom flat = build_groom(builtin_fits().male, *wardrobe_hair::haircut_style("flat-top"), length);
    for (const auto& s : flat.strands)
      EXPECT_LE(s.back().y, std::max(0.145f * length, s.front().y + 0.006f) + 0.0026f) << length;
  }
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::groom
