/*
 * Adds the medium plugin to two apps, one without a render sub-app and one with it, and checks
 * what each then holds. Both tests start from the same helper, which supplies task pools and asset
 * support. The second test puts a software device and queue into the render world before adding
 * the plugin, then runs the start-up schedule by hand, because the sampler appears only with that
 * run.
 */
#include "kelvo/lit_renderer/medium/scattering_medium_plugin.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/medium/scattering_medium_sampler.hpp"
#include "kelvo/lit_renderer/medium/gpu_scattering_medium.hpp"
#include "kelvo/render/core/render_asset.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

fw::App base_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  return app;
}

// Plugins are looked up by this text, which is not derived from the C++ type names, so it has to
// match the registered name character for character.
constexpr const char* RENDER_ASSET_PLUGIN =
    "volmar_render::render_asset::RenderAssetPlugin<volmar_pbr::medium::GpuScatteringMedium>";

TEST(ScatteringMediumPlugin, without_a_render_app_adds_the_medium_store_and_its_render_asset_plugin) {
  fw::App app = base_app();
  EXPECT_EQ(ScatteringMediumPlugin{}.name(), "volmar_pbr::medium::ScatteringMediumPlugin");
  app.add_plugins(ScatteringMediumPlugin{});
  EXPECT_TRUE(app.world().contains_resource<fw::Assets<fw::ScatteringMedium>>());
  EXPECT_TRUE(app.is_plugin_added(RENDER_ASSET_PLUGIN));
}

TEST(ScatteringMediumPlugin, render_start_up_makes_the_shared_medium_sampler_and_the_render_asset_stores) {
  render::testing::SoftwareGpu gpu;
  fw::App app = base_app();
  // The sub-app goes in ahead of the plugin, so the render world and its device are already there
  // when the plugin is added.
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::World& render = app.get_sub_app(fw::label<fw::RenderApp>())->world();
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  app.add_plugins(ScatteringMediumPlugin{});
  EXPECT_TRUE(app.is_plugin_added(RENDER_ASSET_PLUGIN));
  // Absent here and present after the schedule has run, which shows that start-up makes the
  // sampler and not the adding of the plugin.
  EXPECT_FALSE(render.contains_resource<ScatteringMediumLutSampler>());
  render.run_schedule(fw::label<render::RenderStartup>());
  EXPECT_TRUE(render.contains_resource<ScatteringMediumLutSampler>());
  EXPECT_TRUE(render.contains_resource<render::RenderAssets<GpuScatteringMedium>>());
  EXPECT_EQ(scattering_medium_sampler_descriptor().label, "scattering_medium_sampler");
}

}  // namespace
}  // namespace kelvo::lit_renderer
