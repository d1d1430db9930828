// Which atmosphere a camera sees: the nearest, ties to the smaller entity;
// the world-to-atmosphere matrix of translated, scaled, rotated and
// mirrored entities; the seven components removed without settings or
// atmospheres or on a device that refused the atmosphere; non-cameras
// skipped; the guard's one warning per camera; and the GPU record copied
// from the extracted one.

#include "kelvo/lit_renderer/atmosphere/atmosphere_extract.hpp"

#include <gtest/gtest.h>

#include "fw/ecs/schedule.hpp"
#include "fw/ecs/system.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/lit_renderer/atmosphere/atmosphere_passes.hpp"

namespace kelvo::lit_renderer {
namespace {

struct ExtractWorlds {
  fw::World main;
  fw::World render;
  fw::Schedule extract{fw::Label::intern("AtmosphereExtract")};
  ExtractWorlds() { extract.add_systems(fw::system("extract", &extract_view_atmospheres)); }
  void run() {
    render.insert_resource(fw::MainWorld{&main});
    extract.run(render);
    (void)render.remove_resource<fw::MainWorld>();
  }
  template <class... C>
  std::pair<fw::Entity, fw::Entity> camera(fw::Vec3 at, C... components) {
    const fw::Entity r = render.spawn().id();
    const fw::Entity m = main.spawn(fw::SubEntity{r}, fw::Camera3d{}, fw::GlobalTransform::from_translation(at),
                                    std::move(components)...)
                             .id();
    return {m, r};
  }
  fw::Entity atmosphere(const fw::GlobalTransform& at, float inner = 100.0f) {
    fw::Atmosphere a;
    a.inner_radius = inner;
    a.outer_radius = inner + 10.0f;
    return main.spawn(a, at).id();
  }
};

fw::Vec3 apply(const fw::Mat4& m, fw::Vec3 p) { return (m * fw::Vec4{p, 1.0f}).xyz(); }

TEST(ExtractViewAtmospheres, the_nearest_atmosphere_wins_and_ties_go_to_the_smaller_entity) {
  ExtractWorlds w;
  const auto [camera, view] = w.camera({0, 0, 0}, AtmosphereSettings{});
  // Spawned larger entity first so query order and entity order differ.
  const fw::Entity spare = w.main.spawn().id();
  const fw::Entity far = w.atmosphere(fw::GlobalTransform::from_xyz(50, 0, 0), 1.0f);
  const fw::Entity near = w.atmosphere(fw::GlobalTransform::from_xyz(0, -20, 0), 2.0f);
  (void)far;
  (void)near;
  w.run();
  ASSERT_NE(w.render.get<ExtractedAtmosphere>(view), nullptr);
  EXPECT_EQ(w.render.get<ExtractedAtmosphere>(view)->inner_radius, 2.0f);
  ASSERT_NE(w.render.get<GpuAtmosphereSettings>(view), nullptr);

  // Equal distances: the smaller entity, whichever comes first.
  ExtractWorlds t;
  const auto [tie_camera, tie_view] = t.camera({0, 0, 0}, AtmosphereSettings{});
  const fw::Entity a = t.atmosphere(fw::GlobalTransform::from_xyz(0, 30, 0), 7.0f);
  const fw::Entity b = t.atmosphere(fw::GlobalTransform::from_xyz(30, 0, 0), 9.0f);
  ASSERT_LT(a, b);
  t.run();
  EXPECT_EQ(t.render.get<ExtractedAtmosphere>(tie_view)->inner_radius, 7.0f);
  (void)spare;
  (void)camera;
  (void)tie_camera;
}

TEST(ExtractViewAtmospheres, world_to_atmosphere_drops_rotation_and_keeps_translation_scale_and_mirroring) {
  const fw::Vec3 p{3, 4, 5};
  // Translated: the centre goes to the origin.
  const fw::Vec3 moved = apply(world_to_atmosphere(fw::GlobalTransform::from_xyz(1, 2, 3)), p);
  EXPECT_NEAR(moved.x, 2, 1e-6f);
  EXPECT_NEAR(moved.z, 2, 1e-6f);
  // Rotated: nothing changes.
  const fw::Vec3 turned = apply(world_to_atmosphere(fw::GlobalTransform::from_rotation(fw::Quat::from_rotation_y(1.0f))), p);
  EXPECT_NEAR(turned.x, 3, 1e-5f);
  EXPECT_NEAR(turned.z, 5, 1e-5f);
  // Scaled by 2: coordinates halve.
  const fw::Vec3 halved = apply(world_to_atmosphere(fw::GlobalTransform::from_scale({2, 2, 2})), p);
  EXPECT_NEAR(halved.y, 2, 1e-6f);
  // Mirrored (negative determinant): x is mirrored, whichever axis carried the sign.
  const fw::Vec3 mirrored = apply(world_to_atmosphere(fw::GlobalTransform::from_scale({1, -1, 1})), p);
  EXPECT_NEAR(mirrored.x, -3, 1e-6f);
  EXPECT_NEAR(mirrored.y, 4, 1e-6f);
}

TEST(ExtractViewAtmospheres, cameras_without_settings_or_atmospheres_lose_all_seven_components) {
  ExtractWorlds w;
  const auto [camera, view] = w.camera({0, 0, 0}, AtmosphereSettings{});
  const auto [plain, plain_view] = w.camera({0, 0, 0});
  const fw::Entity not_camera_view = w.render.spawn().id();
  w.main.spawn(fw::SubEntity{not_camera_view}, fw::GlobalTransform{}, AtmosphereSettings{});
  const fw::Entity atmosphere = w.atmosphere(fw::GlobalTransform{});
  // (The textures and bind groups hold GPU objects; their removal rides on
  // the same command.)
  w.render.insert(plain_view, ExtractedAtmosphere{}, GpuAtmosphereSettings{}, GpuAtmosphere{},
                  AtmosphereTransformsOffset{}, RenderSkyPipelineId{});
  w.run();
  EXPECT_TRUE(w.render.contains<ExtractedAtmosphere>(view));
  EXPECT_FALSE(w.render.contains<ExtractedAtmosphere>(not_camera_view));
  EXPECT_FALSE(w.render.contains<GpuAtmosphereSettings>(not_camera_view));
  auto none_of_seven = [&](fw::Entity e) {
    EXPECT_FALSE(w.render.contains<ExtractedAtmosphere>(e));
    EXPECT_FALSE(w.render.contains<GpuAtmosphereSettings>(e));
    EXPECT_FALSE(w.render.contains<GpuAtmosphere>(e));
    EXPECT_FALSE(w.render.contains<AtmosphereTextures>(e));
    EXPECT_FALSE(w.render.contains<AtmosphereTransformsOffset>(e));
    EXPECT_FALSE(w.render.contains<RenderSkyPipelineId>(e));
    EXPECT_FALSE(w.render.contains<AtmosphereBindGroups>(e));
  };
  none_of_seven(plain_view);
  // The last atmosphere gone: the settings camera loses everything too.
  w.render.insert(view, GpuAtmosphere{}, RenderSkyPipelineId{});
  w.main.despawn(atmosphere);
  w.run();
  none_of_seven(view);
  // On a device the atmosphere refused, a camera with settings under an
  // atmosphere gets none of them either (its lit pipelines would wait for
  // tables nothing makes).
  w.atmosphere(fw::GlobalTransform{});
  w.render.insert_resource(AtmosphereRefused{});
  w.run();
  none_of_seven(view);
  (void)camera;
  (void)plain;
}

TEST(ExtractViewAtmospheres, zero_settings_are_raised_with_one_warning_per_camera) {
  ExtractWorlds w;
  AtmosphereSettings zero;
  zero.sky_view_lut_size = {0, 0};
  zero.sky_view_lut_samples = 0;
  const auto [a, a_view] = w.camera({0, 0, 0}, zero);
  const auto [b, b_view] = w.camera({0, 0, 0}, zero);
  const auto [ok, ok_view] = w.camera({0, 0, 0}, AtmosphereSettings{});
  w.atmosphere(fw::GlobalTransform{});
  fw::testing::LogCapture log(fw::LogLevel::Warn);
  for (int frame = 0; frame < 3; ++frame) w.run();
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(w.render.get<GpuAtmosphereSettings>(a_view)->sky_view_lut_size.x, 1u);
  EXPECT_EQ(w.render.get<GpuAtmosphereSettings>(b_view)->sky_view_lut_samples, 1u);
  EXPECT_EQ(w.render.get<GpuAtmosphereSettings>(ok_view)->sky_view_lut_size.x, 400u);
  (void)a;
  (void)b;
  (void)ok;
}

TEST(WriteGpuAtmospheres, copies_the_extracted_atmosphere_into_the_uniform_record) {
  fw::World world;
  const fw::Entity view =
      world.spawn(ExtractedAtmosphere{fw::Mat4::from_translation({1, 2, 3}), 10.0f, 20.0f, {0.1f, 0.2f, 0.3f}, {}}).id();
  fw::Schedule s{fw::Label::intern("WriteGpuAtmospheres")};
  s.add_systems(fw::system("write", &write_gpu_atmospheres));
  s.run(world);
  const GpuAtmosphere* g = world.get<GpuAtmosphere>(view);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->inner_radius, 10.0f);
  EXPECT_EQ(g->outer_radius, 20.0f);
  EXPECT_EQ(g->ground_albedo.y, 0.2f);
  EXPECT_EQ(g->world_to_atmosphere.w_axis.z, 3.0f);
}

}  // namespace
}  // namespace kelvo::lit_renderer
