/*
 * Covers the path from hair vertices and guides to drawable card meshes. Vertices are selected as
 * pointers, the per-vertex lists are read through that selection, and the resulting CardMesh is
 * converted to a framework mesh. For a whole group, build_group_cards selects cards by stride and
 * moves their indices to the new vertex positions. The guide functions supply the displacement and
 * strand direction used when cards deform, with lengths in metres. Inconsistent card data must end
 * in a fatal error with a specific message, so no partly built mesh reaches a caller.
 */
#include "kelvo/digitaltwin/hair/card_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fw/testing/fatal.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

void expect_near(fw::Vec3 a, fw::Vec3 b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

const GuidePoints REST{{0.0f, 0.0f, 0.0f}, {0.0f, -0.05f, 0.0f}, {0.0f, -0.1f, 0.0f}};

GuidePoints shifted(const GuidePoints& g, fw::Vec3 by) {
  GuidePoints out;
  for (const fw::Vec3& p : g) out.push_back(p + by);
  return out;
}

// The candidates are tried in order: the direction, the fallback tangent, then a cross product
// with a fixed axis. Each is made perpendicular to the normal, and one that vanishes or is NaN
// gives way to the next.
TEST(CardGeometry, orthonormal_tangent_fallbacks) {
  struct Case {
    const char* what;
    fw::Vec3 n, d;
    fw::Vec4 f;
    fw::Vec4 expected;
  };
  // In the first row the normal becomes (0, 1, 0); removing that part from (1, 1, 0) leaves (1, 0,
  // 0), and w = -1 comes from the fallback. In the fourth row (0, 1, 0) x (1, 0, 0) gives (0, 0,
  // -1). A normal along X needs Y instead, since X x X would be zero.
  const Case cases[] = {
      {"direction made perpendicular", {0, 2, 0}, {1, 1, 0}, {0, 0, 1, -1}, {1, 0, 0, -1}},
      {"zero normal becomes +Y", {0, 0, 0}, {3, 5, 0}, {0, 0, 1, 1}, {1, 0, 0, 1}},
      {"direction along the normal: the fallback tangent", {0, 1, 0}, {0, 4, 0}, {0, 0, 2, 1}, {0, 0, 1, 1}},
      {"both along the normal: normal x X", {0, 1, 0}, {0, 1, 0}, {0, 3, 0, -1}, {0, 0, -1, -1}},
      {"normal near X: normal x Y", {1, 0, 0}, {1, 0, 0}, {2, 0, 0, 1}, {0, 0, 1, 1}},
      {"NaN direction falls back", {0, 1, 0}, {NAN, 0, 0}, {0, 0, 1, 1}, {0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    const fw::Vec4 t = orthonormal_tangent(c.n, c.d, c.f);
    EXPECT_NEAR(t.x, c.expected.x, 1e-6f) << c.what;
    EXPECT_NEAR(t.y, c.expected.y, 1e-6f) << c.what;
    EXPECT_NEAR(t.z, c.expected.z, 1e-6f) << c.what;
    // The handedness is carried over, not calculated, so it has to match exactly.
    EXPECT_EQ(t.w, c.expected.w) << c.what;
  }
}

TEST(CardGeometry, guide_displacement_segments_and_limit) {
  // Unmoved guide: no displacement.
  expect_near(guide_displacement(REST, REST, 0.3f), {});
  // The tip moved 4 mm: at s = 0.5 the second segment starts with u = 0, so
  // only the middle point (unmoved) counts; at s = 1 the tip alone.
  GuidePoints tip_moved = REST;
  tip_moved[2].x += 0.004f;
  expect_near(guide_displacement(REST, tip_moved, 0.5f), {});
  // s = 0.75 is halfway through the second segment, so u = 0.5 and the tip's 4 mm counts half.
  expect_near(guide_displacement(REST, tip_moved, 0.75f), {0.002f, 0, 0});
  expect_near(guide_displacement(REST, tip_moved, 1.0f), {0.004f, 0, 0});
  // s below 0, above 1 or NaN count as 0, 1 and 0.
  expect_near(guide_displacement(REST, tip_moved, -3.0f), {});
  expect_near(guide_displacement(REST, tip_moved, 7.0f), {0.004f, 0, 0});
  expect_near(guide_displacement(REST, tip_moved, NAN), {});
  // 20 mm on a guide of root-to-tip 0.1 m is cut to 12 mm; on 0.02 m to 6 mm.
  const fw::Vec3 moved{0.02f, 0, 0};
  expect_near(guide_displacement(REST, shifted(REST, moved), 0.4f), {0.012f, 0, 0});
  const GuidePoints short_rest{{0, 0, 0}, {0, -0.01f, 0}, {0, -0.02f, 0}};
  expect_near(guide_displacement(short_rest, shifted(short_rest, moved), 0.4f), {0.006f, 0, 0});
  // Fewer than three rest points is a programming error, not a silent read.
  const GuidePoints two{{0, 0, 0}, {0, -1, 0}};
  // The position pass leaves vertices of two-point guides at rest, but this lower-level function
  // stops the program. Code calling it directly has to check the point count beforehand.
  EXPECT_FATAL(guide_displacement(two, two, 0.2f), "hair guide displacement needs three guide points");
}

TEST(CardGeometry, deformed_tangent_follows_the_rest_guide_when_unmoved) {
  // The package tangent points along +X, but an unmoved straight guide
  // running down -Y gives the strand direction -Y.
  const fw::Vec4 t = deformed_tangent(REST, REST, 0.3f, fw::Quat::IDENTITY, {0, 0, 1}, {1, 0, 0, 1});
  EXPECT_NEAR(t.y, -1.0f, 1e-5f);
  EXPECT_EQ(t.w, 1.0f);
  // The strand direction is turned by the rotation: +90 deg about +Z takes -Y to +X.
  const fw::Quat q{0.0f, 0.0f, 0.70710677f, 0.70710677f};
  // The quaternion is applied here as given, whereas the position pass turns its offsets by the
  // conjugate. A caller has to pass the rotation in the direction it wants.
  const fw::Vec4 r = deformed_tangent(REST, REST, 0.3f, q, {0, 0, 1}, {0, 1, 0, -1});
  EXPECT_NEAR(r.x, 1.0f, 1e-5f);
  EXPECT_EQ(r.w, -1.0f);
}

TEST(CardGeometry, vertex_lists_and_missing_card_data) {
  HairVertex a{.position = {1, 2, 3}, .normal = {0, 1, 0}, .uv = {0.25f, 0.75f}, .tangent = fw::Vec4{1, 0, 0, 1},
               .guide = 3, .along = 0.5f};
  // A scalp vertex has no tangent, guide or along value; those optionals are filled only for card
  // vertices.
  HairVertex scalp{
      .position = {4, 5, 6}, .normal = {0, 0, 1}, .uv = {0, 0}, .tangent = {}, .guide = {}, .along = {}};
  const std::vector<HairVertex> vs{a, scalp};
  const auto refs = vertex_refs(vs);
  ASSERT_EQ(refs.size(), 2u);
  // The references point into vs itself, so the vector must outlive them and must not reallocate
  // while they are in use.
  EXPECT_EQ(refs[1], &vs[1]);
  EXPECT_EQ(vertex_positions(refs)[1], (fw::Vec3{4, 5, 6}));
  EXPECT_EQ(vertex_normals(refs)[0], (fw::Vec3{0, 1, 0}));
  const std::vector<const HairVertex*> card_only{refs[0]};
  EXPECT_EQ(card_bindings(card_only), (std::vector<GuideBinding>{{3, 0.5f}}));
  // One vertex without card data is enough to fail the whole list, even though the first one is
  // complete.
  EXPECT_FATAL(card_tangents(refs), "card tangent");
  EXPECT_FATAL(card_bindings(refs), "card binding");
  const std::vector<std::uint32_t> idx{0, 1, 1};
  // Passing false leaves the tangents unread, which is why a selection containing a scalp vertex
  // can still be built. The repeated index 1 is also kept as it is.
  const CardMesh shell = build_card_mesh(refs, idx, false);
  EXPECT_TRUE(shell.tangents.empty());
  EXPECT_EQ(shell.uvs[0], (fw::Vec2{0.25f, 0.75f}));
  EXPECT_EQ(shell.indices, idx);
}

TEST(CardGeometry, framework_mesh_of_shell_and_cards) {
  namespace attr = fw::mesh_attributes;
  HairVertex a{.position = {1, 2, 3}, .normal = {0, 1, 0}, .uv = {0.25f, 0.75f}, .tangent = fw::Vec4{1, 0, 0, -1},
               .guide = 3, .along = 0.5f};
  HairVertex b = a;
  b.position = {-1, 0, 5};
  HairVertex c = a;
  c.position = {0, 4, 4};
  const std::vector<HairVertex> vs{a, b, c};
  const auto refs = vertex_refs(vs);
  const std::vector<std::uint32_t> idx{0, 1, 2};
  struct Case {
    bool tangents;
    std::size_t vertex_size;
  };
  // Position, normal and uv take 12 + 12 + 8 = 32 bytes per vertex; a four-float tangent adds 16
  // and makes 48.
  for (const Case k : {Case{false, 32}, Case{true, 48}}) {
    const CardMesh plain = build_card_mesh(refs, idx, k.tangents);
    const fw::Mesh m = to_fw_mesh(plain);
    EXPECT_EQ(m.primitive_topology(), fw::PrimitiveTopology::TriangleList);
    EXPECT_EQ(m.asset_usage, fw::RenderAssetUsages::all());
    // Three vertices still get 32-bit indices: cards are rebased and rewritten
    // as one list and never narrowed.
    ASSERT_NE(m.indices(), nullptr);
    EXPECT_EQ(m.indices()->format(), fw::IndexFormat::Uint32);
    EXPECT_EQ(m.indices()->to_u32(), idx);
    EXPECT_EQ(m.contains_attribute(attr::TANGENT.id), k.tangents);
    EXPECT_EQ(m.get_vertex_size(), k.vertex_size);
    EXPECT_EQ(m.attribute(attr::POSITION)->bytes().size(), 3u * 12u);
    EXPECT_EQ(m.attribute(attr::NORMAL)->bytes().size(), 3u * 12u);
    EXPECT_EQ(m.attribute(attr::UV_0)->bytes().size(), 3u * 8u);
    EXPECT_EQ(*m.attribute(attr::UV_0)->as<fw::Vec2>(), plain.uvs);
    if (k.tangents) { EXPECT_EQ(*m.attribute(attr::TANGENT)->as<fw::Vec4>(), plain.tangents); }
    // The x values 1, -1 and 0 give centre 0 and half extent 1; y runs from 0 to 4 and z from 3 to
    // 5. These halves are exact in binary, so no tolerance is needed.
    const auto box = m.compute_aabb();
    ASSERT_TRUE(box.has_value());
    EXPECT_EQ(box->center.x, 0.0f);
    EXPECT_EQ(box->center.y, 2.0f);
    EXPECT_EQ(box->center.z, 4.0f);
    EXPECT_EQ(box->half_extents.x, 1.0f);
    EXPECT_EQ(box->half_extents.y, 2.0f);
    EXPECT_EQ(box->half_extents.z, 1.0f);
  }
}

HairGroupData two_card_group() {
  HairGroupData g;
  for (std::uint64_t guide : {7u, 7u, 7u, 9u, 9u, 9u}) {
    // x is set to the vertex's own index, so a position in a built mesh tells which source vertex
    // it came from.
    g.vertices.push_back(HairVertex{.position = {static_cast<float>(g.vertices.size()), 0, 0},
                                    .normal = {0, 0, 1},
                                    .uv = {0, 0},
                                    .tangent = fw::Vec4{0, 1, 0, 1},
                                    .guide = guide,
                                    .along = 0.5f});
  }
  // Indices count from the start of the group, not of the card, so the second card uses 3 to 5.
  // The group tests below break one of these relations at a time.
  g.indices = {0, 1, 2, 3, 4, 5};
  g.cards = {{7, 0, 3, 0, 3}, {9, 3, 3, 3, 3}};
  g.card_count = 2;
  return g;
}

TEST(CardGeometry, group_cards_rebase_kept_cards_and_refuse_broken_ones) {
  const HairGroupData g = two_card_group();
  const CardMesh all = build_group_cards(g, 1);
  EXPECT_EQ(all.positions.size(), 6u);
  EXPECT_EQ(all.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  HairGroupData three = g;
  // The copy keeps x = 3 although it is stored at 6, and with guide 11 it forms a card of one
  // vertex and one index.
  three.vertices.push_back(three.vertices[3]);
  three.vertices.back().guide = 11;
  three.indices.push_back(6);
  three.cards.push_back({11, 6, 1, 6, 1});
  // Stride 2 keeps cards 0 and 2: card 2's vertex lands at 3 in the selection.
  const CardMesh strided = build_group_cards(three, 2);
  // Card 1 is skipped, so three vertices come before card 2 and its index becomes 6 - 6 + 3 = 3.
  EXPECT_EQ(strided.indices, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(strided.bindings.back().guide, 11u);
  EXPECT_EQ(strided.positions.back().x, 3.0f);  // the copy of vertex 3 stored at 6

  HairGroupData bad = g;
  // Vertex 4 lies in the range of card 1, whose guide is 9.
  bad.vertices[4].guide = 7;
  EXPECT_FATAL(build_group_cards(bad, 1), "hair card 1 holds a vertex of another guide");
  bad = g;
  // Start 3 plus count 4 reaches 7, one past the six vertices.
  bad.cards[1].vertex_count = 4;
  EXPECT_FATAL(build_group_cards(bad, 1), "hair card 1 reaches outside its group's vertices");
  bad = g;
  // The start is the largest 64-bit value, so adding the count of 3 wraps round to 2 and would
  // look valid. The range check must hold without relying on that sum.
  bad.cards[1].index_start = ~std::uint64_t{0};
  EXPECT_FATAL(build_group_cards(bad, 1), "hair card 1 reaches outside its group's indices");
  bad = g;
  // Index 2 is valid for the group but not for card 1. If card 0 were dropped, rebasing would give
  // 2 - 3 and wrap to a huge index.
  bad.indices[3] = 2;  // a vertex of the first card
  EXPECT_FATAL(build_group_cards(bad, 1), "hair card 1 has an index outside its own vertices");
  EXPECT_FATAL(build_group_cards(g, 0), "hair card stride must be at least 1");
}

TEST(CardGeometry, builtin_groups_build_into_valid_meshes) {
  const HairPackage& p = builtin_hair_package();
  for (const auto& [name, g] : p.groups) {
    for (std::uint64_t stride : {1u, 2u, 4u}) {
      const CardMesh m = build_group_cards(g, stride);
      EXPECT_EQ(m.tangents.size(), m.positions.size());
      EXPECT_EQ(m.bindings.size(), m.positions.size());
      EXPECT_EQ(m.indices.size() % 3, 0u);
      // ASSERT ends the test at the first bad index, which avoids a flood of failures from one
      // wrong base.
      for (std::uint32_t i : m.indices) ASSERT_LT(i, m.positions.size()) << name;
    }
  }
}

TEST(CardGeometry, guide_point_transforms) {
  const std::vector<HairGuideData> guides{{.group = "side", .points = {{1, 0, 0}, {0, 2, 0}}, .source_component = 0}};
  const fw::Quat about_z{0.0f, 0.0f, 0.70710677f, 0.70710677f};
  // Scale comes first, then rotation, then translation: (1, 0, 0) becomes (2, 0, 0), then (0, 2,
  // 0), then (0, 2, 5). Rotating before scaling would leave y at 1.
  const auto fitted = fit_guide_points(guides, {2, 1, 1}, about_z, {0, 0, 5});
  ASSERT_EQ(fitted.size(), 1u);
  expect_near(fitted[0][0], {0, 2, 5}, 1e-6f);
  expect_near(fitted[0][1], {-2, 0, 5}, 1e-6f);
  fw::Mat4 m;
  m.w_axis = {1, 2, 3, 7};  // w row is ignored: no division
  m.x_axis = {2, 0, 0, 0};
  // The point (0, 2, 5) becomes (2 * 0 + 1, 2 + 2, 5 + 3) = (1, 4, 8). Dividing by the 7 would
  // shrink it.
  const auto moved = transform_guide_points(fitted, m);
  expect_near(moved[0][0], {1, 4, 8}, 1e-6f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
