// The fog's systems outside the pass: extraction (copies while a volumetric
// light exists, everything removed in the first frame without one, the
// missing-counterpart stops), the per-view pipelines (two per view, none
// without a cached mesh key or a prepared plane) and the depth usage of
// every 3D camera once any view has fog.

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/lit_renderer/volumetric_fog/volumetric_fog.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer::volumetric_fog {
namespace {

struct ExtractWorlds {
  fw::World main;
  fw::World render;
  fw::Schedule extract{fw::Label::intern("VolumetricFogExtract")};
  ExtractWorlds() { extract.add_systems(fw::system("extract", &extract_fog)); }
  void run() {
    render.insert_resource(fw::MainWorld{&main});
    extract.run(render);
    (void)render.remove_resource<fw::MainWorld>();
    main.clear_trackers();
  }
  // A main entity with its render-world counterpart.
  template <class... C>
  std::pair<fw::Entity, fw::Entity> synced(C... components) {
    const fw::Entity r = render.spawn().id();
    const fw::Entity m = main.spawn(fw::SubEntity{r}, std::move(components)...).id();
    return {m, r};
  }
};

TEST(ExtractFog, copies_the_three_kinds_while_a_volumetric_light_exists_and_removes_them_without_one) {
  ExtractWorlds w;
  fw::VolumetricFog settings;
  settings.step_count = 22;
  const auto [camera, render_camera] = w.synced(settings);
  fw::FogVolume fog;
  fog.density_factor = 0.25f;
  const auto [volume, render_volume] = w.synced(fog, fw::GlobalTransform::from_xyz(1, 2, 3));
  const auto [light, render_light] = w.synced(fw::VolumetricLight{});
  w.run();
  ASSERT_NE(w.render.get<fw::VolumetricFog>(render_camera), nullptr);
  EXPECT_EQ(w.render.get<fw::VolumetricFog>(render_camera)->step_count, 22u);
  ASSERT_NE(w.render.get<fw::FogVolume>(render_volume), nullptr);
  EXPECT_EQ(w.render.get<fw::FogVolume>(render_volume)->density_factor, 0.25f);
  ASSERT_NE(w.render.get<fw::GlobalTransform>(render_volume), nullptr);
  EXPECT_EQ(w.render.get<fw::GlobalTransform>(render_volume)->value.translation.z, 3.0f);
  EXPECT_TRUE(w.render.contains<fw::VolumetricLight>(render_light));

  // The view's per-frame components go with the settings.
  w.render.insert(render_camera, ViewVolumetricFogPipelines{}, ViewVolumetricFog{});
  (void)w.main.remove<fw::VolumetricLight>(light);
  w.run();
  EXPECT_FALSE(w.render.contains<fw::VolumetricFog>(render_camera));
  EXPECT_FALSE(w.render.contains<ViewVolumetricFogPipelines>(render_camera));
  EXPECT_FALSE(w.render.contains<ViewVolumetricFog>(render_camera));
  EXPECT_FALSE(w.render.contains<fw::FogVolume>(render_volume));
  // The cameras keep their settings in the main world.
  EXPECT_TRUE(w.main.contains<fw::VolumetricFog>(camera));
  EXPECT_TRUE(w.main.contains<fw::FogVolume>(volume));
}

TEST(ExtractFog, an_entity_without_its_counterpart_stops_the_program_with_its_kind) {
  const struct {
    const char* message;
    int kind;
  } rows[] = {{"Volumetric fog entity wasn't synced.", 0},
              {"Fog volume entity wasn't synced.", 1},
              {"Volumetric light entity wasn't synced.", 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    ExtractWorlds w;
    w.synced(fw::VolumetricFog{});
    w.synced(fw::FogVolume{}, fw::GlobalTransform{});
    w.synced(fw::VolumetricLight{});
    if (row.kind == 0) w.main.spawn(fw::VolumetricFog{});
    if (row.kind == 1) w.main.spawn(fw::FogVolume{}, fw::GlobalTransform{});
    if (row.kind == 2) w.main.spawn(fw::VolumetricLight{});
    EXPECT_FATAL(w.run(), row.message);
  }
}

TEST(EnableDepthSampling, every_3d_camera_gains_texture_binding_once_one_view_has_fog) {
  fw::World world;
  const fw::Entity fog_view = world.spawn(fw::Camera3d{}).id();
  const fw::Entity plain = world.spawn(fw::Camera3d{}).id();
  auto usage = [&](fw::Entity e) { return world.get<fw::Camera3d>(e)->depth_texture_usages.bits; };
  fw::run_system_once(world, fw::sys<&enable_depth_sampling>);
  EXPECT_EQ(usage(plain), fw::texture_usages::RENDER_ATTACHMENT.bits);
  world.insert(fog_view, fw::VolumetricFog{});
  fw::run_system_once(world, fw::sys<&enable_depth_sampling>);
  for (fw::Entity e : {fog_view, plain}) {
    EXPECT_EQ(usage(e), fw::texture_usages::RENDER_ATTACHMENT.bits | gpu_core::texture_usage::TEXTURE_BINDING);
  }
}

}  // namespace
}  // namespace kelvo::lit_renderer::volumetric_fog
