// Core2dPlugin's schedule: view systems that plugins built before it added to
// Core2d are kept, and they run in the pass sets it orders.

#include "kelvo/render_passes/core_2d/core_2d_plugin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::render_passes {
namespace {

TEST(Core2dPlugin, keeps_the_view_systems_plugins_built_before_it_added_to_core2d) {
  fw::App app;
  app.insert_sub_app(fw::label<fw::RenderApp>(), std::make_unique<fw::SubApp>());
  fw::SubApp& sub = *app.get_sub_app(fw::label<fw::RenderApp>());
  sub.add_systems(Core2d{}, fw::SystemConfigs(fw::system("sprite_prepass_first", [] {})).in_set(Core2dPassSet::Prepass));
  sub.add_systems(Core2d{}, fw::SystemConfigs(fw::system("overlay_after_main", [] {})).in_set(Core2dPassSet::EarlyPostProcess));
  app.add_plugins(Core2dPlugin{});
  fw::Schedule* core = sub.world().resource_mut<fw::Schedules>().bypass_change_detection().get(fw::label<Core2d>());
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(core->build_settings().auto_insert_apply_deferred);
  const std::vector<std::string> names = core->ordered_system_names(sub.world());
  const auto at = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  const std::ptrdiff_t end = std::ptrdiff_t(names.size());
  ASSERT_LT(at("sprite_prepass_first"), end);
  ASSERT_LT(at("overlay_after_main"), end);
  ASSERT_LT(at("volmar_core_pipeline::core_2d::main_transparent_pass_2d"), end);
  ASSERT_LT(at("volmar_core_pipeline::tonemapping::tonemapping"), end);
  // The chained sets order the earlier plugin's systems around the main passes.
  EXPECT_LT(at("sprite_prepass_first"), at("volmar_core_pipeline::core_2d::main_opaque_pass_2d"));
  EXPECT_LT(at("volmar_core_pipeline::core_2d::main_transparent_pass_2d"), at("overlay_after_main"));
  EXPECT_LT(at("overlay_after_main"), at("volmar_core_pipeline::tonemapping::tonemapping"));
}

}  // namespace
}  // namespace kelvo::render_passes
