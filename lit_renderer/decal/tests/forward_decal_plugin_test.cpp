#include "kelvo/lit_renderer/decal/forward_decal_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/render/shader/shader.hpp"

namespace kelvo::lit_renderer {
namespace {

namespace attr = fw::mesh_attributes;

TEST(ForwardDecalQuad, lies_in_the_xz_plane_facing_up_with_tangents) {
  const fw::Mesh quad = forward_decal_quad_mesh();
  ASSERT_NE(quad.indices(), nullptr);
  EXPECT_EQ(quad.indices()->len(), 6u);
  const auto* positions = quad.attribute(attr::POSITION)->as<fw::Vec3>();
  ASSERT_NE(positions, nullptr);
  ASSERT_EQ(positions->size(), 4u);
  for (const fw::Vec3& p : *positions) {
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_FLOAT_EQ(std::abs(p.x), 0.5f);
    EXPECT_FLOAT_EQ(std::abs(p.z), 0.5f);
  }
  for (const fw::Vec3& n : *quad.attribute(attr::NORMAL)->as<fw::Vec3>()) EXPECT_EQ(n.y, 1.0f);
  const auto* tangents = quad.attribute(attr::TANGENT);
  ASSERT_NE(tangents, nullptr);
  for (const fw::Vec4& t : *tangents->as<fw::Vec4>()) {
    EXPECT_NEAR(t.y, 0.0f, 1e-6f);  // in the quad's plane
    EXPECT_NEAR(t.x * t.x + t.z * t.z, 1.0f, 1e-5f);
  }
  // The triangles face +y: counter-clockwise seen from above.
  const fw::Vec3 a = (*positions)[0], b = (*positions)[1], c = (*positions)[2];
  const fw::Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
  EXPECT_GT(e1.z * e2.x - e1.x * e2.z, 0.0f);
}

TEST(ForwardDecalPlugin, registers_the_shader_and_holds_the_quad) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  fw::init_asset<fw::Mesh>(app);
  ForwardDecalPlugin plugin;
  plugin.build(app);
  EXPECT_EQ(plugin.name(), "volmar_pbr::decal::forward::ForwardDecalPlugin");
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get(FORWARD_DECAL_SHADER_PATH).has_value());
  const auto& quad = app.world().resource<ForwardDecalQuadMesh>();
  EXPECT_NE(app.world().resource<fw::Assets<fw::Mesh>>().get(quad.handle.id()), nullptr);
  EXPECT_EQ(app.world().resource<ForwardDecalPluginReport>().absent.size(), 1u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
