// Light preparation frame by frame in a render world on the software GPU:
// camera views, extracted lights and sorted cameras set by hand, one run of
// prepare_lights per frame with its commands applied after it.

#include "kelvo/lit_renderer/shadows/prepare_lights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fw/ecs/function_system.hpp"
#include "fw/ecs/schedule.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/lights/view_light_offsets.hpp"
#include "kelvo/lit_renderer/shadows/light_render_systems.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::RetainedViewEntity;

struct LightPrepFrames {
  std::unique_ptr<render::testing::SoftwareGpu> gpu;
  fw::World world;
  fw::Schedule schedule{fw::label<render::Render>()};
  fw::Entity next_main = fw::Entity::from_raw(9000, 1);

  explicit LightPrepFrames(std::unique_ptr<render::testing::SoftwareGpu> g = std::make_unique<render::testing::SoftwareGpu>())
      : gpu(std::move(g)) {
    world.insert_resource(render::RenderDevice{gpu->pair.first});
    world.insert_resource(render::RenderQueue{gpu->pair.second});
    world.insert_resource(render::TextureCache{});
    world.insert_resource(LightMeta{});
    world.insert_resource(GlobalClusterableObjectMeta{true});
    world.insert_resource(ShadowPhases{});
    world.insert_resource(LightKeyCache{});
    world.insert_resource(SpecializedShadowMaterialPipelineCache{});
    world.insert_resource(render::SortedCameras{});
    world.insert_resource(render::GpuPreprocessingSupport{2});
    world.insert_resource(LightRenderSummary{});
    schedule.add_systems(fw::system("volmar_pbr::render::light::prepare_lights", &prepare_lights));
  }
  void frame() { schedule.run(world); }
  fw::Entity main_id() {
    next_main = fw::Entity::from_raw(next_main.index() + 1, 1);
    return next_main;
  }

  fw::Entity camera() {
    render::ExtractedView view;
    const fw::Entity main = main_id();
    view.retained_view_entity = {main, std::nullopt, 0};
    view.viewport = {0, 0, 800, 600};
    const fw::Entity e = world.spawn(render::ExtractedCamera{}, std::move(view), fw::MainEntity{main}).id();
    render::SortedCamera sorted;
    sorted.entity = e;
    world.resource_mut<render::SortedCameras>().write().cameras.push_back(sorted);
    return e;
  }
  fw::Entity point(ExtractedPointLight light) {
    return world.spawn(light, fw::MainEntity{main_id()}, fw::CubemapFrusta{}, fw::RenderLayers{}).id();
  }
  fw::Entity spot(ExtractedPointLight light) {
    light.spot_light_angles = SpotLightAngles{0.3f, 0.6f};
    return world.spawn(light, fw::MainEntity{main_id()}, fw::Frustum{}, fw::RenderLayers{}).id();
  }
  // A shadowed sun with `cascades` cascades (and as many far bounds) for each camera.
  fw::Entity sun(std::vector<fw::Entity> cameras, std::size_t cascades) {
    return world.spawn(sun_record(cameras, cascades), fw::MainEntity{main_id()}, fw::RenderLayers{}).id();
  }
  static ExtractedDirectionalLight sun_record(const std::vector<fw::Entity>& cameras, std::size_t cascades) {
    ExtractedDirectionalLight light;
    light.shadow_maps_enabled = true;
    light.illuminance = 1000.0f;
    light.cascade_shadow_config.bounds.clear();
    for (std::size_t i = 0; i < cascades; ++i) light.cascade_shadow_config.bounds.push_back(10.0f * float(i + 1));
    for (fw::Entity c : cameras) {
      light.cascades.emplace_back(c, std::vector<fw::Cascade>(cascades));
      light.frusta.emplace_back(c, std::vector<fw::Frustum>(cascades));
    }
    return light;
  }
  template <class T>
  T& edit(fw::Entity e) {
    return world.get_mut<T>(e)->write();
  }
  std::vector<fw::Entity> point_views(fw::Entity light) {
    return world.get<PointAndSpotLightViewEntities>(light)->entities;
  }
  bool phase(const RetainedViewEntity& key) { return world.resource<ShadowPhases>().contains(key); }
  std::size_t phase_count() { return world.resource<ShadowPhases>().phases.size(); }
};

ExtractedPointLight shadowed() {
  ExtractedPointLight light;
  light.shadow_maps_enabled = true;
  light.range = 10.0f;
  light.intensity = 100.0f;
  return light;
}

TEST(PrepareLights, without_a_camera_view_nothing_is_prepared) {
  LightPrepFrames f;
  const fw::Entity light = f.point(shadowed());
  f.frame();
  EXPECT_TRUE(f.point_views(light).empty());
  EXPECT_EQ(f.phase_count(), 0u);
  EXPECT_EQ(f.world.resource<GlobalClusterableObjectMeta>().record_count, 0u);
}

// No shadow-casting light: the point texture still holds one cube and the
// directional texture one layer; storage form keeps one zero record.
TEST(PrepareLights, an_unlit_frame_binds_minimal_textures_and_one_record) {
  LightPrepFrames f;
  const fw::Entity camera = f.camera();
  f.frame();
  const auto* bindings = f.world.get<ViewShadowBindings>(camera);
  ASSERT_NE(bindings, nullptr);
  EXPECT_EQ(bindings->point_light_depth_texture.texture->size().depth_or_array_layers, 6u);
  EXPECT_EQ(bindings->point_light_depth_texture.texture->size().width, fw::PointLightShadowMap{}.size);
  EXPECT_EQ(bindings->directional_light_depth_texture.texture->size().depth_or_array_layers, 1u);
  EXPECT_EQ(bindings->directional_light_depth_texture.texture->format(), gpu_core::TextureFormat::Depth32Float);
  EXPECT_TRUE(f.world.contains<ViewLightsUniformOffset>(camera));
  EXPECT_TRUE(f.world.get<ViewLightEntities>(camera)->lights.empty());
  EXPECT_EQ(f.world.resource<GlobalClusterableObjectMeta>().record_count, 1u);
}

// Frame table of one shadowed point light: six views built once, kept while
// the light is unchanged (a mark left on a view survives), rebuilt on the
// same entities when its colour changes, despawned with their six phases,
// key and pipeline cache entries when it stops casting shadows.
TEST(PrepareLights, point_views_persist_rebuild_in_place_and_retire_with_their_phases) {
  LightPrepFrames f;
  f.camera();
  const fw::Entity light = f.point(shadowed());
  const fw::Entity main = f.world.get<fw::MainEntity>(light)->entity;
  f.frame();
  const std::vector<fw::Entity> views = f.point_views(light);
  ASSERT_EQ(views.size(), 6u);
  for (std::uint32_t face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    const fw::Entity v = views[face];
    EXPECT_EQ(*f.world.get<LightEntity>(v), (LightEntity{LightEntity::Kind::Point, light, 0, face}));
    EXPECT_EQ(f.world.get<render::ExtractedView>(v)->retained_view_entity, (RetainedViewEntity{main, std::nullopt, face}));
    EXPECT_EQ(f.world.get<render::ExtractedView>(v)->viewport.width, fw::PointLightShadowMap{}.size);
    EXPECT_TRUE(f.world.contains<render_passes::RootNonCameraView>(v));
    EXPECT_FALSE(f.world.contains<render::NoIndirectDrawing>(v));
    EXPECT_TRUE(f.phase({main, std::nullopt, face}));
  }
  EXPECT_EQ(f.world.get<ShadowView>(views[0])->pass_name, "shadow_point_light_0_+x");
  EXPECT_EQ(f.world.get<ShadowView>(views[5])->pass_name, "shadow_point_light_0_-z");
  f.world.resource_mut<LightKeyCache>().write().keys[{main, std::nullopt, 2}] = 7;
  f.world.resource_mut<SpecializedShadowMaterialPipelineCache>().write().views[{main, std::nullopt, 2}];

  // A kept view's layer is cleared by the first pass of every frame: the
  // first-use flag a pass used up is armed again.
  f.world.get<ShadowView>(views[3])->depth_attachment.data.depth_first_use->store(false);
  f.edit<ShadowView>(views[0]).pass_name = "marked";
  f.frame();
  EXPECT_EQ(f.point_views(light), views);
  EXPECT_EQ(f.world.get<ShadowView>(views[0])->pass_name, "marked") << "an unchanged light keeps its views";
  EXPECT_TRUE(f.world.get<ShadowView>(views[3])->depth_attachment.data.depth_first_use->load());
  EXPECT_EQ(f.phase_count(), 6u);

  f.edit<ExtractedPointLight>(light).color = fw::LinearRgba{1, 0, 0, 1};
  f.frame();
  EXPECT_EQ(f.point_views(light), views);
  EXPECT_EQ(f.world.get<ShadowView>(views[0])->pass_name, "shadow_point_light_0_+x");

  f.edit<ExtractedPointLight>(light).shadow_maps_enabled = false;
  f.frame();
  EXPECT_TRUE(f.point_views(light).empty());
  for (fw::Entity v : views) EXPECT_FALSE(f.world.is_alive(v));
  EXPECT_EQ(f.phase_count(), 0u);
  EXPECT_TRUE(f.world.resource<LightKeyCache>().keys.empty());
  EXPECT_TRUE(f.world.resource<SpecializedShadowMaterialPipelineCache>().views.empty());
}

// Spot lights render into the directional texture after the cascades.
TEST(PrepareLights, a_spot_view_follows_the_cascade_layers) {
  LightPrepFrames f;
  const fw::Entity camera = f.camera();
  f.sun({camera}, 2);
  const fw::Entity spot = f.spot(shadowed());
  f.frame();
  ASSERT_EQ(f.point_views(spot).size(), 1u);
  const fw::Entity view = f.point_views(spot)[0];
  EXPECT_EQ(f.world.get<ShadowView>(view)->pass_name, "shadow_spot_light_0");
  EXPECT_EQ(f.world.get<LightEntity>(view)->kind, LightEntity::Kind::Spot);
  EXPECT_EQ(f.world.get<ViewShadowBindings>(camera)->directional_light_depth_texture.texture->size().depth_or_array_layers,
            3u);
}

// Two cameras, one sun with four cascades: each camera its own four views,
// both in layers 0 to 3; 4 -> 3 cascades respawns; a camera that stops being
// a view loses its cascade views at the end of the next run.
TEST(PrepareLights, cascade_views_belong_to_one_camera_and_follow_the_cascade_count) {
  LightPrepFrames f;
  const fw::Entity a = f.camera();
  const fw::Entity b = f.camera();
  const fw::Entity sun = f.sun({a, b}, 4);
  const fw::Entity sun_main = f.world.get<fw::MainEntity>(sun)->entity;
  f.frame();
  const std::vector<fw::Entity> views_a = f.world.get<ViewLightEntities>(a)->lights;
  const std::vector<fw::Entity> views_b = f.world.get<ViewLightEntities>(b)->lights;
  ASSERT_EQ(views_a.size(), 4u);
  ASSERT_EQ(views_b.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(views_a[i], views_b[i]);
    EXPECT_EQ(f.world.get<ShadowView>(views_a[i])->pass_name, "shadow_directional_light_0_cascade_" + std::to_string(i));
    EXPECT_EQ(f.world.get<ShadowView>(views_b[i])->pass_name, "shadow_directional_light_0_cascade_" + std::to_string(i));
    const fw::Entity camera_a_main = f.world.get<fw::MainEntity>(a)->entity;
    EXPECT_EQ(f.world.get<render::ExtractedView>(views_a[i])->retained_view_entity,
              (RetainedViewEntity{sun_main, camera_a_main, i}));
    EXPECT_EQ(*f.world.get<LightEntity>(views_a[i]), (LightEntity{LightEntity::Kind::Directional, sun, i, 0}));
    EXPECT_TRUE(std::isinf(f.world.get<fw::Frustum>(views_a[i])->half_spaces[fw::Frustum::Near].d()));
  }
  EXPECT_EQ(f.world.get<ViewShadowBindings>(a)->directional_light_depth_texture.texture->size().depth_or_array_layers,
            4u)
      << "both cameras use layers 0 to 3";
  EXPECT_EQ(f.phase_count(), 8u);

  f.frame();
  EXPECT_EQ(f.world.get<ViewLightEntities>(a)->lights, views_a) << "same count: same entities";

  f.edit<ExtractedDirectionalLight>(sun) = LightPrepFrames::sun_record({a, b}, 3);
  f.frame();
  const std::vector<fw::Entity> three = f.world.get<ViewLightEntities>(a)->lights;
  ASSERT_EQ(three.size(), 3u);
  for (fw::Entity old : views_a) {
    EXPECT_FALSE(f.world.is_alive(old));
    EXPECT_EQ(std::count(three.begin(), three.end(), old), 0);
  }
  EXPECT_EQ(f.phase_count(), 6u);

  f.world.resource_mut<render::SortedCameras>().write().cameras.pop_back();  // b
  f.frame();
  const std::vector<fw::Entity> b_views = f.world.get<ViewLightEntities>(b)->lights;
  for (fw::Entity v : b_views) EXPECT_FALSE(f.world.is_alive(v));
  EXPECT_EQ(f.world.get<DirectionalLightViewEntities>(sun)->entities.size(), 1u);
  EXPECT_EQ(f.phase_count(), 3u);
}

// A sun no camera sees any more (its record removed by extraction) still
// has the cascade views of a camera that goes retired.
TEST(PrepareLights, cascade_views_of_an_unextracted_sun_retire_with_their_camera) {
  LightPrepFrames f;
  const fw::Entity camera = f.camera();
  const fw::Entity sun = f.sun({camera}, 2);
  f.frame();
  const std::vector<fw::Entity> views = f.world.get<ViewLightEntities>(camera)->lights;
  ASSERT_EQ(views.size(), 2u);
  f.world.remove<ExtractedDirectionalLight>(sun);
  f.world.resource_mut<render::SortedCameras>().write().cameras.clear();
  f.frame();
  for (fw::Entity v : views) EXPECT_FALSE(f.world.is_alive(v));
  EXPECT_TRUE(f.world.get<DirectionalLightViewEntities>(sun)->entities.empty());
}

// A directional setting beyond the device's 2D limit: the texture is
// clamped, and so are the cascade viewports and occlusion subview sizes.
TEST(PrepareLights, cascade_viewports_use_the_clamped_texture_size) {
  gpu_core::AdapterConfig config = gpu_core::default_adapter_config();
  config.limits.max_texture_dimension_2d = 1024;
  LightPrepFrames f(std::make_unique<render::testing::SoftwareGpu>(config));
  f.world.insert_resource(fw::DirectionalLightShadowMap{4096});
  const fw::Entity camera = f.camera();
  const fw::Entity sun = f.sun({camera}, 1);
  f.edit<ExtractedDirectionalLight>(sun).occlusion_culling = true;
  f.frame();
  ASSERT_EQ(f.world.get<ViewLightEntities>(camera)->lights.size(), 1u);
  const fw::Entity view = f.world.get<ViewLightEntities>(camera)->lights[0];
  EXPECT_EQ(f.world.get<ViewShadowBindings>(camera)->directional_light_depth_texture.texture->size().width, 1024u);
  EXPECT_EQ(f.world.get<render::ExtractedView>(view)->viewport, (render::ViewRect{0, 0, 1024, 1024}));
  ASSERT_TRUE(f.world.contains<OcclusionCullingSubview>(view));
  EXPECT_EQ(f.world.get<OcclusionCullingSubview>(view)->depth_texture_size, 1024u);
  EXPECT_TRUE(f.world.contains<render::OcclusionCulling>(view));
  EXPECT_EQ(f.world.get<OcclusionCullingSubviewEntities>(camera)->entities, std::vector<fw::Entity>{view});
}

// A sun that stops occlusion culling: its reused cascade views lose the
// marker and the subview, and the camera no longer lists them, so nothing
// culls them against a pyramid that is no longer reduced.
TEST(PrepareLights, a_sun_that_stops_occlusion_culling_takes_it_off_its_reused_cascade_views) {
  LightPrepFrames f;
  const fw::Entity camera = f.camera();
  const fw::Entity sun = f.sun({camera}, 2);
  f.edit<ExtractedDirectionalLight>(sun).occlusion_culling = true;
  f.frame();
  const std::vector<fw::Entity> views = f.world.get<ViewLightEntities>(camera)->lights;
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(f.world.get<OcclusionCullingSubviewEntities>(camera)->entities, views);
  f.edit<ExtractedDirectionalLight>(sun).occlusion_culling = false;
  f.frame();
  ASSERT_EQ(f.world.get<ViewLightEntities>(camera)->lights, views) << "the cascade entities are reused";
  for (const fw::Entity v : views) {
    EXPECT_FALSE(f.world.contains<render::OcclusionCulling>(v));
    EXPECT_FALSE(f.world.contains<OcclusionCullingSubview>(v));
  }
  EXPECT_FALSE(f.world.contains<OcclusionCullingSubviewEntities>(camera));
}

// A shadowed sun whose cascades for a camera are late by a frame: one error
// line, no cascade views for that camera this frame, and the next frame
// with cascades builds them.
TEST(PrepareLights, a_sun_without_cascades_for_a_camera_casts_none_there_that_frame) {
  LightPrepFrames f;
  const fw::Entity camera = f.camera();
  const fw::Entity sun = f.sun({}, 4);
  {
    fw::testing::LogCapture logs(fw::LogLevel::Error);
    f.frame();
    EXPECT_EQ(logs.count("casts shadows but has no cascades for camera view"), 1u);
  }
  EXPECT_TRUE(f.world.get<ViewLightEntities>(camera)->lights.empty());
  EXPECT_EQ(f.phase_count(), 0u);
  f.edit<ExtractedDirectionalLight>(sun) = LightPrepFrames::sun_record({camera}, 4);
  f.frame();
  EXPECT_EQ(f.world.get<ViewLightEntities>(camera)->lights.size(), 4u);
}

// A light's render entity that goes takes its shadow views with it.
TEST(PrepareLights, despawning_a_light_despawns_its_views) {
  LightPrepFrames f;
  add_light_view_despawn_observers(f.world);
  const fw::Entity camera = f.camera();
  const fw::Entity point = f.point(shadowed());
  const fw::Entity sun = f.sun({camera}, 2);
  f.frame();
  const std::vector<fw::Entity> faces = f.point_views(point);
  const std::vector<fw::Entity> cascades = f.world.get<ViewLightEntities>(camera)->lights;
  ASSERT_EQ(faces.size(), 6u);
  ASSERT_EQ(cascades.size(), 2u);
  f.world.despawn(point);
  f.world.despawn(sun);
  for (fw::Entity v : faces) EXPECT_FALSE(f.world.is_alive(v));
  for (fw::Entity v : cascades) EXPECT_FALSE(f.world.is_alive(v));
  f.frame();  // the phases of the gone lights are dropped in the next run
  EXPECT_EQ(f.phase_count(), 0u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
