/*
 * Builds a headless app with the render plugin and returns it finished and cleaned up, ready for
 * its first update. The order counts: task pools come first, the platform resource goes in before
 * the render plugin, and before_finish runs between adding the plugins and finishing them.
 */
#pragma once
// A headless application with the render plugin over software adapters.

#include "fake_platform.hpp"
#include "fw/app/app.hpp"
#include "fw/app/task_pool_plugin.hpp"
#include "fw/core/fatal.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/render/core/render_plugin.hpp"

namespace kelvo::render::testing {

// `before_finish` adds what must be built before the plugins finish.
inline fw::App render_app_with(void (*before_finish)(fw::App&), RenderPlugin plugin = {},
                               RenderPlatform platform_ = platform({adapter("Test GPU", gpu_core::DeviceType::DiscreteGpu)})) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{}, fw::TimePlugin{}, fw::AssetPlugin{}, fw::ImagePlugin{});
  app.insert_resource(std::move(platform_));
  // Automatic creation gets its settings from a FakeEnv, while any other choice made by the caller
  // is left as it is.
  if (plugin.render_creation.is_automatic())
    plugin.render_creation = RenderCreation::automatic(WebvaneSettings::from_env(FakeEnv{}.env()));
  app.add_plugins(std::move(plugin));
  if (before_finish) before_finish(app);
  // Finishing requires the plugins to be ready right after the build, so this stops at once
  // instead of waiting for them.
  if (app.plugins_state() != fw::PluginsState::Ready) fw::fatal("the render plugin is not ready after build");
  app.finish();
  app.cleanup();
  return app;
}

inline fw::App render_app(RenderPlugin plugin = {}, RenderPlatform platform_ =
                                                        platform({adapter("Test GPU", gpu_core::DeviceType::DiscreteGpu)})) {
  return render_app_with(nullptr, std::move(plugin), std::move(platform_));
}

inline fw::World& render_world(fw::App& app) { return app.sub_app(fw::RenderApp{}).world(); }

}  // namespace kelvo::render::testing
