// Hair levels: the distance term with its hysteresis, the active camera,
// guide budgets, shadow commands and the fibre sheen per level.

#include "kelvo/digitaltwin/wardrobe_hair/hair_levels.hpp"

#include <gtest/gtest.h>

#include "fw/scene/camera.hpp"
#include "fw/scene/light.hpp"
#include "haircut_app_fixture.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

namespace haircut_test {
namespace {

namespace wh = hair::wardrobe_hair;

// The level only changes once the distance clears a band around each threshold. Moving away, a
// level is left above 10, 5 or 3 m; coming closer, it is regained at 0.85 of that: 8.5, 4.25 or
// 2.55 m. Between the two values the current level stays, so a camera hovering near a threshold
// does not make the hair flicker between levels.
TEST(HairLevels, distance_term_with_hysteresis) {
  struct Case {
    float distance;
    std::uint8_t current;
    std::uint8_t want;
  };
  // Both edges belong to the more detailed level: exactly 10 m keeps level 1, and 4.25 m is near
  // enough for level 2. One call may cross several levels, as 10.01 m does from 3 to 0 and 0 m
  // from 0 to 3.
  const Case cases[] = {
      {9.0f, 1, 1},   {9.0f, 0, 0},   {8.4f, 0, 1},   {10.0f, 1, 1}, {10.01f, 3, 0}, {8.6f, 0, 0},
      {5.0f, 2, 2},   {5.01f, 2, 1},  {4.3f, 1, 1},   {4.3f, 2, 2},  {4.25f, 0, 2},  {3.0f, 3, 3},
      {3.01f, 3, 2},  {2.6f, 2, 2},   {2.55f, 2, 3},  {0.0f, 0, 3},  {2.6f, 3, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wh::distance_level(c.distance, c.current), c.want) << c.distance << " m from level " << int(c.current);
}

class HairLevelsApp : public HaircutApp {
protected:
  // The returned entity lets a test move the camera later by writing its transform.
  fw::Entity camera(fw::Vec3 at, std::int32_t order = 0, bool active = true) {
    return app.world()
        .spawn(fw::Camera{.is_active = active, .order = order, .viewport = {}, .sub_camera_view = {}}, fw::Camera3d{}, fw::Transform::from_translation(at))
        .id();
  }
  // Call this only after a frame has built the haircut, since the component pointer is used
  // unchecked. The same holds for the two helpers below.
  std::uint64_t budget(fw::Entity c) { return app.world().get<hair::hair_physics::HairGuideBudget>(c)->max_guides; }
  bool scalp_shadowless(fw::Entity c) { return app.world().contains<fw::NotShadowCaster>(instance(c)->scalp_entity); }
  // Returned by value, so a result stays usable after later frames change the material.
  fw::Vec4 fibre_sheen(fw::Entity c) { return materials().get(instance(c)->fibre_material.id())->extension.sheen; }
};

TEST_F(HairLevelsApp, distance_from_the_head_sets_level_budget_shadows_and_sheen) {
  // The head is 1.6 m above the character; the camera stands level with it.
  const fw::Entity cam = camera({0.0f, 1.6f, 9.0f});
  const fw::Entity c = spawn_character(hair::WardrobeHair{});
  frame();  // built at level 3 (no distance known before the first propagation)
  // With the transforms propagated, the distance can now lower the level. Each camera move below
  // also gets two frames, enough for the new position to propagate and the level to follow.
  frame();
  frame();
  // 9 m from level 3 drops to 1 (10 m threshold not passed; 5 m passed).
  EXPECT_EQ(status(c)->level, 1);
  EXPECT_EQ(status(c)->card_stride, 3u);
  EXPECT_EQ(status(c)->update_rate_hz, 30);
  // Level 1 stands for 48 guides, every third card and 30 updates a second; the status must report
  // the same budget as the component the guides use.
  EXPECT_EQ(budget(c), 48u);
  EXPECT_EQ(status(c)->guide_budget, 48u);
  EXPECT_TRUE(scalp_shadowless(c));
  EXPECT_FLOAT_EQ(fibre_sheen(c).y, 0.0f) << "highlight lobes off below level 2";
  // Only the lobes in y and z depend on the level. The x term keeps its full value, 0.48 * 0.55 +
  // 0.3 = 0.564.
  EXPECT_FLOAT_EQ(fibre_sheen(c).x, 0.48f * 0.55f + 0.3f);

  app.world().get_mut<fw::Transform>(cam)->write().translation = {0.0f, 1.6f, 11.0f};
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 0);
  EXPECT_EQ(status(c)->card_stride, 4u);
  EXPECT_EQ(status(c)->update_rate_hz, 0);
  // Level 0 stops the guides altogether: no budget and an update rate of zero.
  EXPECT_EQ(budget(c), 0u);
  // The same 9 m gave level 1 at the start. Coming from level 0 it lies between 8.5 and 10 m, so
  // the level must not move.
  app.world().get_mut<fw::Transform>(cam)->write().translation = {0.0f, 1.6f, 9.0f};
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 0) << "8.5 m is the way back from level 0";
  app.world().get_mut<fw::Transform>(cam)->write().translation = {0.0f, 1.6f, 8.4f};
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 1);

  // 2 m is inside the 2.55 m return distance, so the level goes from 1 straight to 3.
  app.world().get_mut<fw::Transform>(cam)->write().translation = {0.0f, 1.6f, 2.0f};
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 3);
  EXPECT_EQ(budget(c), 240u);
  EXPECT_FALSE(scalp_shadowless(c));
  // The lobes return at full strength (0.0825 here), so switching them off at level 1 did not lose
  // the chosen sheen.
  EXPECT_FLOAT_EQ(fibre_sheen(c).y, 0.15f * 0.55f);
  EXPECT_FLOAT_EQ(fibre_sheen(c).z, 0.09f * 0.55f);

  // An unchanged level queues no shadow commands: a marker put back by hand
  // stays.
  app.world().insert(instance(c)->scalp_entity, fw::NotShadowCaster{});
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 3);
  EXPECT_TRUE(scalp_shadowless(c));
}

// 4 m is beyond the 3 m limit of level 3 but within the 5 m limit of level 2, which is where the
// character settles from its starting level.
TEST_F(HairLevelsApp, exactly_five_metres_keeps_level_two) {
  const fw::Entity cam = camera({0.0f, 1.6f, 4.0f});
  const fw::Entity c = spawn_character(hair::WardrobeHair{});
  frame();
  frame();
  frame();
  ASSERT_EQ(status(c)->level, 2);
  EXPECT_EQ(budget(c), 112u);
  app.world().get_mut<fw::Transform>(cam)->write().translation = {0.0f, 1.6f, 5.0f};
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 2);
}

// The camera at 20 m would give level 0 and the one at 2 m gives level 3, so the result tells
// which of the two was measured.
TEST_F(HairLevelsApp, of_two_active_cameras_the_lower_order_wins) {
  camera({0.0f, 1.6f, 20.0f}, 1);
  camera({0.0f, 1.6f, 2.0f}, 0);
  camera({0.0f, 1.6f, 1.0f}, -5, /*active=*/false);
  const fw::Entity c = spawn_character(hair::WardrobeHair{});
  frame();
  frame();
  frame();
  EXPECT_EQ(status(c)->level, 3);
}

// Without a camera the distance sets no limit, which leaves the level to the other quality terms.
TEST_F(HairLevelsApp, hidden_characters_get_no_guides_and_the_controller_caps_them) {
  const fw::Entity seen = spawn_character(hair::WardrobeHair{});
  const fw::Entity hidden = spawn_character(hair::WardrobeHair{});
  app.world().insert(hidden, fw::InheritedVisibility::HIDDEN);
  frame();
  EXPECT_EQ(status(seen)->level, 3);
  EXPECT_EQ(budget(seen), 240u);
  EXPECT_EQ(status(hidden)->level, 3) << "the level is still computed";
  EXPECT_EQ(budget(hidden), 0u);

  // Balanced applies 128 guides and caps the level at 1 (48 guides); Power
  // (1000 guides) gives level 2 and its 112.
  app.world().insert_resource(kelvo::engine::DynamicQualityController(kelvo::engine::QualityProfile::Balanced,
                                                                      kelvo::engine::QualityProfile::Auto, 60.0f));
  // One frame is enough here, because no transform has to propagate first.
  frame();
  EXPECT_EQ(status(seen)->level, 1);
  EXPECT_EQ(budget(seen), 48u);
  app.world().insert_resource(kelvo::engine::DynamicQualityController(kelvo::engine::QualityProfile::Power,
                                                                      kelvo::engine::QualityProfile::Auto, 60.0f));
  frame();
  // The level rises from 1 to 2 at once: the hysteresis belongs to the distance term, not to the
  // controller's cap.
  EXPECT_EQ(status(seen)->level, 2);
  EXPECT_EQ(budget(seen), 112u);
}

}  // namespace
}  // namespace haircut_test
