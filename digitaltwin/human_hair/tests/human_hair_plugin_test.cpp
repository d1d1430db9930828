// HumanHairPlugin in a headless app: the hair material becomes a material
// type (its asset store, the component's reflection, the specialisation
// bookkeeping); the plugin is unique and refused once the app finished.

#include "kelvo/digitaltwin/human_hair/human_hair_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/asset/assets.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/digitaltwin/human_hair/hair_material.hpp"
#include "kelvo/lit_renderer/material/material_instances.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

fw::App headless_app() {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::MinimalPlugins{});
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets));
  fw::init_asset<fw::Mesh>(app);
  return app;
}

TEST(HumanHairPlugin, registers_the_hair_material_type) {
  fw::App app = headless_app();
  app.add_plugins(HumanHairPlugin{});
  EXPECT_TRUE(app.is_plugin_added(HUMAN_HAIR_PLUGIN_NAME));
  EXPECT_TRUE(app.world().contains_resource<fw::Assets<HairMaterial>>());
  EXPECT_TRUE(app.world().contains_resource<lit_renderer::EntitiesNeedingSpecialization<HairMaterial>>());
  // A material added and an update run: the store keeps it.
  HairMaterial m;
  m.extension.sheen = fw::Vec4(0.4f, 0.08f, 0.04f, 0.6f);
  const auto handle = app.world().resource_mut<fw::Assets<HairMaterial>>().write().add(m);
  app.update();
  const HairMaterial* stored = app.world().resource<fw::Assets<HairMaterial>>().get(handle.id());
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->extension.sheen.w, 0.6f);
}

TEST(HumanHairPlugin, is_refused_after_the_app_finished) {
  fw::App app = headless_app();
  app.finish();
  EXPECT_FATAL(app.add_plugins(HumanHairPlugin{}),
               "Plugins cannot be added after App::cleanup() or App::finish() has been called.");
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
