/*
 * Checks the meshes derived for ray tracing and for rain against small hand-made inputs. One
 * helper builds a four-vertex square whose switches leave out single streams, and the ray tests
 * compare the result with literal values or with a second mesh run through the tangent generator
 * directly. The rain test builds from a count alone and reads the streams back.
 */
#include "kelvo/game/render_assets/derived_meshes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/game/render_assets/city_mesh_part.hpp"

namespace kelvo::game::render_assets {
namespace {

using fw::Vec2;
using fw::Vec3;
using fw::Vec4;
namespace attr = fw::mesh_attributes;

// The square lies in the y = 0 plane and both triangles face +y: for 0, 2, 1 the cross product
// (1,0,1) x (1,0,0) is (0,1,0). The normals are uneven: vertex 2 has a zero vector and vertex 3
// has -z, which the fallback tangents are checked against.
fw::Mesh quad(bool with_uvs, bool with_normals = true, bool with_indices = true,
              fw::PrimitiveTopology topology = fw::PrimitiveTopology::TriangleList) {
  fw::Mesh m(topology);
  m.insert_attribute(attr::POSITION, fw::VertexAttributeValues::float32x3({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}));
  if (with_normals)
    m.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3({{0, 1, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, -1}}));
  if (with_uvs) m.insert_attribute(attr::UV_0, fw::VertexAttributeValues::float32x2({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  m.insert_attribute(attr::COLOR, fw::VertexAttributeValues::float32x4(std::vector<Vec4>(4, Vec4{1, 1, 1, 1})));
  if (with_indices) m.insert_indices(fw::Indices::u16({0, 2, 1, 0, 3, 2}));
  return m;
}

TEST(RayMesh, refuses_unusable_sources) {
  EXPECT_FALSE(build_ray_mesh(quad(true, true, true, fw::PrimitiveTopology::LineList)));
  EXPECT_FALSE(build_ray_mesh(quad(true, true, true, fw::PrimitiveTopology::TriangleStrip)));
  EXPECT_FALSE(build_ray_mesh(quad(true, true, false)));
  EXPECT_FALSE(build_ray_mesh(quad(true, false, true)));
  fw::Mesh taken = quad(true);
  // This mesh had every stream, but once its data has been taken out it must be refused like the
  // incomplete ones.
  ASSERT_TRUE(taken.take_gpu_data().has_value());
  EXPECT_FALSE(build_ray_mesh(taken));
}

TEST(RayMesh, without_uvs_tangents_come_from_the_normals) {
  auto ray = build_ray_mesh(quad(false));
  ASSERT_TRUE(ray);
  // The source holds 16-bit indices; they are widened to 32 bits with their order, and so the
  // winding, unchanged.
  EXPECT_EQ(ray->indices()->format(), fw::IndexFormat::Uint32);
  EXPECT_EQ(ray->indices()->to_u32(), (std::vector<std::uint32_t>{0, 2, 1, 0, 3, 2}));
  EXPECT_FALSE(ray->contains_attribute(attr::COLOR.id));
  // Absent texture coordinates become one (0, 0) per vertex, so the attribute still exists at full
  // length.
  EXPECT_EQ(*ray->attribute(attr::UV_0)->as<Vec2>(), std::vector<Vec2>(4, Vec2{0, 0}));
  const auto& t = *ray->attribute(attr::TANGENT)->as<Vec4>();
  // The expected value comes from the same helper, so these checks pin which normal each vertex
  // uses, not the direction the helper picks.
  const Vec3 up = perpendicular_of({0, 1, 0});
  EXPECT_EQ(t[0], (Vec4{up.x, up.y, up.z, 1}));
  EXPECT_EQ(t[2], (Vec4{up.x, up.y, up.z, 1}));  // a zero normal counts as +y
  const Vec3 back = perpendicular_of({0, 0, -1});
  EXPECT_EQ(t[3], (Vec4{back.x, back.y, back.z, 1}));
  for (const Vec4& x : t) EXPECT_EQ(x.w, 1.0f);
  EXPECT_EQ(ray->asset_usage, fw::RenderAssetUsages::RENDER_WORLD);
  EXPECT_TRUE(ray->enable_raytracing);
}

TEST(RayMesh, uvs_give_generated_tangents_and_tangents_are_copied) {
  fw::Mesh src = quad(true);
  // Clean normals for the generator.
  src.insert_attribute(attr::NORMAL, fw::VertexAttributeValues::float32x3(std::vector<Vec3>(4, Vec3{0, 1, 0})));
  auto ray = build_ray_mesh(src);
  ASSERT_TRUE(ray);
  // Tangents are generated on a copy, so src still has none when the next step inserts its own.
  fw::Mesh reference = src;
  ASSERT_TRUE(reference.generate_tangents().has_value());
  EXPECT_EQ(*ray->attribute(attr::TANGENT)->as<Vec4>(), *reference.attribute(attr::TANGENT)->as<Vec4>());

  // With +y normals and U along +x, generation would give tangents along x, so +z with a last
  // component of -1 can only come from copying.
  src.insert_attribute(attr::TANGENT, fw::VertexAttributeValues::float32x4(std::vector<Vec4>(4, Vec4{0, 0, 1, -1})));
  auto copied = build_ray_mesh(src);
  EXPECT_EQ(*copied->attribute(attr::TANGENT)->as<Vec4>(), std::vector<Vec4>(4, Vec4{0, 0, 1, -1}));
}

TEST(RainQuads, layout_of_quads) {
  fw::Mesh empty = build_rain_quad_mesh(0);
  EXPECT_EQ(empty.count_vertices(), 0u);
  EXPECT_EQ(empty.indices()->len(), 0u);
  fw::Mesh two = build_rain_quad_mesh(2);
  const auto& p = *two.attribute(attr::POSITION)->as<Vec3>();
  ASSERT_EQ(p.size(), 8u);
  // All four corners of a quad share one point whose x is the quad's index: i / 4 is integer
  // division, so vertices 0 to 3 give 0 and 4 to 7 give 1. Corners are told apart by their texture
  // coordinates.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(p[i], (Vec3{float(i / 4), 0, 0}));
  EXPECT_EQ(two.indices()->to_u32(), (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  EXPECT_EQ((*two.attribute(attr::UV_0)->as<Vec2>())[6], (Vec2{1, 1}));
  EXPECT_FALSE(two.contains_attribute(attr::NORMAL.id));
}

}  // namespace
}  // namespace kelvo::game::render_assets
