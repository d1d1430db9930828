// The geometry record: vertex protocol, grid rule, ellipsoid, patches, cord
// tubes, stitch dashes, ribbons, the mesh record and the invariant checker.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "kelvo/digitaltwin/garments/garment_mesh_builder.hpp"
#include "kelvo/digitaltwin/garments/mesh_invariants.hpp"
#include "kelvo/digitaltwin/garments/triangle_reader.hpp"
#include "fw/testing/fatal.hpp"

namespace kelvo::garments {
namespace {

// Both checks use EXPECT, so one run reports a builder fault and a mesh fault together. The mesh
// is taken from a const builder, which leaves the caller's builder as it was for further
// assertions.
void expect_valid(const GarmentMeshBuilder& b) {
  const auto r = check_garment_builder(b);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  const auto m = check_garment_mesh(b.into_mesh_data(false));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().display());
}

// The result points to the side from which the three corners run counter-clockwise, and its length
// is twice the triangle's area. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1). The ellipsoid test
// uses both properties: length for dropped triangles, direction for winding.
fw::Vec3 cross_of(const GarmentMeshBuilder& b, std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) {
  return (b.positions[i1] - b.positions[i0]).cross(b.positions[i2] - b.positions[i0]);
}

TEST(GarmentMeshBuilder, new_builder_is_empty) {
  const GarmentMeshBuilder b;
  EXPECT_TRUE(b.positions.empty() && b.indices.empty() && b.parts.empty() && b.welds.empty() && b.seams.empty());
  EXPECT_FALSE(b.open_front);
  EXPECT_FALSE(b.long_open_front);
}

// A builder reuses the storage of one destroyed before it on the same
// thread, never its contents; builders alive at once share nothing.
TEST(GarmentMeshBuilder, later_builders_reuse_storage_but_start_empty) {
  // With 40 segments the ellipsoid has 6 rings of 41 columns, so 246 vertices and one part. The
  // weld and the seam are pushed by hand to give those two lists contents that could leak into a
  // later builder.
  const auto fill = [](GarmentMeshBuilder& b) {
    b.add_ellipsoid({0.0f, 1.0f, 0.0f}, {0.01f, 0.01f, 0.01f}, {1.0f, 1.0f, 1.0f}, 40, 0.5f);
    b.welds.push_back({1, 0});
    b.seams.push_back({0, 40});
  };
  {
    // The inner scope matters: first must be destroyed before second is constructed, or there is
    // no released storage to take over.
    GarmentMeshBuilder first;
    fill(first);
  }
  GarmentMeshBuilder second;
  EXPECT_TRUE(second.sway.empty() && second.sway_aux.empty() && second.indices.empty() && second.parts.empty() &&
              second.welds.empty() && second.seams.empty());
  // 246 is the vertex count of the ellipsoid in the destroyed builder. An empty list with at least
  // that capacity shows that the memory came back without its contents.
  EXPECT_GE(second.sway.capacity(), 246u);
  EXPECT_GE(second.indices.capacity(), 1u);

  // third is constructed while second is alive and still empty. Filling second afterwards must not
  // show up in third, which would happen if both had been handed the same storage.
  GarmentMeshBuilder third;
  fill(second);
  EXPECT_TRUE(third.sway.empty() && third.indices.empty() && third.parts.empty());
  fill(third);
  // The copy of second is compared with third, which was filled by the same calls, so the values
  // must agree whatever storage each builder runs on.
  GarmentMeshBuilder copy = second;
  EXPECT_EQ(copy.sway, third.sway);
  EXPECT_EQ(copy.indices, third.indices);
  EXPECT_EQ(copy.parts, third.parts);
  // A count of one also rules out leftovers: had the weld of first survived in the reused list,
  // there would be two.
  EXPECT_EQ(second.welds.size(), 1u);
  EXPECT_EQ(second.seams.size(), 1u);
}

TEST(GarmentMeshBuilder, ellipsoid_counts_normals_and_dropped_triangles) {
  struct Case {
    std::uint32_t segments;
    fw::Vec3 radii;
  };
  // The last case is small enough to lose its triangles. At radius 1e-4 with 40 segments the
  // widest facets are about 1.5e-5 by 6.2e-5, a doubled area near 9.2e-10, whose square of about
  // 8.5e-19 lies below the 1e-18 limit. The vertices, normals and tangents must still be complete.
  const Case cases[] = {{4, {0.01f, 0.01f, 0.01f}}, {12, {0.2f, 0.1f, 0.05f}}, {40, {1e-4f, 1e-4f, 1e-4f}}};
  for (const Case& c : cases) {
    GarmentMeshBuilder b;
    const GarmentPart part = b.add_ellipsoid({0.1f, 1.2f, 0.05f}, c.radii, {0.2f, 0.3f, 0.4f}, c.segments, 0.25f);
    // Five bands need six rings, and each ring has one column more than it has segments because
    // the seam column is stored twice. Four segments give 6 * 5 = 30 vertices.
    const std::uint32_t verts = 6 * (c.segments + 1);
    EXPECT_EQ(b.vertex_count(), verts);
    EXPECT_EQ(b.normals.size(), verts);
    EXPECT_EQ(b.tangents.size(), verts);
    // The part reads as first vertex, columns, bands, closed. It counts columns as segments,
    // without the repeated seam vertex.
    EXPECT_EQ(part, (GarmentPart{0, c.segments, 5, true}));
    ASSERT_EQ(b.parts.size(), 1u);
    // Every candidate is kept exactly when its doubled area squared exceeds 1e-18.
    std::size_t expected = 0;
    for (std::uint32_t band = 0; band < 5; ++band)
      for (std::uint32_t col = 0; col < c.segments; ++col) {
        // The corners run a, its right neighbour, then the two above from right to left, with a
        // row stride of segments + 1. For 4 segments, band 1, column 2: a = 7, a1 = 8, a2 = 13, a3
        // = 12. The split along a-a2 must match the builder's, since the other diagonal gives
        // different areas.
        const std::uint32_t a = band * (c.segments + 1) + col, a1 = a + 1, a2 = a + c.segments + 2, a3 = a2 - 1;
        expected += cross_of(b, a, a1, a2).length_squared() > 1e-18f;
        expected += cross_of(b, a, a2, a3).length_squared() > 1e-18f;
      }
    EXPECT_EQ(b.indices.size(), expected * 3);
    EXPECT_LE(b.indices.size(), std::size_t{5} * c.segments * 2 * 3);
    for (std::size_t i = 0; i < b.sway.size(); ++i) {
      EXPECT_EQ(b.sway[i], 0.25f);
      EXPECT_EQ(b.sway_aux[i], 0.0f);
      EXPECT_EQ(b.colors[i], (fw::Vec4{0.2f, 0.3f, 0.4f, 1.0f}));
    }
    // Ring 0 is the lowest; normals point outward from the centre.
    EXPECT_LT(b.positions.front().y, b.positions.back().y);
    for (std::size_t i = 0; i < b.positions.size(); ++i) {
      if (b.normals[i] == fw::Vec3{0, 1, 0}) continue;  // fallback on a degenerate neighbourhood
      EXPECT_GT(b.normals[i].dot(b.positions[i] - fw::Vec3{0.1f, 1.2f, 0.05f}), 0.0f) << i;
    }
    // This is the last column of ring 0. The expected u of 4 is the same for 4, 12 and 40
    // segments, so the texture repeat does not depend on the tessellation.
    EXPECT_EQ(b.uvs[c.segments], (fw::Vec2{4.0f, 3.5f}));
    expect_valid(b);
  }
  // Vertex positions follow the latitude / longitude formula exactly, and
  // every kept triangle winds counter-clockwise seen from outside.
  {
    GarmentMeshBuilder b;
    const fw::Vec3 centre{0.1f, 1.2f, 0.05f}, radii{0.03f, 0.02f, 0.01f};
    b.add_ellipsoid(centre, radii, {1, 1, 1}, 8, 0.0f);
    // Ring 2 of 5 gives 0.4 * 3.1375928 - 1.5687964, about -0.3138 radians. The range stops just
    // short of a quarter turn at either end, so the end rings are tiny circles of about 0.002
    // times the radius and not single points.
    const float lat = (2.0f / 5.0f) * 3.1375928f - 1.5687964f;
    const float lon = (3.0f / 8.0f) * 6.2831855f;
    const fw::Vec3 expected{std::sin(lon) * std::cos(lat) * radii.x + centre.x, std::sin(lat) * radii.y + centre.y,
                            std::cos(lon) * std::cos(lat) * radii.z + centre.z};
    // Rings of 8 segments hold 9 vertices, so ring 2, column 3 is vertex 21. The comparison is
    // exact, so rearranging the arithmetic above, even into an algebraically equal form, can
    // change the last bit and fail the test.
    EXPECT_EQ(b.positions[2 * 9 + 3], expected);
    for (std::size_t t = 0; t < b.indices.size(); t += 3) {
      // The face normal is tested against the direction from the centre to the triangle's
      // centroid. A positive dot product means that the face looks outward; swapping two indices
      // would turn the sign.
      const fw::Vec3 n = cross_of(b, b.indices[t], b.indices[t + 1], b.indices[t + 2]);
      const fw::Vec3 mid = (b.positions[b.indices[t]] + b.positions[b.indices[t + 1]] + b.positions[b.indices[t + 2]]) / 3.0f;
      EXPECT_GT(n.dot(mid - centre), 0.0f) << t;
    }
  }
  // The 4-segment ellipsoid of a button: 30 vertices, at most 40 triangles.
  GarmentMeshBuilder b;
  b.add_ellipsoid({}, {0.01f, 0.01f, 0.01f}, {1, 1, 1}, 4, 0.0f);
  EXPECT_EQ(b.vertex_count(), 30u);
  EXPECT_LE(b.indices.size() / 3, 40u);
}

// A builder holding n vertices and one triangle that uses the last one.
GarmentMeshBuilder builder_with_vertices(std::uint32_t n) {
  GarmentMeshBuilder b;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Coordinates repeat with the remainders of 7 and 3, which keeps the bounding box small and
    // predictable for any vertex count.
    b.push_vertex({static_cast<float>(i % 7), static_cast<float>(i % 3), 0.0f}, {1, 1, 1}, 0.0f, 0.0f, {});
    // The normal and tangent are added by hand because all per-vertex lists must have the same
    // length; the checker reports a mismatch as AttributeLength.
    b.normals.push_back({0, 1, 0});
    b.tangents.push_back({1, 0, 0, -1});
  }
  // The last vertex is referenced on purpose, so the highest index in use is n - 1 and decides
  // whether 16 bits suffice. n must be at least 1, as n - 1 wraps around for zero.
  b.indices = {0, 1, n - 1};
  return b;
}

TEST(GarmentMeshBuilder, index_width_follows_vertex_count) {
  struct Case {
    std::uint32_t vertices;
    bool narrow;
  };
  // The switch goes by vertex count, not by what would just fit. 65535 vertices have top index
  // 65534 and stay narrow; 65536 vertices have top index 65535, which 16 bits could hold, yet the
  // list is already wide.
  for (const Case c : {Case{3, true}, Case{65535, true}, Case{65536, false}, Case{70000, false}}) {
    const GarmentMeshData m = builder_with_vertices(c.vertices).into_mesh_data(false);
    EXPECT_EQ(m.uses_u16_indices(), c.narrow) << c.vertices;
    EXPECT_EQ(m.index_at(2), c.vertices - 1);
    EXPECT_TRUE(check_garment_mesh(m).has_value());
  }
}

TEST(GarmentMeshBuilder, engine_mesh_index_width_and_bounds) {
  namespace attr = fw::mesh_attributes;
  struct Case {
    std::uint32_t vertices;
    fw::IndexFormat format;
    std::size_t index_bytes;
  };
  // Three indices take 3 * 2 = 6 bytes in the narrow format and 3 * 4 = 12 in the wide one. The
  // pair 65535 and 65536 sits on either side of the switch.
  for (const Case c : {Case{3, fw::IndexFormat::Uint16, 6}, Case{65535, fw::IndexFormat::Uint16, 6},
                       Case{65536, fw::IndexFormat::Uint32, 12}}) {
    const fw::Mesh m = builder_with_vertices(c.vertices).into_mesh(false);
    EXPECT_EQ(m.primitive_topology(), fw::PrimitiveTopology::TriangleList);
    ASSERT_NE(m.indices(), nullptr);
    EXPECT_EQ(m.indices()->format(), c.format) << c.vertices;
    EXPECT_EQ(m.indices()->bytes().size(), c.index_bytes) << c.vertices;
    // The top index must survive the narrowing: 65534 in 16 bits, 65535 in 32.
    EXPECT_EQ((*m.indices())[2], c.vertices - 1);
    EXPECT_EQ(m.count_vertices(), c.vertices);
    // Positions are (i % 7, i % 3, 0): the box spans 0..6 by 0..2 once
    // there are at least 7 vertices, 0..2 by 0..2 for three.
    const auto box = m.compute_aabb();
    ASSERT_TRUE(box.has_value());
    const float max_x = c.vertices >= 7 ? 6.0f : 2.0f;
    // Centre and half extent share one value because the box starts at zero: a span of 0 to 6
    // gives 3 for both, a span of 0 to 2 gives 1.
    EXPECT_EQ(box->center.x, max_x * 0.5f);
    EXPECT_EQ(box->half_extents.x, max_x * 0.5f);
    EXPECT_EQ(box->center.y, 1.0f);
    EXPECT_EQ(box->half_extents.y, 1.0f);
    EXPECT_EQ(box->center.z, 0.0f);
    EXPECT_EQ(box->half_extents.z, 0.0f);
    // No detail coordinates were set, so the second uv attribute must be absent altogether, not
    // present and filled with padding.
    EXPECT_FALSE(m.contains_attribute(attr::UV_1.id));
  }
}

TEST(GarmentMeshBuilder, engine_mesh_attributes_usage_and_sizes) {
  namespace attr = fw::mesh_attributes;
  GarmentMeshBuilder b = builder_with_vertices(10);
  EXPECT_EQ(b.into_mesh(false).asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  EXPECT_EQ(b.into_mesh(true).asset_usage, fw::RenderAssetUsages::all());
  // Two entries for ten vertices: the attribute must still come out ten long, with the remaining
  // eight padded.
  b.detail_uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}};
  const fw::Mesh m = b.into_mesh(true);
  struct Expect {
    fw::MeshVertexAttribute attribute;
    std::size_t bytes_per_vertex;
  };
  // In attribute-id order: position, normal, uv 0, uv 1, tangent, colour.
  const Expect expected[] = {{attr::POSITION, 12}, {attr::NORMAL, 12}, {attr::UV_0, 8},
                             {attr::UV_1, 8},      {attr::TANGENT, 16}, {attr::COLOR, 16}};
  const auto attrs = m.attributes();
  // The loop below indexes both lists by the same counter, so a length mismatch has to end the
  // test here.
  ASSERT_EQ(attrs.size(), std::size(expected));
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    EXPECT_EQ(attrs[i].first, expected[i].attribute) << i;
    EXPECT_EQ(attrs[i].second->len(), 10u) << attrs[i].first.name;
    EXPECT_EQ(attrs[i].second->bytes().size(), 10u * expected[i].bytes_per_vertex) << attrs[i].first.name;
  }
  // The sum of the six sizes in the table: 12 + 12 + 8 + 8 + 16 + 16 = 72 bytes.
  EXPECT_EQ(m.get_vertex_size(), 72u);
  // The engine mesh holds exactly the record's lists, padding included.
  const GarmentMeshData data = b.into_mesh_data(true);
  EXPECT_EQ(*m.attribute(attr::POSITION)->as<fw::Vec3>(), data.positions);
  EXPECT_EQ(*m.attribute(attr::TANGENT)->as<fw::Vec4>(), data.tangents);
  EXPECT_EQ(*m.attribute(attr::COLOR)->as<fw::Vec4>(), data.colors);
  EXPECT_EQ(*m.attribute(attr::UV_1)->as<fw::Vec2>(), *data.uvs_1);
  EXPECT_EQ((*m.attribute(attr::UV_1)->as<fw::Vec2>())[9], (fw::Vec2{0.5f, 0.99f}));
}

TEST(GarmentMeshBuilder, into_mesh_usage_and_detail_uv_padding) {
  GarmentMeshBuilder b = builder_with_vertices(10);
  // The record keeps the usage as a plain number: 2 where the engine mesh has RENDER_WORLD, 3
  // where it has all().
  EXPECT_EQ(b.into_mesh_data(false).asset_usage, 2);
  EXPECT_EQ(b.into_mesh_data(true).asset_usage, 3);
  EXPECT_FALSE(b.into_mesh_data(false).uvs_1.has_value());
  b.detail_uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
  const GarmentMeshData m = b.into_mesh_data(false);
  ASSERT_TRUE(m.uvs_1.has_value());
  ASSERT_EQ(m.uvs_1->size(), 10u);
  EXPECT_EQ((*m.uvs_1)[2], (fw::Vec2{0.5f, 0.6f}));
  // Vertices past the end of the given list get the fixed coordinate (0.5, 0.99), while the
  // entries before it are kept in place.
  for (std::size_t i = 3; i < 10; ++i) EXPECT_EQ((*m.uvs_1)[i], (fw::Vec2{0.5f, 0.99f}));
  EXPECT_EQ(b.detail_uvs.size(), 3u);  // the builder keeps its own list
}

TEST(GarmentMeshBuilder, a_builder_moved_into_its_mesh_gives_the_copied_record) {
  // Narrow and wide indices, with and without detail coordinates to pad.
  for (const std::uint32_t vertices : {10u, 70000u})
    for (const bool detail : {false, true}) {
      GarmentMeshBuilder b = builder_with_vertices(vertices);
      if (detail) b.detail_uvs = {{0.1f, 0.2f}, {0.3f, 0.4f}};
      // The copied record has to be made first. The next line passes the builder as an rvalue,
      // which may give its lists away, so b must not be read after that.
      const GarmentMeshData copied = b.into_mesh_data(true);
      const GarmentMeshData moved = std::move(b).into_mesh_data(true);
      const std::string where = std::to_string(vertices) + (detail ? " detail" : "");
      EXPECT_EQ(moved.asset_usage, copied.asset_usage) << where;
      EXPECT_EQ(moved.positions, copied.positions) << where;
      EXPECT_EQ(moved.normals, copied.normals) << where;
      EXPECT_EQ(moved.tangents, copied.tangents) << where;
      EXPECT_EQ(moved.uvs, copied.uvs) << where;
      EXPECT_EQ(moved.colors, copied.colors) << where;
      // The index list holds either 16-bit or 32-bit values, so equality here covers the chosen
      // width as well as the numbers.
      EXPECT_EQ(moved.indices, copied.indices) << where;
      EXPECT_EQ(moved.uvs_1, copied.uvs_1) << where;
      if (detail) {
        EXPECT_EQ(moved.uvs_1->size(), vertices) << where;
      }
    }
}

GarmentVertex at(fw::Vec3 p) { return GarmentVertex{.position = p}; }

TEST(GridRule, normal_is_h_cross_v_and_ends_use_themselves) {
  // Columns run along +x, rows along +y: h x v = +z.
  GarmentMeshBuilder b;
  // The spacing is uneven, 1 and then 2, to show that tangents are normalised: the middle column
  // spans 0 to 3 and still gets (1, 0, 0).
  const float xs[] = {0.0f, 1.0f, 3.0f};
  b.add_grid_patch(2, 1, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    return at({xs[c], static_cast<float>(r), 0.0f});
  });
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(b.normals[i], (fw::Vec3{0, 0, 1})) << i;
    EXPECT_EQ(b.tangents[i], (fw::Vec4{1, 0, 0, -1})) << i;
  }
  // An open patch of 2 columns has 3 vertices per row. The first cell has corners 0, 1, 4, 3 and
  // yields (0, 1, 4) and (0, 4, 3); the second is the same shifted by one.
  EXPECT_EQ(b.indices, (std::vector<std::uint32_t>{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4}));
  // A bent grid: the end column's h is one-sided (itself to its neighbour).
  GarmentMeshBuilder bent;
  const fw::Vec3 cols[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, -1}};
  bent.add_grid_patch(2, 1, false, GridFacing::Outward, [&](std::uint32_t r, std::uint32_t c) {
    return at(cols[c] + fw::Vec3{0.0f, static_cast<float>(r), 0.0f});
  });
  EXPECT_EQ(bent.tangents[0], (fw::Vec4{1, 0, 0, -1}));
  EXPECT_EQ(bent.tangents[2], (fw::Vec4{0, 0, -1, -1}));
  // The middle column uses both neighbours: (1,0,-1) - (0,0,0), normalised, gives 0.7071 along x
  // and -0.7071 along z. This halves the corner between the two end directions.
  EXPECT_NEAR(bent.tangents[1].x, 0.70710677f, 1e-7f);
  EXPECT_NEAR(bent.tangents[1].z, -0.70710677f, 1e-7f);
}

TEST(GridRule, coincident_neighbours_fall_back_without_dividing) {
  GarmentMeshBuilder b;
  b.add_grid_patch(2, 2, false, GridFacing::Outward, [](std::uint32_t, std::uint32_t) { return at({1, 2, 3}); });
  ASSERT_EQ(b.normals.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(b.normals[i], (fw::Vec3{0, 1, 0}));
    EXPECT_EQ(b.tangents[i], (fw::Vec4{1, 0, 0, -1}));
  }
  EXPECT_TRUE(b.indices.empty());  // every triangle is degenerate
  GarmentMeshBuilder in;
  in.add_grid_patch(2, 2, false, GridFacing::Inward, [](std::uint32_t, std::uint32_t) { return at({1, 2, 3}); });
  // The fallback normal is the same for both facings and is not negated for an inward patch. The
  // tangent's w does follow the facing, so it is 1 here and -1 above.
  EXPECT_EQ(in.normals[4], (fw::Vec3{0, 1, 0}));
  EXPECT_EQ(in.tangents[4], (fw::Vec4{1, 0, 0, 1}));
}

// A cylinder-like closed patch around +y.
GarmentVertex cylinder(std::uint32_t r, std::uint32_t c, std::uint32_t segments) {
  // Column 0 lies on the +z side and a quarter turn reaches +x. At c == segments the sine of the
  // rounded full turn is about 1.7e-7, not zero, so the seam vertices coincide only up to
  // rounding.
  const float a = 6.2831855f * static_cast<float>(c) / static_cast<float>(segments);
  return at({0.2f * std::sin(a), 1.0f + 0.1f * static_cast<float>(r), 0.2f * std::cos(a)});
}

TEST(GridRule, closed_grid_seam_columns_share_normal_and_tangent) {
  GarmentMeshBuilder b;
  const GarmentPart part = b.add_grid_patch(4, 2, true, GridFacing::Outward,
                                            [](std::uint32_t r, std::uint32_t c) { return cylinder(r, c, 4); });
  EXPECT_EQ(b.vertex_count(), 15u);
  EXPECT_EQ(part.vertex_count(), 15u);
  EXPECT_EQ(b.indices.size() / 3, 16u);  // 2 bands x 4 columns x 2, none degenerate
  for (std::uint32_t r = 0; r <= 2; ++r) {
    // Rows are 5 vertices long, so r * 5 and r * 5 + 4 are the two copies of the seam vertex.
    // One-sided differences would give them different normals and a visible shading line; the
    // closed grid has to look across the seam.
    EXPECT_EQ(b.normals[r * 5], b.normals[r * 5 + 4]);
    EXPECT_EQ(b.tangents[r * 5], b.tangents[r * 5 + 4]);
    // Outward: the normal at column 0 (+z side) points along +z.
    EXPECT_GT(b.normals[r * 5].z, 0.99f);
  }
  expect_valid(b);
}

TEST(GridRule, inward_patch_negates_normals_and_flips_winding) {
  GarmentMeshBuilder out, in;
  const auto rule = [](std::uint32_t r, std::uint32_t c) { return cylinder(r, c, 6); };
  out.add_grid_patch(6, 3, true, GridFacing::Outward, rule);
  in.add_grid_patch(6, 3, true, GridFacing::Inward, rule);
  ASSERT_EQ(out.normals.size(), in.normals.size());
  for (std::size_t i = 0; i < out.normals.size(); ++i) {
    EXPECT_EQ(in.normals[i], -out.normals[i]);
    EXPECT_EQ(in.tangents[i].xyz(), out.tangents[i].xyz());
    EXPECT_EQ(out.tangents[i].w, -1.0f);
    // With the usual bitangent, normal cross tangent times w, negating the normal and w together
    // leaves the bitangent unchanged, so a normal map keeps its orientation on the inner side.
    EXPECT_EQ(in.tangents[i].w, 1.0f);
  }
  ASSERT_EQ(out.indices.size(), in.indices.size());
  for (std::size_t t = 0; t < out.indices.size(); t += 3) {
    // The first corner stays and the other two trade places, which reverses the winding. With 7
    // vertices per row the outward triangle (0, 1, 8) becomes (0, 8, 1).
    EXPECT_EQ(in.indices[t], out.indices[t]);
    EXPECT_EQ(in.indices[t + 1], out.indices[t + 2]);
    EXPECT_EQ(in.indices[t + 2], out.indices[t + 1]);
  }
}

TEST(CordTube, frame_follows_the_line_table) {
  struct Case {
    fw::Vec3 from, to;
    // In the three cases b equals the line's direction cross a, for example x cross z = -y. A line
    // along z cannot use z as its first axis, so there a is +y.
    fw::Vec3 a, b;  // directions of ring vertex j = 0 and of the quarter turn
  };
  const Case cases[] = {
      {{-0.1f, 1.3f, 0.12f}, {0.1f, 1.3f, 0.12f}, {0, 0, 1}, {0, -1, 0}},  // along +x
      {{0, 1.0f, 0}, {0, 1.2f, 0}, {0, 0, 1}, {1, 0, 0}},                  // along +y
      {{0, 1.0f, 0}, {0, 1.0f, 0.2f}, {0, 1, 0}, {-1, 0, 0}},              // along +z: second axis
  };
  for (const Case& c : cases) {
    GarmentMeshBuilder b;
    const auto line = [&](float t) { return c.from + (c.to - c.from) * t; };
    b.add_cord_tube(line, 4, 8, 0.005f, [](std::uint32_t, std::uint32_t) { return CordVertexStyle{}; });
    EXPECT_EQ(b.vertex_count(), 5u * 9u);
    const fw::Vec3 centre = line(0.5f);
    // Ring 2 of 4 bands lies at t = 0.5 and starts at vertex 18. Dividing by the radius turns the
    // offset into a unit direction; index 2 of 8 is the quarter turn.
    const fw::Vec3 v0 = (b.positions[2 * 9 + 0] - centre) / 0.005f;
    const fw::Vec3 v2 = (b.positions[2 * 9 + 2] - centre) / 0.005f;
    for (int k = 0; k < 3; ++k) {
      // The division by 0.005 magnifies float rounding 200 times. Near 1.3 one step is about
      // 1.2e-7, so errors of a few 1e-5 are to be expected and the tolerance must stay above them.
      EXPECT_NEAR(v0[k], c.a[k], 1e-4f);
      EXPECT_NEAR(v2[k], c.b[k], 1e-4f);
    }
    // Normals point away from the axis on the inner rings.
    for (std::uint32_t j = 0; j <= 8; ++j) {
      const std::uint32_t i = 2 * 9 + j;
      EXPECT_GT(b.normals[i].dot(b.positions[i] - centre), 0.0f) << j;
    }
    expect_valid(b);
  }
}

// The chord at each end of a tube has the station itself as one sample;
// the centre line is sampled once there, not twice: 3 per station less 2.
TEST(CordTube, ends_sample_their_station_once) {
  for (const std::uint32_t bands : {1u, 4u, 12u}) {
    GarmentMeshBuilder b;
    std::uint32_t calls = 0;
    const auto line = [&](float t) {
      ++calls;
      return fw::Vec3{0.2f * t, 1.0f + 0.1f * t * t, 0.05f};
    };
    b.add_cord_tube(line, bands, 6, 0.004f, [](std::uint32_t, std::uint32_t) { return CordVertexStyle{}; });
    // One band has 2 stations and 3 * 2 - 2 = 4 calls; twelve bands have 13 stations and 37 calls.
    EXPECT_EQ(calls, 3u * (bands + 1u) - 2u) << bands;
    // The end rings centre on the line's ends.
    fw::Vec3 first{0.0f, 0.0f, 0.0f}, last{0.0f, 0.0f, 0.0f};
    // Six evenly spaced vertices average to the ring's centre. The seventh repeats the first and
    // is left out, as it would pull the mean to one side.
    for (std::uint32_t j = 0; j < 6; ++j) {
      first = first + b.positions[j] / 6.0f;
      last = last + b.positions[bands * 7u + j] / 6.0f;
    }
    EXPECT_NEAR((first - fw::Vec3{0.0f, 1.0f, 0.05f}).length(), 0.0f, 1e-5f);
    EXPECT_NEAR((last - fw::Vec3{0.2f, 1.1f, 0.05f}).length(), 0.0f, 1e-5f);
  }
}

TEST(StitchDash, lies_across_the_curve_table) {
  struct Case {
    fw::Vec3 dir;
    fw::Vec3 side;
  };
  // The side is the direction cross +z: -x gives +y, and +y gives +x. For the two directions along
  // z that product is zero, and the fallback is +x.
  const Case cases[] = {{{-1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 0}}, {{0, 0, -1}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}}};
  for (const Case& c : cases) {
    GarmentMeshBuilder b;
    const auto curve = [&](float q) { return fw::Vec3{0, 1, 0} + c.dir * q; };
    b.add_stitch_dash(curve, 0, 1, 0.002f, {1, 0, 0}, 1.0f, 0.1f);
    ASSERT_EQ(b.vertex_count(), 4u);
    EXPECT_EQ(b.parts.back(), (GarmentPart{0, 1, 1, false}));
    const fw::Vec3 first = b.positions[0] - curve(0.0f);
    // The first vertex sits half a width towards the negative side, here 0.001 from the curve.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(first[k], -0.5f * 0.002f * c.side[k], 1e-7f);
    EXPECT_EQ(b.uvs[0], (fw::Vec2{0.0f, 3.5f}));
    EXPECT_EQ(b.uvs[3], (fw::Vec2{3.5f, 0.0f}));
    EXPECT_EQ(b.sway_aux[0], 0.0f);
  }
  // Triangles (0, 1, 3) and (0, 3, 2) relative to the dash's first vertex.
  GarmentMeshBuilder b;
  // The ellipsoid fills the first 6 * 4 = 24 vertices, so the dash starts at a nonzero index and
  // the test catches triangles that forget to add the offset.
  b.add_ellipsoid({}, {1, 1, 1}, {1, 1, 1}, 3, 0.0f);
  const std::uint32_t first = b.vertex_count();
  b.add_stitch_dash([](float q) { return fw::Vec3{q, 1.0f, 0.0f}; }, 0, 1, 0.01f, {1, 1, 1}, 1.0f, 0.0f);
  const std::vector<std::uint32_t> tail(b.indices.end() - 6, b.indices.end());
  EXPECT_EQ(tail, (std::vector<std::uint32_t>{first, first + 1, first + 3, first, first + 3, first + 2}));
}

TEST(StitchDash, run_of_36_leaves_gaps_and_ends_short) {
  GarmentMeshBuilder b;
  const auto curve = [](float q) { return fw::Vec3{q, 1.0f, 0.0f}; };
  for (std::uint32_t k = 0; k < 36; ++k) b.add_stitch_dash(curve, k, 36, 0.002f, {1, 1, 1}, 1.0f, 0.0f);
  EXPECT_EQ(b.parts.size(), 36u);
  for (std::uint32_t k = 0; k < 36; ++k) {
    // Vertices 0 and 1 of a dash lie at its start, 2 and 3 at its end. The curve runs along x and
    // the width goes into y, so x alone gives the position along the curve.
    const float start = b.positions[k * 4].x, end = b.positions[k * 4 + 2].x;
    EXPECT_FLOAT_EQ(start, static_cast<float>(k) / 36.0f);
    // A dash fills 0.62 of its slot. Dash 0 ends at about 0.0172 and dash 1 begins at about
    // 0.0278; the last one ends at about 0.989, short of the curve's end.
    EXPECT_FLOAT_EQ(end, (static_cast<float>(k) + 0.62f) / 36.0f);
  }
  EXPECT_FLOAT_EQ(b.positions.back().x, 35.62f / 36.0f);
  expect_valid(b);
}

TEST(Ribbon, across_direction_and_fallback) {
  struct Case {
    std::function<fw::Vec3(float)> curve;
    fw::Vec3 across;
  };
  const Case cases[] = {
      {[](float s) { return fw::Vec3{0, 1.0f + s, 0}; }, {1, 0, 0}},   // running up: wide along x
      {[](float s) { return fw::Vec3{s, 1.0f, 0}; }, {0, -1, 0}},      // running along +x: wide along y
      {[](float s) { return fw::Vec3{0, 1.0f, s}; }, {1, 0, 0}},       // tangent parallel to z
      {[](float) { return fw::Vec3{0, 1.0f, 0}; }, {1, 0, 0}},         // coinciding samples
  };
  for (const Case& c : cases) {
    GarmentMeshBuilder b;
    b.add_ribbon(c.curve, {0.0f, 0.5f, 1.0f}, 0.01f, {1, 1, 1}, 1.0f, 0.0f);
    EXPECT_EQ(b.parts.back(), (GarmentPart{0, 1, 2, false}));
    ASSERT_EQ(b.vertex_count(), 6u);
    // Row 1 consists of vertices 2 and 3, and their difference divided by the width is the unit
    // direction across the ribbon.
    const fw::Vec3 d = (b.positions[3] - b.positions[2]) / 0.01f;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], c.across[k], 1e-5f);
    // The middle of three rows has v = 3.5 * 0.5 = 1.75; the second vertex of a row carries the
    // full u of 3.5.
    EXPECT_EQ(b.uvs[3], (fw::Vec2{3.5f, 1.75f}));
    EXPECT_TRUE(check_garment_builder(b).has_value());
  }
}

TEST(Ribbon, without_rows_is_refused_and_leaves_the_builder_as_it_was) {
  GarmentMeshBuilder b;
  const auto curve = [](float s) { return fw::Vec3{0, 1.0f + s, 0}; };
  b.add_ribbon(curve, {0.0f, 1.0f}, 0.01f, {1, 1, 1}, 1.0f, 0.0f);
  // The snapshot is taken after a valid ribbon, so the comparisons below would notice both lost
  // and added data, including a part recorded before the refusal.
  const GarmentMeshBuilder before = b;
  EXPECT_FATAL(b.add_ribbon(curve, {}, 0.01f, {1, 1, 1}, 1.0f, 0.0f), "ribbon without rows: give at least one row parameter");
  EXPECT_EQ(b.parts, before.parts);
  EXPECT_EQ(b.positions, before.positions);
  EXPECT_EQ(b.normals, before.normals);
  EXPECT_EQ(b.tangents, before.tangents);
  EXPECT_EQ(b.indices, before.indices);
  expect_valid(b);

  // One row is a strip of no length: two vertices, no triangles.
  b.add_ribbon(curve, {0.5f}, 0.01f, {1, 1, 1}, 1.0f, 0.0f);
  // The new part starts at vertex 4, behind the two rows of the first ribbon. One row makes zero
  // bands, which the checker has to accept as a valid part.
  EXPECT_EQ(b.parts.back(), (GarmentPart{4, 1, 0, false}));
  EXPECT_EQ(b.vertex_count(), 6u);
  EXPECT_EQ(b.indices.size(), before.indices.size());
  expect_valid(b);
}

TEST(TriangleReader, reads_little_endian_triangles_and_stops_outside) {
  const std::uint8_t bytes[] = {0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12, 0x00};
  EXPECT_EQ(patterns::read_triangle_u16(0, 2, 4, bytes), (std::array<std::uint16_t, 3>{1, 0xFFFF, 0x1234}));
  // The first three arguments are byte offsets, which may repeat and may be odd. Offset 1 combines
  // the bytes 0x00 and 0xFF into 0xFF00, low byte first.
  EXPECT_EQ(patterns::read_triangle_u16(4, 4, 1, bytes), (std::array<std::uint16_t, 3>{0x1234, 0x1234, 0xFF00}));
  // Seven bytes are available, so offset 6 has its low byte inside and its high byte outside. The
  // bound must cover both bytes; offset 7 below is outside from the start.
  EXPECT_FATAL(patterns::read_triangle_u16(0, 2, 6, bytes), "triangle index offset outside the index buffer");
  EXPECT_FATAL(patterns::read_triangle_u16(0, 2, 7, bytes), "triangle index offset outside the index buffer");
}

TEST(MeshInvariants, each_fault_is_named) {
  const auto base = [] {
    GarmentMeshBuilder b;
    b.add_ellipsoid({0, 1, 0}, {0.1f, 0.1f, 0.1f}, {1, 1, 1}, 6, 0.0f);
    return b;
  };
  // The unmodified mesh has to pass first, otherwise the failures below could come from the base
  // and not from the corruption.
  ASSERT_TRUE(check_garment_builder(base()).has_value());
  struct Case {
    std::function<void(GarmentMeshBuilder&)> corrupt;
    MeshInvariantKind kind;
  };
  const float nan = std::nanf("");
  // Each entry breaks one rule of a mesh with 42 vertices, indices 0 to 41. Six bands would need 7
  // rings of 7, or 49 vertices; a second part starting at vertex 0 again breaks the order; a
  // normal of length 2 is finite but not unit.
  const Case cases[] = {
      {[](GarmentMeshBuilder& b) { b.sway.pop_back(); }, MeshInvariantKind::AttributeLength},
      {[](GarmentMeshBuilder& b) { b.tangents.push_back({1, 0, 0, -1}); }, MeshInvariantKind::AttributeLength},
      {[](GarmentMeshBuilder& b) { b.detail_uvs.resize(b.positions.size() + 1); }, MeshInvariantKind::DetailUvLength},
      {[](GarmentMeshBuilder& b) { b.indices.push_back(0); }, MeshInvariantKind::PartialTriangle},
      {[](GarmentMeshBuilder& b) { b.indices[4] = b.vertex_count(); }, MeshInvariantKind::IndexOutOfRange},
      {[](GarmentMeshBuilder& b) { b.parts[0].bands = 6; }, MeshInvariantKind::PartOutOfRange},
      {[](GarmentMeshBuilder& b) { b.parts.push_back(b.parts[0]); }, MeshInvariantKind::PartOrder},
      {[](GarmentMeshBuilder& b) { b.welds.push_back({0, b.vertex_count()}); }, MeshInvariantKind::PairOutOfRange},
      {[](GarmentMeshBuilder& b) { b.seams.push_back({b.vertex_count(), 0}); }, MeshInvariantKind::PairOutOfRange},
      {[nan](GarmentMeshBuilder& b) { b.positions[3].y = nan; }, MeshInvariantKind::NonFinite},
      {[](GarmentMeshBuilder& b) { b.uvs[1].x = INFINITY; }, MeshInvariantKind::NonFinite},
      {[](GarmentMeshBuilder& b) { b.normals[2] = {0, 2, 0}; }, MeshInvariantKind::NotUnit},
      {[](GarmentMeshBuilder& b) { b.tangents[2].w = 0.0f; }, MeshInvariantKind::NotUnit},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh copy per case keeps corruptions from adding up, so the reported kind belongs to this
    // entry alone.
    GarmentMeshBuilder b = base();
    cases[i].corrupt(b);
    const auto r = check_garment_builder(b);
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_EQ(r.error().kind, cases[i].kind) << i << ": " << r.error().display();
  }
  // The mesh record: a 16-bit list for too many vertices, a wide one for few.
  GarmentMeshData wide = base().into_mesh_data(false);
  // The values are copied unchanged from the 16-bit list into a 32-bit one. Every index stays in
  // range, which leaves the width as the single fault for 42 vertices.
  std::vector<std::uint32_t> indices(std::get<0>(wide.indices).begin(), std::get<0>(wide.indices).end());
  wide.indices = indices;
  EXPECT_EQ(check_garment_mesh(wide).error().kind, MeshInvariantKind::IndexWidth);
  GarmentMeshData short_uv1 = base().into_mesh_data(false);
  // A short detail list is padded when the builder makes its record, so in the record itself the
  // second uv list must already match the vertex count; 3 entries for 42 vertices is a length
  // error.
  short_uv1.uvs_1 = std::vector<fw::Vec2>(3);
  EXPECT_EQ(check_garment_mesh(short_uv1).error().kind, MeshInvariantKind::AttributeLength);
}

}  // namespace
}  // namespace kelvo::garments
