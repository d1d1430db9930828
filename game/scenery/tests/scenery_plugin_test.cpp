// The plugin in a bare application: start-up makes the river material and
// the lamp layout, and frames without camera, sun or window sites change
// nothing.

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/engine/core/device_capabilities.hpp"
#include "kelvo/game/scene_look/scene_look_plugin.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"
#include "kelvo/game/scenery/river_material.hpp"
#include "kelvo/game/scenery/scenery_plugin.hpp"

namespace kelvo::game {
namespace {

TEST(SceneryPlugin, start_up_builds_the_material_and_lamp_layout) {
  fw::App app;
  app.add_plugins(fw::TaskPoolPlugin{});
  app.add_plugins(fw::TimePlugin{});
  app.add_plugins(fw::AssetPlugin{});
  app.insert_resource(engine::DynamicQualityController{});
  app.insert_resource(engine::DeviceCapabilities{});
  app.add_plugins(SceneLookPlugin{});
  app.add_plugins(SceneryPlugin{});
  app.update();
  app.update();
  const auto& handle = app.world().resource<rivers::RiverMaterialHandle>();
  const auto* material = app.world().resource<fw::Assets<rivers::RiverMaterial>>().get(handle.handle);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(*material, rivers::RiverMaterial{});  // no sun yet: starting values
  EXPECT_EQ(app.world().resource<street_lights::StreetLampIndex>().lamp_count, 23713u);
  // The focus sits at the origin: the cells around it have collider entities.
  EXPECT_FALSE(app.world().resource<street_lights::StreetFixtureColliders>().spawned.empty());
}

}  // namespace
}  // namespace kelvo::game
