// The graphics settings on the camera and the sun, and the depth focus.

#include "kelvo/game/scene_look/scene_graphics.hpp"

#include <gtest/gtest.h>

namespace kelvo::game {
namespace {

using engine::CameraAntiAliasing;

// Checks how graphics options become a plan of changes for the camera and sun, and how the depth
// focus follows the player. Both planners compare their inputs with a memory object that the
// caller keeps, so the calls within a test form a sequence and each result depends on the ones
// before. Plan fields are optional where an unset value means "leave it as it is". Tests start
// from default options and a fresh memory, then change one thing at a time.
graphics::SceneGraphics settings() {
  graphics::SceneGraphics g;
  g.effective = graphics::GraphicsOptions{};
  return g;
}

TEST(SceneGraphics, anti_aliasing_follows_the_option_unless_dlss_scales_the_camera) {
  // The last row is an option outside the known 0 to 3, which falls back to Smaa instead of
  // failing.
  const std::pair<std::uint8_t, CameraAntiAliasing> table[] = {{0, CameraAntiAliasing::Off},
                                                               {1, CameraAntiAliasing::Fxaa},
                                                               {2, CameraAntiAliasing::Smaa},
                                                               {3, CameraAntiAliasing::Taa},
                                                               {9, CameraAntiAliasing::Smaa}};
  for (auto [option, method] : table) {
    EXPECT_EQ(scene_anti_aliasing(option, false), method) << int(option);
    EXPECT_EQ(scene_anti_aliasing(option, true), CameraAntiAliasing::Off) << int(option);
  }
  SceneGraphicsMemory memory;
  // The same rule through the whole plan: the third argument says that DLSS scales the camera.
  EXPECT_EQ(plan_scene_graphics(settings(), Weather::Daylight, true, 1.0f, 580.0f, memory).anti_aliasing,
            CameraAntiAliasing::Off);
}

TEST(SceneGraphics, the_first_pass_applies_everything_and_later_ones_only_changes) {
  graphics::SceneGraphics g = settings();
  g.effective.motion_blur = 40;
  SceneGraphicsMemory memory;
  SceneGraphicsPlan p = plan_scene_graphics(g, Weather::Rain, false, 1.0f, 580.0f, memory);
  ASSERT_TRUE(p.gate_passed);
  // The camera came in with 580, so the first pass corrects it to 500. Later calls pass 500 and
  // get no far plane back.
  EXPECT_EQ(p.far_plane, 500.0f);
  // Two optionals are nested here: the outer one says whether to touch the blur, the inner one
  // whether there should be any.
  ASSERT_TRUE(p.motion_blur && *p.motion_blur);
  // The option is a percentage, so 40 becomes 0.4.
  EXPECT_EQ(**p.motion_blur, 0.4f);
  EXPECT_EQ(p.bloom, true);
  EXPECT_EQ(p.depth_of_field, false);
  EXPECT_EQ(p.volumetric_fog, false);
  EXPECT_EQ(p.lighting.ssao_quality.level, engine::SsaoQualityLevel::Level::High);
  // Unchanged settings: only the sun's shadow switch is worked out.
  p = plan_scene_graphics(g, Weather::Rain, false, 0.0f, 500.0f, memory);
  EXPECT_FALSE(p.gate_passed);
  EXPECT_FALSE(p.sun_shadows);  // a dark sun casts none
  // 40 -> 0 removes the blur; 0 -> 40 inserts it at 0.4; nothing else moves.
  g.effective.motion_blur = 0;
  p = plan_scene_graphics(g, Weather::Rain, false, 1.0f, 500.0f, memory);
  ASSERT_TRUE(p.motion_blur);
  // Outer set and inner empty is the order to remove the blur, unlike an unset outer value, which
  // keeps it.
  EXPECT_FALSE(*p.motion_blur);
  // These are unset optionals, so nothing is rewritten, which is different from being switched
  // off.
  EXPECT_FALSE(p.bloom || p.depth_of_field || p.far_plane);
  g.effective.motion_blur = 40;
  p = plan_scene_graphics(g, Weather::Rain, false, 1.0f, 500.0f, memory);
  ASSERT_TRUE(p.motion_blur && *p.motion_blur);
  EXPECT_EQ(**p.motion_blur, 0.4f);
}

TEST(SceneGraphics, reflections_switch_the_renderer_to_deferred_once_and_leaving_taa_drops_motion_vectors) {
  graphics::SceneGraphics g = settings();
  g.tier = engine::QualityProfile::Power;
  g.screen_space_reflections = true;
  g.effective.anti_aliasing = 3;
  SceneGraphicsMemory memory;
  SceneGraphicsPlan p = plan_scene_graphics(g, Weather::Daylight, false, 1.0f, 500.0f, memory);
  EXPECT_TRUE(p.switch_to_deferred);
  EXPECT_TRUE(p.lighting.ssr);
  // There is no earlier method to leave on a first pass, so removal needs a remembered Taa.
  EXPECT_FALSE(p.remove_motion_vector_prepass);  // not on the first pass
  g.effective.anti_aliasing = 2;
  p = plan_scene_graphics(g, Weather::Daylight, false, 1.0f, 500.0f, memory);
  // Reflections are still on, but the memory already records the switch, so it is not asked for
  // again.
  EXPECT_FALSE(p.switch_to_deferred);
  EXPECT_TRUE(p.remove_motion_vector_prepass);
  // Balanced never gets reflections.
  g.tier = engine::QualityProfile::Balanced;
  p = plan_scene_graphics(g, Weather::Daylight, false, 1.0f, 500.0f, memory);
  EXPECT_FALSE(p.lighting.ssr);
}

// Power with reflections, then a profile without them, then Power again:
// the renderer goes deferred with them, forward without them (the camera's
// deferred prepass goes with the reflections), and deferred again.
TEST(SceneGraphics, reflections_going_away_switch_the_renderer_back_to_forward_and_returning_deferred_again) {
  graphics::SceneGraphics g = settings();
  g.screen_space_reflections = true;
  g.effective.reflections = true;
  SceneGraphicsMemory memory;
  struct Step {
    engine::QualityProfile tier;
    // The first two are one-off orders for this step; the last is the state the memory must hold
    // afterwards.
    bool to_deferred, to_forward, deferred;
  };
  // Eco to Balanced and Ultra to Power change the profile but not whether reflections are on, so
  // neither gives a switch order.
  for (const Step& s : {Step{engine::QualityProfile::Power, true, false, true},
                        Step{engine::QualityProfile::Eco, false, true, false},
                        Step{engine::QualityProfile::Balanced, false, false, false},
                        Step{engine::QualityProfile::Ultra, true, false, true},
                        Step{engine::QualityProfile::Power, false, false, true},
                        Step{engine::QualityProfile::Eco, false, true, false}}) {
    SCOPED_TRACE(static_cast<int>(s.tier));
    g.tier = s.tier;
    const SceneGraphicsPlan p = plan_scene_graphics(g, Weather::Daylight, false, 1.0f, 500.0f, memory);
    EXPECT_EQ(p.switch_to_deferred, s.to_deferred);
    EXPECT_EQ(p.switch_to_forward, s.to_forward);
    EXPECT_EQ(memory.deferred_switched, s.deferred);
  }
}

TEST(DepthFocus, targets_by_what_the_player_does) {
  DepthFocusInputs in;
  in.driving = true;
  in.speed = -30.0f;
  // The direction of travel does not matter: -30 gives the same 41 as the +30 used in the easing
  // test.
  EXPECT_EQ(depth_focus_target(in), 41.0f);
  in.driving = false;
  in.wardrobe_view_mode = WARDROBE_VIEW_CLOSE_UP;
  EXPECT_EQ(depth_focus_target(in), 16.0f);  // nothing hit
  // The inputs object is reused from here on, so the hit distance stays set in the checks that
  // follow.
  in.ray_hit = 0.5f;
  // A hit at 0.5 does not bring the focus as close as 0.5; it stops at 1.7.
  EXPECT_EQ(depth_focus_target(in), 1.7f);
  in.wardrobe_view_mode = 0;
  in.camera = {0.0f, 10.0f, 0.0f};
  EXPECT_EQ(depth_focus_target(in), 8.0f);
  in.camera = {0.0f, 0.45f, 1.0f};
  EXPECT_EQ(depth_focus_target(in), 2.6f);
}

TEST(DepthFocus, eases_towards_the_target_and_the_map_view_sets_it_at_once) {
  DepthFocusMemory memory;
  DepthFocusInputs in;
  in.driving = true;
  in.speed = 30.0f;
  in.frame_secs = 1.0f / 60.0f;
  // The step from 12 towards 41 covers 1 - e^(-5.2 / 60), about 8.3 percent of the gap, giving
  // about 14.41.
  const std::optional<float> next = update_depth_focus_step(in, 12.0f, memory);
  ASSERT_TRUE(next);
  // The weight is an exponential of the frame time, so two short frames move the focus as far as
  // one frame of their total length.
  const float a = std::exp(-5.2f * in.frame_secs);
  EXPECT_EQ(*next, (1.0f - a) * 41.0f + a * 12.0f);
  // Within 0.008 of the target nothing is written.
  EXPECT_FALSE(update_depth_focus_step(in, 41.0f, memory));
  // The target is kept until the refresh time.
  in.speed = 0.0f;
  in.elapsed = 0.05;
  // The speed has changed, but at 0.05 seconds the kept target of 41 still applies, and the focus
  // already sits there.
  EXPECT_FALSE(update_depth_focus_step(in, 41.0f, memory));
  in.elapsed = 0.1;
  EXPECT_TRUE(update_depth_focus_step(in, 41.0f, memory));
  // The map view: camera height over the focus, at least 3.
  in.map_zoom = 0.5f;
  in.camera = {0.0f, 100.0f, 0.0f};
  // The full 100 comes back in one call, with no easing from 41.
  EXPECT_EQ(update_depth_focus_step(in, 41.0f, memory), 100.0f);
  // The map view also drops the kept target, so it cannot be taken for a current one afterwards.
  EXPECT_FALSE(memory.valid);
  in.camera = {0.0f, 1.0f, 0.0f};
  EXPECT_EQ(update_depth_focus_step(in, 41.0f, memory), 3.0f);
}

}  // namespace
}  // namespace kelvo::game
