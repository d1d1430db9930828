/*
 * Runs extract_clusters in a main app with a render sub-app and checks what arrives in the render
 * world for a camera. The tests spawn clustered objects and a camera with fw::Clusters in the main
 * world, call app.update(), then follow the camera's SubEntity link to read ViewClusterableObjects
 * and ExtractedClusterConfig from its counterpart. The element list is flat: a cluster's header
 * comes first and the elements kept for that cluster follow it.
 */
#include "kelvo/lit_renderer/lights/extract_clusters.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fw/app/app.hpp"
#include "fw/ecs/function_system.hpp"
#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"

namespace kelvo::lit_renderer {
namespace {

struct ClusterFrames {
  fw::App app;
  // The extract function and the system are attached while the sub-app is still owned here,
  // because insert_sub_app takes it over by move.
  ClusterFrames() {
    auto sub = std::make_unique<fw::SubApp>();
    sub->set_extract([](fw::World& main, fw::World& render) { fw::run_extract(main, render, {}); });
    sub->add_systems(fw::ExtractSchedule{}, fw::system("volmar_pbr::cluster::extract_clusters", &extract_clusters));
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
  }
  fw::World& main() { return app.world(); }
  fw::World& render() { return app.sub_app(fw::label<fw::RenderApp>()).world(); }
  // Follows the link without a null check, so the entity needs a counterpart by the time of the
  // call. The result names an entity of render(), not of main().
  fw::Entity render_of(fw::Entity e) { return main().get<fw::SubEntity>(e)->entity; }
};

// Two clusters: the first holds a synced point light, a light without a
// counterpart and an entity that is no clusterable object (skipped), the
// second is empty. The list keeps the headers' counts as assigned.
fw::Clusters two_clusters(fw::Entity light, fw::Entity unsynced_light, fw::Entity stranger) {
  fw::Clusters c;
  c.dimensions = {2, 1, 1};
  c.near = 0.5f;
  c.far = 80.0f;
  // Slot 0 claims all three objects, although one is a spot light and one is no light at all. A
  // cluster's counts add up to its share of the object list: 3, then 0.
  c.counts = {{3, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  // Offsets into objects: cluster 0 covers 0 to 2, and the empty cluster 1 starts at 3, the end of
  // the list.
  c.first_object = {0, 3};
  c.objects = {light, unsynced_light, stranger};
  return c;
}

TEST(ExtractClusters, active_cameras_get_their_element_list_and_inactive_ones_lose_it) {
  ClusterFrames f;
  const fw::Entity light = f.main().spawn(fw::PointLight{}, fw::SyncToSubWorld{}).id();
  const fw::Entity unsynced = f.main().spawn(fw::SpotLight{}).id();
  const fw::Entity stranger = f.main().spawn_empty().id();
  const fw::Entity camera =
      f.main().spawn(fw::Camera{}, two_clusters(light, unsynced, stranger), fw::SyncToSubWorld{}).id();
  f.main().insert_resource(fw::GlobalClusterSettings{});
  f.app.update();
  const fw::Entity view = f.render_of(camera);
  ASSERT_TRUE(f.render().contains<ViewClusterableObjects>(view));
  const auto& elements = f.render().get<ViewClusterableObjects>(view)->elements;
  ASSERT_EQ(elements.size(), 3u);  // header, the synced light, header
  EXPECT_EQ(elements[0].kind, ClusterableElementKind::Header);
  // The count stays 3 although one light element follows, so a header's count is not the number of
  // elements behind it.
  EXPECT_EQ(elements[0].counts[0], 3u);
  EXPECT_EQ(elements[1].kind, ClusterableElementKind::Light);
  EXPECT_EQ(elements[1].entity, f.render_of(light));
  EXPECT_EQ(elements[2].kind, ClusterableElementKind::Header);
  const ExtractedClusterConfig config = *f.render().get<ExtractedClusterConfig>(view);
  EXPECT_EQ(config.near, 0.5f);
  EXPECT_EQ(config.far, 80.0f);
  EXPECT_EQ(config.dimensions, (fw::UVec3{2, 1, 1}));
  EXPECT_TRUE(f.render().contains_resource<fw::GlobalClusterSettings>());

  // The camera and its Clusters stay alive, so both records have to be removed actively, not just
  // left without a refresh.
  f.main().get_mut<fw::Camera>(camera)->write().is_active = false;
  f.app.update();
  EXPECT_FALSE(f.render().contains<ViewClusterableObjects>(view));
  EXPECT_FALSE(f.render().contains<ExtractedClusterConfig>(view));
}

// One cluster holding a light, a reflection probe, an irradiance volume and
// a decal, as the CPU assignment groups them: each becomes its own element
// (the light and the decal by their render entities, the probe and the
// volume by their main entities), and none is reported missing.
TEST(ExtractClusters, probes_volumes_and_decals_become_their_own_elements) {
  ClusterFrames f;
  const fw::Entity light = f.main().spawn(fw::PointLight{}, fw::SyncToSubWorld{}).id();
  const fw::Entity probe = f.main().spawn(fw::LightProbe{}, fw::EnvironmentMapLight{}).id();
  const fw::Entity volume = f.main().spawn(fw::LightProbe{}, fw::IrradianceVolume{}).id();
  const fw::Entity decal = f.main().spawn(fw::ClusteredDecal{}, fw::SyncToSubWorld{}).id();
  fw::Clusters c;
  c.dimensions = {1, 1, 1};
  // Slots 0, 3, 4 and 5 hold one object each, and objects lists them in that slot order. Four
  // objects and one header make the five elements expected below.
  c.counts = {{1, 0, 0, 1, 1, 1}};
  c.first_object = {0};
  c.objects = {light, probe, volume, decal};
  const fw::Entity camera = f.main().spawn(fw::Camera{}, std::move(c), fw::SyncToSubWorld{}).id();
  fw::testing::LogCapture log(fw::LogLevel::Error);
  f.app.update();
  // The streamed message is evaluated only when the check fails, so front() is not reached with an
  // empty list.
  EXPECT_TRUE(log.records().empty()) << log.records().front().message;
  const auto& elements = f.render().get<ViewClusterableObjects>(f.render_of(camera))->elements;
  ASSERT_EQ(elements.size(), 5u);
  EXPECT_EQ(elements[0].kind, ClusterableElementKind::Header);
  EXPECT_EQ(elements[0].counts[3], 1u);
  EXPECT_EQ(elements[1].kind, ClusterableElementKind::Light);
  EXPECT_EQ(elements[1].entity, f.render_of(light));
  EXPECT_EQ(elements[2].kind, ClusterableElementKind::ReflectionProbe);
  EXPECT_EQ(elements[2].entity, probe);
  EXPECT_EQ(elements[3].kind, ClusterableElementKind::IrradianceVolume);
  EXPECT_EQ(elements[3].entity, volume);
  EXPECT_EQ(elements[4].kind, ClusterableElementKind::Decal);
  EXPECT_EQ(elements[4].entity, f.render_of(decal));
}

TEST(ExtractClusters, gpu_mode_clusters_are_left_as_they_were_and_an_unsynced_camera_stops) {
  ClusterFrames f;
  // Placeholders are enough here, because the object list of a camera in Gpu mode is not turned
  // into elements.
  fw::Clusters gpu = two_clusters(fw::Entity::PLACEHOLDER, fw::Entity::PLACEHOLDER, fw::Entity::PLACEHOLDER);
  gpu.mode = fw::ClusterAssignmentMode::Gpu;
  const fw::Entity camera = f.main().spawn(fw::Camera{}, gpu, fw::SyncToSubWorld{}).id();
  f.app.update();
  EXPECT_FALSE(f.render().contains<ViewClusterableObjects>(f.render_of(camera)));

  // The main camera keeps its SubEntity link to the despawned entity. The run stops although the
  // camera is in Gpu mode, so the counterpart is required whatever the mode.
  f.render().despawn(f.render_of(camera));
  EXPECT_FATAL(f.app.update(), CLUSTERS_ENTITY_NOT_SYNCED);
}

}  // namespace
}  // namespace kelvo::lit_renderer
