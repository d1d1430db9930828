// The reflection settings bring the two prepasses the pass reads: the
// engine counts the markers a camera lacked as its own when it inserts the
// settings, and without them no view is ever specialised.

#include <gtest/gtest.h>

#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "kelvo/lit_renderer/ssr/ssr.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"

namespace kelvo::lit_renderer::ssr {
namespace {

struct PlainCamera {};

TEST(SsrPlugin, a_camera_given_the_settings_gains_the_depth_and_deferred_prepasses) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
  render::init_shader_assets(app);
  app.add_plugins(ScreenSpaceReflectionsPlugin{});
  fw::World& w = app.world();
  const fw::Entity spawned = w.spawn(ScreenSpaceReflections{}).id();
  // Inserted later, as the engine's camera lighting does.
  const fw::Entity inserted = w.spawn(PlainCamera{}).id();
  w.insert(inserted, ScreenSpaceReflections{});
  for (const fw::Entity e : {spawned, inserted}) {
    EXPECT_TRUE(w.contains<render_passes::DepthPrepass>(e));
    EXPECT_TRUE(w.contains<render_passes::DeferredPrepass>(e));
    EXPECT_FALSE(w.contains<render_passes::NormalPrepass>(e)) << "the pass reads no prepass normals";
  }
  // Removing the settings leaves the markers: who added them removes them.
  w.remove<ScreenSpaceReflections>(inserted);
  EXPECT_TRUE(w.contains<render_passes::DeferredPrepass>(inserted));
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssr
