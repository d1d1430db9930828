// The occlusion component brings the depth and normal prepasses it reads;
// extraction only considers cameras with both.

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/ssao/ssao.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer::ssao {
namespace {

struct PlainCamera {};

TEST(SsaoPlugin, a_camera_given_the_component_gains_the_depth_and_normal_prepasses) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.add_plugins(ScreenSpaceAmbientOcclusionPlugin{});
  fw::World& w = app.world();
  const fw::Entity spawned = w.spawn(ScreenSpaceAmbientOcclusion{}).id();
  // Inserted later, as the engine's camera lighting does.
  const fw::Entity inserted = w.spawn(PlainCamera{}).id();
  w.insert(inserted, ScreenSpaceAmbientOcclusion{});
  for (const fw::Entity e : {spawned, inserted}) {
    EXPECT_TRUE(w.contains<render_passes::DepthPrepass>(e));
    EXPECT_TRUE(w.contains<render_passes::NormalPrepass>(e));
    EXPECT_FALSE(w.contains<render_passes::DeferredPrepass>(e));
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssao
