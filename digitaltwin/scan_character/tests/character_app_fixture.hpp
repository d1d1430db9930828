/*
 * Gives each test its own folder of tiny generated assets and an app that reads from it, so a test
 * can spawn entities, step frames and inspect the components left behind. The asset files are
 * written before the asset plugin is pointed at their folder, and the clock is advanced before the
 * app updates, so systems see the new delta in that same update.
 */
#pragma once
// A headless app over a tiny generated asset set in a temporary folder: the
// asset server loads inline, the clock is stepped by hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fw/app.hpp"
#include "fw/asset.hpp"
#include "fw/image_io/image_loader.hpp"
#include "fw/scene/camera.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/transform_plugin.hpp"
#include "kelvo/digitaltwin/scan_character/character_residency.hpp"
#include "kelvo/digitaltwin/scan_character/scan_character_plugin.hpp"
#include "kelvo/tools/scan_asset_writer.hpp"

namespace scan_test {

namespace sc = kelvo::digitaltwin::scan_character;

class CharacterApp : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id plus test name keeps test processes that run side by side out of each other's
    // folders.
    dir = std::filesystem::temp_directory_path() /
          ("kelvo-scan-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::string error;
    ASSERT_TRUE(kelvo::tools::write_scan_assets(dir, {.tiny = true}, error)) << error;
    fw::AssetPlugin assets;
    assets.file_path = dir.string();
    assets.server_settings.inline_tasks = true;
    app.add_plugins(std::move(assets), fw::ImageIoPlugin{}, fw::TransformPlugin{}, sc::ScanCharacterPlugin{});
    app.world().insert_resource(fw::Time<>{});
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // One frame of `dt` seconds.
  void frame(float dt = 1.0f / 60.0f) {
    app.world().resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f32(dt));
    app.update();
  }
  void frames(int n, float dt = 1.0f / 60.0f) {
    for (int i = 0; i < n; ++i) frame(dt);
  }
  fw::Entity spawn_camera(fw::Vec3 at) {
    return app.world().spawn(fw::Camera{}, fw::Camera3d{}, fw::Transform::from_translation(at)).id();
  }
  // Dereferences without a check, so the entity must already carry a status; residency instead
  // returns null when the component is absent, which tests use to see that it was removed.
  const sc::CharacterAssetStatus& status(fw::Entity e) { return *app.world().get<sc::CharacterAssetStatus>(e); }
  const sc::CharacterResidency* residency(fw::Entity e) { return app.world().get<sc::CharacterResidency>(e); }

  std::filesystem::path dir;
  fw::App app;
};

}  // namespace scan_test
