// Disc, box, cylinder, sphere, torus and rectangle meshes: vertex order, counts, index order and winding are
// frozen here; content relies on them.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "fw/scene/primitive_meshes.hpp"
#include "fw/testing/fatal.hpp"

namespace {

namespace attr = fw::mesh_attributes;

// The attribute must be present and hold Vec3 values, because both lookups are dereferenced
// without a check. The result is a reference, not a copy, so keep the mesh alive while using it.
const std::vector<fw::Vec3>& vec3s(const fw::Mesh& m, const fw::MeshVertexAttribute& a) {
  return *m.attribute(a)->as<fw::Vec3>();
}
const std::vector<fw::Vec2>& vec2s(const fw::Mesh& m) { return *m.attribute(attr::UV_0)->as<fw::Vec2>(); }

// Every triangle's winding normal points along its vertices' normal.
void expect_outward_winding(const fw::Mesh& m) {
  const auto& p = vec3s(m, attr::POSITION);
  const auto& n = vec3s(m, attr::NORMAL);
  const std::vector<std::uint32_t> idx = m.indices()->to_u32();
  // A failed ASSERT leaves only this helper, and the calling test carries on. It also guards the
  // loop, which reads idx[t + 1] and idx[t + 2].
  ASSERT_EQ(idx.size() % 3, 0u);
  for (std::size_t t = 0; t < idx.size(); t += 3) {
    // The cross product points at the viewer who sees the three corners run counter-clockwise: for
    // (0,0), (1,0), (1,1) it is (1,0,0) x (1,1,0) = (0,0,1).
    const fw::Vec3 face = (p[idx[t + 1]] - p[idx[t]]).cross(p[idx[t + 2]] - p[idx[t]]);
    // Strictly greater than zero, so a triangle with no area fails too. The normal of the
    // triangle's first corner stands for all three.
    EXPECT_GT(face.dot(n[idx[t]]), 0.0f) << "triangle " << t / 3;
  }
}

TEST(PrimitiveMeshes, circle_golden_layout_with_four_segments) {
  const fw::Mesh m = fw::Circle{.radius = 2.0f, .segments = 4}.mesh();
  EXPECT_EQ(m.primitive_topology(), fw::PrimitiveTopology::TriangleList);
  const auto& p = vec3s(m, attr::POSITION);
  ASSERT_EQ(p.size(), 4u);
  // The ring starts at +Y and runs counter-clockwise seen from +Z. V grows downwards: u = 0.5 + x
  // / 2r and v = 0.5 - y / 2r, so (-2, 0) maps to (0, 0.5).
  const fw::Vec3 want[] = {{0, 2, 0}, {-2, 0, 0}, {0, -2, 0}, {2, 0, 0}};
  const fw::Vec2 want_uv[] = {{0.5f, 0.0f}, {0.0f, 0.5f}, {0.5f, 1.0f}, {1.0f, 0.5f}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(p[i].x, want[i].x, 1e-6f) << i;
    EXPECT_NEAR(p[i].y, want[i].y, 1e-6f) << i;
    EXPECT_EQ(p[i].z, 0.0f) << i;
    EXPECT_EQ(vec3s(m, attr::NORMAL)[i], fw::Vec3(0, 0, 1));
    EXPECT_NEAR(vec2s(m)[i].x, want_uv[i].x, 1e-6f) << i;
    EXPECT_NEAR(vec2s(m)[i].y, want_uv[i].y, 1e-6f) << i;
  }
  // Pins 32-bit index storage, apart from the index values compared next.
  ASSERT_NE(m.indices()->as_u32(), nullptr);
  EXPECT_EQ(m.indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  expect_outward_winding(m);
}

TEST(PrimitiveMeshes, circle_counts_follow_the_segment_count) {
  for (std::uint32_t segments : {3u, 5u, 32u, 360u}) {
    SCOPED_TRACE(segments);
    const fw::Mesh m = fw::Circle{.radius = 0.859f, .segments = segments}.mesh();
    EXPECT_EQ(m.count_vertices(), segments);
    // The disc is a fan around vertex 0 with no centre vertex, so n segments give n - 2 triangles:
    // 3 give 3 indices, 360 give 1074.
    EXPECT_EQ(m.indices()->len(), 3u * (segments - 2));
    for (const fw::Vec3& v : vec3s(m, attr::POSITION)) EXPECT_NEAR(v.length(), 0.859f, 1e-6f);
    expect_outward_winding(m);
  }
}

TEST(PrimitiveMeshes, circle_with_fewer_than_three_segments_stops) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_FATAL((fw::Circle{.radius = 1.0f, .segments = 2}.mesh()), "a circle mesh needs at least 3 segments, got 2");
  EXPECT_FATAL((fw::Circle{.radius = 1.0f, .segments = 0}.mesh()), "a circle mesh needs at least 3 segments, got 0");
}

TEST(PrimitiveMeshes, cuboid_golden_layout) {
  // from_size takes full edge lengths, so the corners lie at half of them: x = +-1, y = +-2, z =
  // +-3.
  const fw::Mesh m = fw::Cuboid::from_size({2.0f, 4.0f, 6.0f}).mesh();
  const std::vector<fw::Vec3> want = {
      {-1, -2, 3},  {1, -2, 3},   {1, 2, 3},   {-1, 2, 3},    // +Z
      {1, -2, -3},  {-1, -2, -3}, {-1, 2, -3}, {1, 2, -3},    // -Z
      {1, -2, 3},   {1, -2, -3},  {1, 2, -3},  {1, 2, 3},     // +X
      {-1, -2, -3}, {-1, -2, 3},  {-1, 2, 3},  {-1, 2, -3},   // -X
      {-1, 2, 3},   {1, 2, 3},    {1, 2, -3},  {-1, 2, -3},   // +Y
      {-1, -2, -3}, {1, -2, -3},  {1, -2, 3},  {-1, -2, 3},   // -Y
  };
  EXPECT_EQ(vec3s(m, attr::POSITION), want);
  const fw::Vec3 normals[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  const fw::Vec2 uvs[] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  // Corners are not shared between faces, since each face needs its own normal: 6 x 4 = 24. Vertex
  // 9 is face 9 / 4 = 2 (+X), corner 9 % 4 = 1, with UV (1, 1).
  for (std::size_t v = 0; v < 24; ++v) {
    EXPECT_EQ(vec3s(m, attr::NORMAL)[v], normals[v / 4]) << v;
    EXPECT_EQ(vec2s(m)[v], uvs[v % 4]) << v;
  }
  std::vector<std::uint32_t> idx;
  // Each face is two triangles over its own four vertices; face 2 gives 8, 9, 10, 8, 10, 11.
  for (std::uint32_t f = 0; f < 6; ++f)
    for (std::uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) idx.push_back(4 * f + k);
  EXPECT_EQ(m.indices()->to_u32(), idx);
  expect_outward_winding(m);
  const auto box = m.compute_aabb();
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ(box->half_extents, fw::Vec3A(1, 2, 3));
}

// Counts, outward winding and extents of the four round solids, with the
// vertices the layouts pin (first ring, seams, poles).
TEST(PrimitiveMeshes, cylinder_sphere_torus_and_rectangle_layouts) {
  const fw::Mesh cyl = fw::Cylinder{.radius = 0.5f, .half_height = 0.5f, .sides = 16, .segments = 1, .caps = true}.mesh();
  // The side has two rings of 17, the first vertex repeated at the seam so that U can end at 1.
  // Each cap adds 18, for 70 in all.
  EXPECT_EQ(cyl.count_vertices(), 2u * 17u + 2u * 18u);
  EXPECT_EQ(cyl.indices()->len(), 3u * (2u * 16u + 2u * 16u));
  EXPECT_EQ(vec3s(cyl, attr::POSITION)[0], fw::Vec3(0.5f, -0.5f, 0.0f));
  // The side's 2 x 17 vertices fill 0 to 33, so the top cap starts at 34 with its centre.
  EXPECT_EQ(vec3s(cyl, attr::POSITION)[34], fw::Vec3(0.0f, 0.5f, 0.0f));  // top cap centre
  expect_outward_winding(cyl);
  const auto cyl_box = cyl.compute_aabb();
  ASSERT_TRUE(cyl_box.has_value());
  EXPECT_NEAR(cyl_box->half_extents.y, 0.5f, 1e-6f);
  EXPECT_NEAR(cyl_box->half_extents.x, 0.5f, 1e-6f);

  const fw::Mesh sphere = fw::UvSphere{.radius = 0.5f, .sectors = 12, .stacks = 8}.mesh();
  EXPECT_EQ(sphere.count_vertices(), 9u * 13u);
  // At each pole one triangle of every sector's quad would have no area and is left out: 192 - 24
  // = 168 triangles, 504 indices.
  EXPECT_EQ(sphere.indices()->len(), 3u * (2u * 12u * 8u - 2u * 12u));
  EXPECT_EQ(vec3s(sphere, attr::POSITION)[0], fw::Vec3(0.0f, 0.5f, 0.0f));
  expect_outward_winding(sphere);

  const fw::Mesh ring =
      fw::Torus{.minor_radius = 0.04f, .major_radius = 0.46f, .minor_segments = 6, .major_segments = 24}.mesh();
  // Both directions repeat their first vertex at the seam, hence 24 + 1 and 6 + 1.
  EXPECT_EQ(ring.count_vertices(), 25u * 7u);
  EXPECT_EQ(ring.indices()->len(), 6u * 24u * 6u);
  // Vertex 0 is on the outer rim: 0.46 + 0.04 = 0.5.
  EXPECT_NEAR(vec3s(ring, attr::POSITION)[0].x, 0.5f, 1e-6f);
  expect_outward_winding(ring);
  const auto ring_box = ring.compute_aabb();
  ASSERT_TRUE(ring_box.has_value());
  // The highest tube vertices sit at 60 and 120 degrees, about 0.0346 up instead of 0.04.
  EXPECT_NEAR(ring_box->half_extents.y, 0.04f * std::sin(std::numbers::pi_v<float> / 3.0f), 1e-6f);  // six sides: no vertex at the top

  const fw::Mesh quad = fw::Rectangle::from_size(1.0f, 1.0f).mesh();
  EXPECT_EQ(vec3s(quad, attr::POSITION),
            (std::vector<fw::Vec3>{{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}}));
  EXPECT_EQ(quad.indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  expect_outward_winding(quad);
  EXPECT_FATAL((fw::Cylinder{.sides = 2}.mesh()), "a cylinder mesh's sides needs at least 3, got 2");
  EXPECT_FATAL((fw::UvSphere{.stacks = 1}.mesh()), "a sphere mesh's stacks needs at least 2, got 1");
}

}  // namespace
