// FogPlugin: the fog laws' module is registered with or without a render
// world; with one, every camera's DistanceFog reaches its view and the
// frame's upload gives each fog view its own record and offset, and a
// camera that loses the component gets none the next frame.

#include "kelvo/lit_renderer/fog/fog_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/embedded.hpp"
#include "fw/extract/extract.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/fog/fog_uniforms.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The task pools are started before the app is made, and the shader assets are set up after
// AssetPlugin has been added.
fw::App base_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  return app;
}

// With no render sub-app, build returns before it touches the buffer or the schedule, so the
// registered module is what remains to check.
TEST(FogPlugin, without_a_render_app_only_the_module_is_registered) {
  fw::App app = base_app();
  FogPlugin plugin;
  plugin.build(app);
  EXPECT_TRUE(app.world().resource<fw::EmbeddedAssetRegistry>().get("volmar_pbr/fog.wesl").has_value());
  EXPECT_EQ(plugin.name(), "volmar_pbr::render::fog::FogPlugin");
  // An assertion that stops the test, because the next line indexes element 0.
  ASSERT_EQ(fog_shader_library().size(), 1u);
  EXPECT_EQ(fog_shader_library()[0].path, "volmar_pbr/fog.wesl");
}

TEST(FogPlugin, each_fog_camera_gets_its_own_record_until_it_loses_the_fog) {
  // Declared before the app so that it is destroyed after it, once the render world holding the
  // device and queue is gone.
  render::testing::SoftwareGpu gpu;
  fw::App app = base_app();
  // The sub-app has to exist before FogPlugin is built: build looks it up once and skips the
  // upload system when it finds none.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  render.insert_resource(app.world().resource<fw::AssetServer>());
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  FogPlugin{}.build(app);
  // No schedule has run yet, so the buffer resource can only come from build itself.
  ASSERT_TRUE(render.contains_resource<FogUniformBuffer>());
  DistanceFog near_fog;
  near_fog.falloff = FogFalloff::linear(5.0f, 50.0f);
  DistanceFog far_fog;
  far_fog.falloff = FogFalloff::exponential_squared(0.0014f);
  const fw::Entity a = app.world().spawn(near_fog, fw::SyncToSubWorld{}).id();
  const fw::Entity b = app.world().spawn(far_fog, fw::SyncToSubWorld{}).id();
  // Extraction and the Render schedule are stepped by hand, in that order, since the upload sees
  // only the fog that extraction has put in the render world.
  fw::run_extract(app.world(), render, {});
  render.run_schedule(fw::label<render::Render>());
  // The render-world entity is read after extraction, through the link on the main-world entity;
  // the two worlds have their own entity ids.
  const fw::Entity ra = app.world().get<fw::SubEntity>(a)->entity;
  const fw::Entity rb = app.world().get<fw::SubEntity>(b)->entity;
  ASSERT_TRUE(render.contains<DistanceFog>(ra));
  EXPECT_EQ(*render.get<DistanceFog>(rb), far_fog);
  ASSERT_TRUE(render.contains<ViewFogUniformOffset>(ra));
  ASSERT_TRUE(render.contains<ViewFogUniformOffset>(rb));
  // Only a difference is required, because which of the two views is written first depends on
  // query order.
  EXPECT_NE(render.get<ViewFogUniformOffset>(ra)->offset, render.get<ViewFogUniformOffset>(rb)->offset);
  // Size with two records, kept to compare after one view has lost its fog.
  const std::uint64_t two = render.resource<FogUniformBuffer>().gpu_fogs.buffer()->object.size();

  // Removed in the main world only; the next extraction has to carry the removal over to the
  // render world.
  app.world().remove<DistanceFog>(a);
  fw::run_extract(app.world(), render, {});
  render.run_schedule(fw::label<render::Render>());
  EXPECT_FALSE(render.contains<DistanceFog>(ra));
  // The remaining view is now the sole one written, so its record starts at 0 whichever place it
  // had in the first frame.
  EXPECT_EQ(render.get<ViewFogUniformOffset>(rb)->offset, 0u);
  EXPECT_EQ(render.resource<FogUniformBuffer>().gpu_fogs.buffer()->object.size(), two) << "never shrunk";
}

}  // namespace
}  // namespace kelvo::lit_renderer
