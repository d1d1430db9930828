// The wardrobe-hair plugin in a headless app: the start-up texture asset and
// its resource, and the image the texture bytes become.

#include "kelvo/digitaltwin/wardrobe_hair/wardrobe_hair_plugin.hpp"

#include <gtest/gtest.h>

#include "fw/app/main_schedule.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/scene/mesh.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/time/time_plugin.hpp"
#include "kelvo/digitaltwin/hair/wardrobe_hair_texture.hpp"
#include "kelvo/digitaltwin/hair_physics/hair_physics_plugin.hpp"

namespace kelvo::digitaltwin::hair {
namespace {

// Returns the app before its first update, so a test can look at the state between plugin build
// and start-up. With with_images false the image asset store is left out, which the failure test
// needs; physics_first puts HairPhysicsPlugin in ahead of WardrobeHairPlugin.
fw::App headless_app(bool with_images, bool physics_first = false) {
  fw::testing::init_task_pools();
  fw::App app;
  app.add_plugins(fw::MinimalPlugins{});
  fw::AssetPlugin assets;
  assets.server_settings.inline_tasks = true;
  app.add_plugins(std::move(assets));
  if (with_images) fw::init_asset<fw::Image>(app);
  fw::init_asset<fw::Mesh>(app);
  if (physics_first) app.add_plugins(hair_physics::HairPhysicsPlugin{});
  app.add_plugins(WardrobeHairPlugin{});  // a second physics plugin would stop the program
  return app;
}

TEST(WardrobeHairPlugin, startup_adds_the_texture_once_with_its_mip_chain) {
  fw::App app = headless_app(true);
  EXPECT_FALSE(app.world().contains_resource<WardrobeHairTexture>()) << "inserted by start-up, not by build";
  app.update();
  ASSERT_TRUE(app.world().contains_resource<WardrobeHairTexture>());
  // The id is kept to compare with the handle after further frames.
  const fw::AssetId<fw::Image> id = app.world().resource<WardrobeHairTexture>().handle.id();
  const auto& images = app.world().resource<fw::Assets<fw::Image>>();
  EXPECT_EQ(images.len(), 1u);
  const fw::Image* image = images.get(id);
  // ASSERT rather than EXPECT, because the checks below dereference the pointer.
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 256u);
  EXPECT_EQ(image->height(), 512u);
  // The longer side sets the count: 512, 256, 128 and so on down to 1 makes 10 levels.
  EXPECT_EQ(image->texture_descriptor.mip_level_count, 10u);
  EXPECT_EQ(image->texture_descriptor.format, fw::TextureFormat::Rgba8UnormSrgb);
  EXPECT_EQ(image->asset_usage, fw::RenderAssetUsages::all());
  EXPECT_TRUE(image->texture_descriptor.usage.contains(fw::texture_usages::TEXTURE_BINDING));
  EXPECT_TRUE(image->texture_descriptor.usage.contains(fw::texture_usages::COPY_SRC));
  EXPECT_TRUE(image->texture_descriptor.usage.contains(fw::texture_usages::COPY_DST));
  ASSERT_TRUE(image->data.has_value());
  // The asset must carry the generated bytes unchanged, with the whole mip chain in one buffer.
  EXPECT_EQ(*image->data, make_hair_texture_image().bytes);
  // Level 1 (128 x 256) follows the 512 x 256 x 4 bytes of level 0.
  EXPECT_EQ(image->mip_layer_offset(1, 0), 512u * 256u * 4u);
  // Level 9 is a single texel of 4 bytes, so it starts 4 bytes before the end of the data.
  EXPECT_EQ(image->mip_layer_offset(9, 0), image->data->size() - 4u);
  // Start-up runs once: later frames neither add a second image nor swap
  // the handle.
  app.update();
  app.update();
  EXPECT_EQ(app.world().resource<fw::Assets<fw::Image>>().len(), 1u);
  EXPECT_EQ(app.world().resource<WardrobeHairTexture>().handle.id(), id);
}

// Compares the converted image with the texel function directly, which ties the byte layout to the
// (j, i) coordinates.
TEST(WardrobeHairPlugin, texture_image_spot_texels) {
  const fw::Image image = hair_texture_as_image(make_hair_texture_image());
  // j is the column (0..255) and i the row (0..511). The points off the diagonal, such as (77,
  // 300), would expose swapped axes, and (255, 511) is the last texel of level 0.
  for (const auto& [j, i] : {std::pair{0u, 0u}, std::pair{128u, 0u}, std::pair{77u, 300u}, std::pair{255u, 511u}}) {
    const auto px = image.pixel_bytes(j, i);
    ASSERT_TRUE(px.has_value());
    const auto want = hair_texel(j, i);
    EXPECT_TRUE(std::equal(px->begin(), px->end(), want.begin(), want.end())) << j << "," << i;
  }
}

TEST(WardrobeHairPlugin, texture_without_image_assets_stops_the_program) {
  // Building must succeed without the image store; the failure is expected only when update runs
  // the start-up system.
  fw::App app = headless_app(false);
  EXPECT_FATAL_PREFIX(app.update(), "System kelvo::digitaltwin::hair::wardrobe_hair::make_hair_texture");
}

TEST(WardrobeHairPlugin, adds_hair_physics_once_whether_or_not_it_is_already_there) {
  fw::App alone = headless_app(true);
  EXPECT_TRUE(alone.is_plugin_added(hair_physics::HAIR_PHYSICS_PLUGIN_NAME));
  // Here the physics plugin is already present when WardrobeHairPlugin is built, so this line
  // passes only if that plugin checks before adding its own.
  fw::App app = headless_app(true, true);
  EXPECT_TRUE(app.is_plugin_added(hair_physics::HAIR_PHYSICS_PLUGIN_NAME));
  app.update();
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair
