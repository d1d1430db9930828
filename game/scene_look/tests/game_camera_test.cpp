// The game camera as the start-up system spawns it.

#include "kelvo/game/scene_look/game_camera.hpp"

#include <gtest/gtest.h>

#include "fw/scene.hpp"
#include "fw/transform.hpp"
#include "kelvo/engine/core/camera_anti_aliasing.hpp"
#include "kelvo/engine/core/camera_lighting.hpp"
#include "kelvo/engine/core/render_scale_surface.hpp"
#include "kelvo/game/scene_look/scene_graphics.hpp"
#include "kelvo/game/scene_look/scene_records.hpp"
#include "kelvo/lit_renderer/contact_shadows/contact_shadows.hpp"
#include "kelvo/lit_renderer/settings/lit_settings.hpp"
#include "kelvo/render/view/color_grading.hpp"
#include "kelvo/render/view/tonemapping.hpp"

namespace kelvo::game {
namespace {

TEST(GameCamera, spawns_one_marked_hdr_perspective_camera_at_the_start_point) {
  fw::App app;
  add_game_camera(app);
  app.update();
  // If the spawn ran every frame, this second update would leave two cameras and the size check
  // below would fail.
  app.update();  // start-up runs once
  auto state = app.world().query<fw::Entity, fw::With<GameCamera>>();
  // The query is put together by hand because the test body runs outside any system. The state
  // must outlive it.
  fw::Query<fw::Entity, fw::With<GameCamera>> cameras(app.world(), state, {}, app.world().change_tick());
  std::vector<fw::Entity> found;
  for (fw::Entity e : cameras) found.push_back(e);
  ASSERT_EQ(found.size(), 1u);
  const fw::EntityWorldMut cam = app.world().entity(found[0]);
  // These are assertions that stop the test, since the checks below make no sense on an entity
  // that is not a full camera.
  ASSERT_TRUE(cam.get<fw::Camera3d>() && cam.get<fw::Camera>() && cam.get<fw::Hdr>());
  const auto* projection = cam.get<fw::Projection>();
  ASSERT_TRUE(projection);
  // The projection holds one of several kinds; get_if gives null when it is not the perspective
  // one.
  const auto* p = std::get_if<fw::PerspectiveProjection>(&projection->value);
  ASSERT_TRUE(p);
  // Exact comparison works because these are stored constants, not computed results. 1.029744
  // radians is 59 degrees.
  EXPECT_EQ(p->fov, 1.029744f);
  EXPECT_EQ(p->aspect_ratio, 1.0f);
  EXPECT_EQ(p->near, 0.1f);
  EXPECT_EQ(p->far, 580.0f);
  EXPECT_EQ(cam.get<fw::Exposure>()->ev100, 13.2f);
  EXPECT_EQ(*cam.get<engine::CameraAntiAliasing>(), engine::CameraAntiAliasing::Smaa);
  const auto* lighting = cam.get<engine::CameraLightingEffects>();
  ASSERT_TRUE(lighting);
  // The quality level is set even though the effect itself is off, so switching ssao on later
  // finds Medium already chosen.
  EXPECT_EQ(lighting->ssao_quality.level, engine::SsaoQualityLevel::Level::Medium);
  EXPECT_FALSE(lighting->ssao);
  EXPECT_FALSE(lighting->ssr);
  EXPECT_TRUE(cam.get<engine::DrovanCameraQuality>());
  const auto* transmission = cam.get<lit_renderer::ScreenSpaceTransmission>();
  ASSERT_TRUE(transmission);
  EXPECT_EQ(transmission->steps, 1u);
  EXPECT_EQ(transmission->quality, lit_renderer::ScreenSpaceTransmissionQuality::Medium);
  // Tonemapped with the default method; the neutral grading to adjust.
  ASSERT_TRUE(cam.get<render::Tonemapping>());
  EXPECT_EQ(*cam.get<render::Tonemapping>(), render::Tonemapping::TonyMcMapface);
  ASSERT_TRUE(cam.get<render::ColorGrading>());
  EXPECT_TRUE(render::is_default(*cam.get<render::ColorGrading>()));
  const auto* t = cam.get<fw::Transform>();
  EXPECT_EQ(t->translation, (fw::Vec3{35.0f, 1.69f, -22.0f}));
  // With x and z at zero this is a pure turn about the Y axis: y is the sine and w the cosine of
  // half the angle, which makes about 1.45 radians, or 83 degrees.
  EXPECT_EQ(t->rotation.x, 0.0f);
  EXPECT_EQ(t->rotation.y, 0.6631355f);
  EXPECT_EQ(t->rotation.z, 0.0f);
  EXPECT_EQ(t->rotation.w, 0.7484994f);
}

TEST(GameCamera, fog_values_and_the_contact_shadow_hook) {
  fw::App app;
  add_game_camera(app);
  app.update();
  auto state = app.world().query<fw::Entity, fw::With<GameCamera>>();
  fw::Query<fw::Entity, fw::With<GameCamera>> cameras(app.world(), state, {}, app.world().change_tick());
  std::vector<fw::Entity> found;
  for (fw::Entity e : cameras) found.push_back(e);
  ASSERT_EQ(found.size(), 1u);
  const lit_renderer::DistanceFog* spawned = app.world().get<lit_renderer::DistanceFog>(found[0]);
  ASSERT_NE(spawned, nullptr);
  // Ties the component on the camera to the function's result, so the value checks below hold for
  // the spawned fog too.
  EXPECT_EQ(*spawned, game_camera_fog());
  const lit_renderer::DistanceFog fog = game_camera_fog();
  EXPECT_EQ(fog.color, fw::Color::srgb(0.59f, 0.69f, 0.74f));
  EXPECT_EQ(fog.directional_light_color.to_linear().alpha, 0.0f);
  EXPECT_EQ(fog.directional_light_exponent, 8.0f);
  EXPECT_EQ(fog.falloff, lit_renderer::FogFalloff::exponential_squared(0.0014f));

  const SceneFeatureHooks& hooks = app.world().resource<SceneFeatureHooks>();
  // The hook is a callable that may be unset; calling it empty would end the test badly, so it is
  // asserted first.
  ASSERT_TRUE(hooks.contact_shadows);
  // Runs the hook as a system would: it only records commands, and nothing changes on the camera
  // until apply_commands. Each call uses a fresh queue, so no command is applied twice.
  const auto switch_contact_shadows = [&](bool on) {
    fw::CommandQueue q;
    fw::Commands commands(q, app.world().entities());
    fw::EntityCommands cam = commands.entity(found[0]);
    hooks.contact_shadows(cam, on);
    app.world().apply_commands(q);
  };
  switch_contact_shadows(true);
  ASSERT_TRUE(app.world().get<lit_renderer::ContactShadows>(found[0]));
  // Switching on inserts the component with its default settings.
  EXPECT_EQ(*app.world().get<lit_renderer::ContactShadows>(found[0]), lit_renderer::ContactShadows{});
  switch_contact_shadows(false);
  // Switching off removes the component altogether instead of leaving a disabled one behind.
  EXPECT_FALSE(app.world().get<lit_renderer::ContactShadows>(found[0]));
}

}  // namespace
}  // namespace kelvo::game
