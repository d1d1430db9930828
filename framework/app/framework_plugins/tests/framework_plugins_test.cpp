/*
 * Checks the group in both ways it is used: added whole to an app that then runs a few frames, and
 * edited as a builder without an app.
 */
#include "fw/app/framework_plugins.hpp"

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/gltf/gltf_loader.hpp"
#include "fw/scene/light.hpp"
#include "fw/scene/scene_plugin.hpp"
#include "fw/window/window.hpp"
#include "fw/window/window_plugin.hpp"

namespace {

TEST(FrameworkPlugins, adds_every_member_once_and_runs_headless_frames) {
  fw::App app;
  fw::PluginGroupBuilder group = fw::FrameworkPlugins{}.build();
  fw::WindowLoopPlugin loop;
  // The frame limit lets app.run() return by itself, so the exit value can be checked below.
  loop.frame_limit = 3;
  group.set(std::move(loop));
  // A setting inserted before the group survives it.
  app.insert_resource(fw::AmbientLight{.brightness = 85.0f});
  app.add_plugins(std::move(group));
  EXPECT_TRUE(app.is_plugin_added<fw::WindowPlugin>());
  EXPECT_TRUE(app.is_plugin_added<fw::AssetPlugin>());
  EXPECT_TRUE(app.is_plugin_added<fw::ScenePlugin>());
  EXPECT_TRUE(app.is_plugin_added<fw::GltfPlugin>());
  EXPECT_EQ(app.run(), fw::AppExit::success());
  EXPECT_EQ(app.world().resource<fw::AmbientLight>().brightness, 85.0f);
}

TEST(FrameworkPlugins, members_are_replaced_or_disabled_by_type) {
  fw::PluginGroupBuilder group = fw::FrameworkPlugins{}.build();
  const std::size_t members = group.entries().size();
  fw::AssetPlugin assets;
  assets.file_path = "elsewhere";
  group.set(std::move(assets));
  // set swaps the entry of the same type instead of adding another, so the count stays at 14.
  EXPECT_EQ(group.entries().size(), members);
  EXPECT_EQ(members, 14u);
  group.disable<fw::GltfPlugin>();
  EXPECT_FALSE(group.enabled<fw::GltfPlugin>());
}

}  // namespace
