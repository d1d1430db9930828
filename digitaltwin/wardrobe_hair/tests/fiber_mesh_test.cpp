/*
 * Checks the path from a groom to its drawn mesh: strands are bound to guides, build_fiber_mesh
 * turns them into ribbons or tubes for a detail level, and into_mesh or update_fiber_mesh hands
 * the buffers to a mesh. Most cases use a hand-made groom of straight strands, so that vertex
 * counts and displacements can be worked out on paper. Binding has to come before any build that
 * is meant to follow guides. Two cases use catalogue haircuts instead, to cover the conversion and
 * the in-place update on real data.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"
#include "kelvo/digitaltwin/hair/haircut_catalogue.hpp"
#include "kelvo/digitaltwin/hair/scalp_chart.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/fiber_mesh.hpp"
#include "kelvo/digitaltwin/wardrobe_hair/groom.hpp"

namespace kelvo::digitaltwin::hair::groom {
namespace {

using fw::Vec3;

// A hand-made groom: straight flat strands hanging from points well outside
// the scalp, so nothing pushes them back.
Groom straight_groom(std::size_t strands, std::size_t points, bool tube = false, std::uint8_t plies = 0) {
  Groom g;
  g.chart = &builtin_fits().male;
  for (std::size_t s = 0; s < strands; ++s) {
    std::vector<Vec3> pts;
    for (std::size_t i = 0; i < points; ++i)
      pts.emplace_back(0.3f + 0.01f * static_cast<float>(s), 0.2f - 0.02f * static_cast<float>(i), 0.3f);
    g.strands.push_back(std::move(pts));
    // A motion weight of 1 sets the displacement cap to 0.007 + 0.06 = 0.067, which the guide
    // tests below rely on. One entry is pushed per strand, as the two lists share their index.
    g.params.push_back({.width = 0.01f, .twist = 0.0f, .motion_weight = 1.0f, .shade = 1.0f, .tube = tube,
                        .plies = plies});
  }
  return g;
}

// A ribbon has two vertices per point and two triangles per gap, so 4 points give 8 vertices and
// 18 indices. The smallest case, 2 points, is a single quad.
TEST(FiberMeshBuffers, ribbon_of_n_points) {
  for (std::uint32_t n : {2u, 4u, 16u}) {
    std::vector<Vec3> pts;
    std::vector<StrandFrame> frames;
    for (std::uint32_t i = 0; i < n; ++i) {
      pts.emplace_back(0.0f, -0.01f * static_cast<float>(i), 0.0f);
      // Tangent down the strand, then the normal along z, then the third axis along x. With no
      // twist the ribbon spreads along the normal, which is why the width is looked for in z
      // below.
      frames.push_back({Vec3(0, -1, 0), Vec3(0, 0, 1), Vec3(1, 0, 0)});
    }
    FiberMeshBuffers full;
    full.push_ribbon(pts, frames, n, 0.01f, 0.5f, 0.0f);
    EXPECT_EQ(full.positions.size(), 2 * n);
    EXPECT_EQ(full.indices.size(), 6 * (n - 1));
    EXPECT_EQ(full.uvs.size(), 2 * n);
    // Root darker than tip: 0.79 c at the root, c from F = 0.44 on.
    EXPECT_FLOAT_EQ(full.colours.front().x, 0.79f * 0.5f);
    EXPECT_FLOAT_EQ(full.colours.back().x, 0.5f);
    // Root half width 0.72 W, across the normal (twist 0 = along N).
    EXPECT_NEAR((full.positions[1] - full.positions[0]).length(), 2 * 0.72f * 0.01f, 1e-7f);
    EXPECT_NEAR(full.positions[1].z, 0.0072f, 1e-7f);
    FiberMeshBuffers only;
    // The positions-only mode serves updates of an existing mesh, so it has to give exactly the
    // same vertices in the same order as the full build.
    only.positions_only = true;
    only.push_ribbon(pts, frames, n, 0.01f, 0.5f, 0.0f);
    EXPECT_EQ(only.positions.size(), 2 * n);
    EXPECT_TRUE(only.indices.empty());
    EXPECT_TRUE(only.uvs.empty());
    EXPECT_TRUE(only.colours.empty());
    EXPECT_EQ(only.positions, full.positions);
  }
}

TEST(FiberMeshBuffers, into_mesh_has_the_five_attributes) {
  const Groom g = build_groom(builtin_fits().female, *wardrobe_hair::haircut_style("lob"), 1.0f);
  FiberMeshBuffers b = build_fiber_mesh(g, nullptr, 0, 2, false);
  // Read before the move below, since into_mesh consumes the buffers.
  const std::size_t vertices = b.positions.size(), indices = b.indices.size();
  const fw::Mesh mesh = std::move(b).into_mesh();
  EXPECT_EQ(mesh.primitive_topology(), fw::PrimitiveTopology::TriangleList);
  const auto attrs = mesh.attributes();
  ASSERT_EQ(attrs.size(), 5u);
  for (const auto& [attr, values] : attrs) EXPECT_EQ(values->len(), vertices) << attr.name;
  EXPECT_TRUE(mesh.contains_attribute(fw::mesh_attributes::UV_0.id));
  EXPECT_TRUE(mesh.contains_attribute(fw::mesh_attributes::COLOR.id));
  ASSERT_NE(mesh.indices(), nullptr);
  EXPECT_EQ(mesh.indices()->len(), indices);
  EXPECT_EQ(mesh.indices()->format(), fw::IndexFormat::Uint32);
}

TEST(GuideBinding, fewer_strands_than_guides_bind_to_themselves) {
  Groom g = straight_groom(3, 4);
  // More guides are asked for than there are strands. Each strand is then its own guide with the
  // whole weight, and the second guide counts for nothing.
  g.bind_guides(8);
  ASSERT_EQ(g.bindings.size(), 3u);
  for (std::size_t s = 0; s < 3; ++s) {
    EXPECT_EQ(g.bindings[s].guide_a, s);
    EXPECT_EQ(g.bindings[s].weight_a, 1.0f);
    EXPECT_EQ(g.bindings[s].weight_b, 0.0f);
  }
  // Two guides: strand 2 binds to its nearer guide 1 first, then guide 0.
  g.bind_guides(2);
  EXPECT_EQ(g.bound_guides, 2u);
  // Strand 2 hangs 1 cm from guide 1 and 2 cm from guide 0, so both are used and the nearer one
  // weighs more. The weights sum to 1, which keeps a uniform push of all guides at its full size.
  EXPECT_EQ(g.bindings[2].guide_a, 1u);
  EXPECT_EQ(g.bindings[2].guide_b, 0u);
  EXPECT_GT(g.bindings[2].weight_a, g.bindings[2].weight_b);
  EXPECT_NEAR(g.bindings[2].weight_a + g.bindings[2].weight_b, 1.0f, 1e-6f);
  // Binding to no guides clears the earlier bindings instead of leaving them in place.
  g.bind_guides(0);
  EXPECT_TRUE(g.bindings.empty());
}

TEST(FiberMesh, guides_move_tips_not_roots_with_the_smoothstep_ramp) {
  // 101-point strands so t = i / 100 lands on 0.18 and 0.61 exactly.
  Groom g = straight_groom(1, 101);
  // The only strand is its own guide, so the push reaches it undiluted and the ramp along the
  // strand can be measured directly.
  g.bind_guides(1);
  GuidePoints guides = g.strands;
  const Vec3 push(0.005f, 0.0f, 0.0f);  // below the cap 0.067
  for (Vec3& p : guides[0]) p = p + push;
  const FiberMeshBuffers rest = build_fiber_mesh(g, nullptr, 0, 2, true);
  const FiberMeshBuffers moved = build_fiber_mesh(g, &guides, 1, 2, true);
  ASSERT_EQ(rest.positions.size(), moved.positions.size());
  // Level 2 draws one ribbon over the strand's own points, so the first vertex of point p is at
  // 2p. Level 1 would insert points and break this mapping.
  auto shift = [&](std::size_t point) { return moved.positions[2 * point].x - rest.positions[2 * point].x; };
  EXPECT_EQ(shift(0), 0.0f);
  EXPECT_EQ(shift(1), 0.0f);
  EXPECT_NEAR(shift(18), 0.0f, 1e-7f);
  // Between the two ends of the ramp the push is partial. At t = 0.30 a smoothstep from 0.18 to
  // 0.61 gives about 0.19, or roughly 1 mm of the 5 mm.
  EXPECT_GT(shift(30), 0.0f);
  EXPECT_LT(shift(30), 0.005f);
  EXPECT_NEAR(shift(61), 0.005f, 1e-6f);
  EXPECT_NEAR(shift(100), 0.005f, 1e-6f);
  // Guides at their rest positions change nothing.
  const GuidePoints at_rest = g.strands;
  EXPECT_EQ(build_fiber_mesh(g, &at_rest, 1, 2, true).positions, rest.positions);
  // A large displacement is capped at 0.007 + 0.06 w.
  for (Vec3& p : guides[0]) p = p + Vec3(1.0f, 0.0f, 0.0f);
  const FiberMeshBuffers capped = build_fiber_mesh(g, &guides, 1, 2, true);
  // Vertex 200 is the first one of point 100, the tip. Its guide is now about 1 m away, yet the
  // tip moves by the cap only.
  EXPECT_NEAR(capped.positions[200].x - rest.positions[200].x, 0.067f, 1e-6f);
}

TEST(FiberMesh, short_or_missing_guides_count_as_unmoved) {
  Groom g = straight_groom(4, 8);
  g.bind_guides(3);
  const FiberMeshBuffers rest = build_fiber_mesh(g, nullptr, 0, 1, true);
  // Physics delivered only one guide, and that one with three points.
  GuidePoints guides{std::vector<Vec3>(g.strands[0].begin(), g.strands[0].begin() + 3)};
  // Point 2 of 8 lies at t = 2/7, about 0.29, which is past the start of the ramp at 0.18, so this
  // 2 mm push has a visible effect.
  guides[0][2] = guides[0][2] + Vec3(0.002f, 0.0f, 0.0f);
  const FiberMeshBuffers moved = build_fiber_mesh(g, &guides, 3, 1, true);
  ASSERT_EQ(moved.positions.size(), rest.positions.size());
  // Level 1: two ribbons over 2 * 8 - 1 points per strand.
  const std::size_t per_strand = 2 * 2 * 15;
  // 60 vertices per strand and 240 in all; strand s therefore starts at vertex 60 s.
  ASSERT_EQ(rest.positions.size(), 4 * per_strand);
  // Strands 1 and 2 have no guide list: unchanged.
  for (std::size_t v = per_strand; v < 3 * per_strand; ++v) EXPECT_EQ(moved.positions[v], rest.positions[v]) << v;
  // Strand 0 moves where its guide has points (point 2 = dense point 4),
  // its root point stays (the ribbon around it may turn with the frame).
  const Vec3 root = (moved.positions[0] + moved.positions[1]) * 0.5f;
  // The middle of the first vertex pair is the centre line, which does not change when the ribbon
  // turns around it.
  EXPECT_NEAR((root - g.strands[0][0]).length(), 0.0f, 1e-6f);
  // Vertex 8 opens the pair of dense point 4 in the first ribbon.
  EXPECT_GT(moved.positions[8].x, rest.positions[8].x);
  // An empty guide list and a bound groom with more guides than the list.
  const GuidePoints none;
  EXPECT_EQ(build_fiber_mesh(g, &none, 3, 1, true).positions.size(), build_fiber_mesh(g, nullptr, 0, 1, true).positions.size());
}

TEST(FiberMesh, tube_vertex_count_is_plies_rings_sides) {
  for (std::uint8_t plies : {1, 2, 3}) {
    for (std::size_t n : {4u, 9u}) {
      const Groom g = straight_groom(1, n, true, plies);
      for (std::uint32_t level = 1; level <= 4; ++level) {
        const std::size_t sides = level == 1 ? 6 : 4;
        // Rings never drop below 4. With 4 points, level 1 has 6 rings of 6 sides and 49 vertices
        // per ply, while the other levels have 4 rings of 4 sides and 25.
        const std::size_t rings = level == 1 ? std::max<std::size_t>((n - 1) * 2, 4) : std::max<std::size_t>(n - 1, 4);
        const FiberMeshBuffers b = build_fiber_mesh(g, nullptr, 0, level, false);
        EXPECT_EQ(b.positions.size(), plies * (rings + 1) * (sides + 1)) << int(plies) << " " << n << " " << level;
        EXPECT_EQ(b.indices.size(), plies * rings * sides * 6u);
      }
    }
  }
}

TEST(FiberMesh, levels_stride_and_subdivide_flat_strands) {
  Groom g = straight_groom(6, 10);
  // Short hair: stride = level; level 1 doubles ribbons over 2n - 1 points.
  EXPECT_EQ(build_fiber_mesh(g, nullptr, 0, 1, false).positions.size(), 6u * 2 * 2 * 19);
  // Stride 2 keeps strands 0, 2 and 4; stride 3 keeps 0 and 3; stride 4 keeps 0 and 4. That is why
  // levels 3 and 4 give equal counts here.
  EXPECT_EQ(build_fiber_mesh(g, nullptr, 0, 2, false).positions.size(), 3u * 2 * 10);
  EXPECT_EQ(build_fiber_mesh(g, nullptr, 0, 3, false).positions.size(), 2u * 2 * 10);
  EXPECT_EQ(build_fiber_mesh(g, nullptr, 0, 4, false).positions.size(), 2u * 2 * 10);
  // Long hair: stride 2 at levels 3 and 4, reduced to 6 and 4 points.
  g.long_hair = true;
  EXPECT_EQ(build_fiber_mesh(g, nullptr, 0, 3, false).positions.size(), 3u * 2 * 6);
  EXPECT_EQ(build_fiber_mesh(g, nullptr, 0, 4, false).positions.size(), 3u * 2 * 4);
  // Tubes are drawn at every level regardless of the stride.
  g.params[1].tube = true;
  g.params[1].plies = 1;
  const FiberMeshBuffers l4 = build_fiber_mesh(g, nullptr, 0, 4, false);
  // Strand 1 is off the stride of 2, so the three flat ribbons keep their 24 vertices. The tube
  // adds 10 rings of 5 vertices, 74 in all.
  EXPECT_EQ(l4.positions.size(), 3u * 2 * 4 + (9 + 1) * (4 + 1));
}

TEST(FiberMesh, detail_level_outside_one_to_four_stops) {
  const Groom g = straight_groom(2, 4);
  EXPECT_FATAL(build_fiber_mesh(g, nullptr, 0, 0, false), "hair fibre detail level must be 1 to 4, got 0");
  EXPECT_FATAL(build_fiber_mesh(g, nullptr, 0, 5, true), "hair fibre detail level must be 1 to 4, got 5");
  // Built at a valid level first, so that the stop below can only come from the level passed to
  // the update.
  fw::Mesh mesh = build_fiber_mesh(g, nullptr, 0, 1, false).into_mesh();
  EXPECT_FATAL(update_fiber_mesh(g, mesh, nullptr, 0, 0), "hair fibre detail level must be 1 to 4, got 0");
}

TEST(FiberMesh, update_rewrites_positions_and_keeps_the_rest) {
  Groom g = build_groom(builtin_fits().female, *wardrobe_hair::haircut_style("long-sleek"), 1.0f);
  g.bind_guides(32);
  GuidePoints guides(g.strands.begin(), g.strands.begin() + 32);
  for (auto& s : guides)
    for (Vec3& p : s) p = p + Vec3(0.0f, 0.0f, 0.01f);
  fw::Mesh mesh = build_fiber_mesh(g, nullptr, 0, 1, false).into_mesh();
  // A second, untouched build to compare with, because the update writes into the first mesh.
  const fw::Mesh before = build_fiber_mesh(g, nullptr, 0, 1, false).into_mesh();
  // The level must be the one the mesh was built with: the indices and texture coordinates stay,
  // so the new positions have to match them in number and order.
  update_fiber_mesh(g, mesh, &guides, 32, 1);
  const FiberMeshBuffers expect = build_fiber_mesh(g, &guides, 32, 1, true);
  ASSERT_EQ(mesh.attribute(fw::mesh_attributes::POSITION)->len(), expect.positions.size());
  EXPECT_EQ(*mesh.attribute(fw::mesh_attributes::POSITION), fw::VertexAttributeValues::float32x3(expect.positions));
  EXPECT_NE(*mesh.attribute(fw::mesh_attributes::POSITION), *before.attribute(fw::mesh_attributes::POSITION));
  EXPECT_EQ(*mesh.attribute(fw::mesh_attributes::UV_0), *before.attribute(fw::mesh_attributes::UV_0));
  EXPECT_EQ(*mesh.indices(), *before.indices());
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::groom
