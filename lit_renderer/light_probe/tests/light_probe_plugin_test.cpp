// LightProbePlugin over a main and a render world: each 3D camera's view
// gets the probes it sees whose images are prepared, nearest first, its own
// map at binding index 0, and loses a kind's record when nothing is left.

#include "kelvo/lit_renderer/light_probe/light_probe_plugin.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "fw/app/app.hpp"
#include "fw/app/task_pool_plugin.hpp"
#include "fw/asset/asset_plugin.hpp"
#include "fw/extract/extract.hpp"
#include "fw/scene/camera.hpp"
#include "fw/scene/light_probe.hpp"
#include "fw/scene/visibility.hpp"
#include "fw/testing/task_pools.hpp"
#include "fw/transform/global_transform.hpp"
#include "kelvo/lit_renderer/light_probe/view_light_probes.hpp"
#include "kelvo/render/shader/shader.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

// The same n gives the same id every time, so an image stored under image(n) is the one a probe
// holding handle(n) asks for. The handles are weak, so a test can name an image that was never
// prepared.
ImageId image(std::uint32_t n) { return ImageId::from_index(n, 0); }
fw::Handle<fw::Image> handle(std::uint32_t n) { return fw::Handle<fw::Image>::weak(image(n)); }

// A main world and a render world joined by extraction, on a software GPU. Members are built in
// declaration order and that order matters: device and queue come from gpu, and sampler comes from
// device. Tests spawn into main(), call app.update(), then inspect the records in render().
struct ProbeFrames {
  render::testing::SoftwareGpu gpu;
  render::RenderDevice device{gpu.pair.first};
  render::RenderQueue queue{gpu.pair.second};
  render::DefaultImageSampler sampler{device.create_sampler({})};
  fw::App app;
  ProbeFrames() {
    fw::testing::init_task_pools();
    app.add_plugins(fw::TaskPoolPlugin{}, fw::AssetPlugin{});
    render::init_shader_assets(app);
    auto sub = std::make_unique<fw::SubApp>();
    sub->set_extract([](fw::World& main, fw::World& render) { fw::run_extract(main, render, {}); });
    app.insert_sub_app(fw::label<fw::RenderApp>(), std::move(sub));
    render().insert_resource(render::RenderAssets<render::GpuImage>{});
    // The plugin is built last, when the render sub-app, the shader assets and the table of
    // prepared images already exist.
    LightProbePlugin{}.build(app);
  }
  fw::World& main() { return app.world(); }
  fw::World& render() { return app.sub_app(fw::label<fw::RenderApp>()).world(); }
  // Follows a camera's link to its render-world entity. The link is dereferenced without a check,
  // so the camera must already have one; the tests ask for it after an update.
  fw::Entity view_of(fw::Entity camera) { return main().get<fw::SubEntity>(camera)->entity; }
  // A prepared cube image numbered n with `mips` levels.
  void prepare(std::uint32_t n, std::uint32_t mips = 1) {
    render::GpuImage img = render::fallback_image_new(device, queue, sampler, gpu_core::TextureFormat::Rgba8UnormSrgb,
                                                      gpu_core::TextureViewDimension::Cube, 1, 255);
    // Only the descriptor's count changes, after the texture was made, so the texture itself gains
    // no levels. That is enough here, since the tests look at the mip number derived from the
    // count and sample nothing.
    img.texture_descriptor.mip_level_count = mips;
    render().resource_mut<render::RenderAssets<render::GpuImage>>().write().assets.insert_or_assign(image(n), std::move(img));
  }
  // The probe's place is carried by its GlobalTransform alone, so `at` is also what its distance
  // from a camera is measured by.
  fw::Entity reflection_probe(fw::Vec3 at, std::uint32_t diffuse, std::uint32_t specular) {
    fw::EnvironmentMapLight light;
    light.diffuse_map = handle(diffuse);
    light.specular_map = handle(specular);
    return main().spawn(fw::LightProbe{}, light, fw::GlobalTransform{fw::Affine3A::from_translation(at)}).id();
  }
  // The list of visible probes is written by hand under the LightProbe class, in the order given,
  // so a test decides both what the camera sees and in which order it is listed.
  fw::Entity camera(std::vector<fw::Entity> visible, fw::Vec3 at = {}) {
    fw::VisibleEntities v;
    for (fw::Entity e : visible) v.get_mut(fw::TypeId::of<fw::LightProbe>()).push_back(e);
    return main()
        .spawn(fw::Camera3d{}, fw::GlobalTransform{fw::Affine3A::from_translation(at)}, std::move(v),
               fw::SyncToSubWorld{})
        .id();
  }
};

TEST(LightProbePlugin, a_camera_gets_its_prepared_probes_nearest_first_and_its_own_map_at_index_0) {
  ProbeFrames f;
  for (std::uint32_t n : {1u, 2u, 3u, 4u}) f.prepare(n);
  f.prepare(10, 9);
  f.prepare(11);
  // From the camera at the origin the distances are 5, 1 and 0.5, and the farther of the two
  // prepared probes is both spawned and listed first. Keeping the list's order would therefore
  // fail the checks below, and the unprepared probe would come first if it counted.
  const fw::Entity far = f.reflection_probe({5, 0, 0}, 1, 2);
  const fw::Entity near = f.reflection_probe({1, 0, 0}, 3, 4);
  const fw::Entity loading = f.reflection_probe({0.5f, 0, 0}, 7, 8);  // images not prepared
  const fw::Entity cam = f.camera({far, near, loading});
  fw::EnvironmentMapLight own;
  own.diffuse_map = handle(11);
  own.specular_map = handle(10);
  own.intensity = 4.0f;
  f.main().insert(cam, own);
  const fw::Entity bare = f.camera({});
  f.app.update();
  const auto* maps = f.render().get<RenderViewEnvironmentMaps>(f.view_of(cam));
  ASSERT_NE(maps, nullptr);
  ASSERT_TRUE(maps->view_environment_map.has_value());
  EXPECT_EQ(maps->view_environment_map->cubemap_index, 0);
  // Image 10 was prepared with 9 levels, numbered 0 to 8, so the smallest is 8.
  EXPECT_EQ(maps->view_environment_map->smallest_specular_mip_level, 8u);
  ASSERT_EQ(maps->gpu_probes.size(), 2u);
  EXPECT_EQ(maps->gpu_probes[0].world_position.x, 1.0f);
  // The camera's own pair of images took index 0, so the nearest probe's different pair gets index
  // 1. Its place in gpu_probes is still 0: the two numberings are separate.
  EXPECT_EQ(maps->gpu_probes[0].cubemap_index, 1);
  EXPECT_EQ(maps->entity_to_probe_index.at(near), 0u);
  EXPECT_EQ(maps->entity_to_probe_index.at(far), 1u);
  EXPECT_FALSE(maps->entity_to_probe_index.contains(loading));
  EXPECT_EQ(f.render().get<RenderViewIrradianceVolumes>(f.view_of(cam)), nullptr);
  // A camera with neither probes nor a map gets no record at all, rather than an empty one.
  EXPECT_EQ(f.render().get<RenderViewEnvironmentMaps>(f.view_of(bare)), nullptr);
  // The probes leave the camera's view and its own map goes: the record goes too.
  f.main().get_mut<fw::VisibleEntities>(cam)->write().clear();
  // Both sources have to go before the update, because either one alone would be a reason to keep
  // the record.
  f.main().remove<fw::EnvironmentMapLight>(cam);
  f.app.update();
  EXPECT_EQ(f.render().get<RenderViewEnvironmentMaps>(f.view_of(cam)), nullptr);
}

TEST(LightProbePlugin, irradiance_volumes_come_without_a_view_map_and_the_cameras_own_volume_lights_nothing) {
  ProbeFrames f;
  f.prepare(20);
  const fw::Entity volume =
      f.main()
          .spawn(fw::LightProbe{}, fw::IrradianceVolume{handle(20), 2.0f, false},
                 fw::GlobalTransform{fw::Affine3A::from_translation({0, 3, 0})})
          .id();
  // This camera has no map of its own, so its volume record must come from the visible probe
  // alone.
  const fw::Entity cam = f.camera({volume});
  const fw::Entity own_only = f.camera({});
  // Here the volume sits on the camera itself instead of on a visible probe, and the last check
  // expects no record from it.
  f.main().insert(own_only, fw::IrradianceVolume{handle(20), 1.0f, false});
  f.app.update();
  const auto* volumes = f.render().get<RenderViewIrradianceVolumes>(f.view_of(cam));
  ASSERT_NE(volumes, nullptr);
  ASSERT_EQ(volumes->gpu_probes.size(), 1u);
  EXPECT_EQ(volumes->gpu_probes[0].intensity, 2.0f);
  EXPECT_FALSE(volumes->view_environment_map.has_value());
  EXPECT_EQ(f.render().get<RenderViewEnvironmentMaps>(f.view_of(cam)), nullptr);
  EXPECT_EQ(f.render().get<RenderViewIrradianceVolumes>(f.view_of(own_only)), nullptr);
}

TEST(LightProbePlugin, a_probe_lists_itself_under_its_class_with_the_unit_cube_bounds) {
  ProbeFrames f;
  const fw::Entity probe = f.main().spawn(fw::LightProbe{}).id();
  // No app update runs in this test: the class and bounds have to be present once the world's
  // queued work is flushed.
  f.main().flush();
  const auto* cls = f.main().get<fw::VisibilityClass>(probe);
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->classes, (std::vector<fw::TypeId>{fw::TypeId::of<fw::LightProbe>()}));
  const auto* bounds = f.main().get<fw::Aabb>(probe);
  ASSERT_NE(bounds, nullptr);
  // A cube of side 1 reaches 0.5 from its centre along each axis.
  EXPECT_EQ(bounds->half_extents.x, 0.5f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
