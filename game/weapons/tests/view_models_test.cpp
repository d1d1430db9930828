// The inspected weapon's view model placement and the detail model swap.

#include "kelvo/game/weapons/view_models.hpp"

#include <gtest/gtest.h>

#include "combat_fixture.hpp"

namespace kelvo::game::weapons::weapon_models {
namespace {

using testing::CombatFixture;

TEST(ViewModels, the_model_sits_at_its_distance_and_further_back_on_narrow_windows) {
  const ModelBounds b{{0, 0, 0}, 0.2f};
  EXPECT_NEAR(view_model_transform(b, 0.0f, 800, 600).translation.z, -0.55f, 1e-6f);
  EXPECT_NEAR(view_model_transform(b, 0.0f, 400, 800).translation.z, -0.92675f, 1e-5f);
  EXPECT_NEAR(view_model_transform({{0, 0, 0}, 1.0f}, 0.0f, 800, 600).translation.z, -0.89f, 1e-6f);
  // The box centre, not the origin, is placed.
  const fw::Transform t = view_model_transform({{0.1f, 0.0f, 0.0f}, 0.2f}, 0.0f, 800, 600);
  const fw::Vec3 centre = t.rotation * fw::Vec3{0.1f, 0.0f, 0.0f} * 0.9f + t.translation;
  EXPECT_NEAR(centre.z, -0.55f, 1e-6f);
  EXPECT_NEAR(centre.y, 0.015f, 1e-6f);
}

std::size_t detail_props(CombatFixture& f) {
  std::size_t n = 0;
  fw::run_system_once(f.w, fw::system("props", [&](fw::Query<const ReferenceProp&> q) {
    for (const ReferenceProp& p : q) n += p.detail;
  }));
  return n;
}

TEST(ViewModels, tier_1_never_loads_a_detail_model_and_a_drop_from_tier_3_despawns_it) {
  CombatFixture f;
  f.range().active = true;
  f.range().inspect_blend = 0.5f;
  f.range().selected = 2;
  // One registered system, so its memory of the spawned model lasts.
  const fw::SystemId system = f.w.register_system(fw::system("detail", &show_detail_model));
  auto frame = [&] {
    f.w.run_system(system);
    f.w.flush_commands();
  };
  f.quality(engine::QualityProfile::Balanced);
  frame();
  EXPECT_EQ(detail_props(f), 0u);
  f.quality(engine::QualityProfile::Ultra);
  frame();
  ASSERT_EQ(detail_props(f), 1u);
  EXPECT_EQ(f.w.resource<WeaponAssets>().shown_detail, NO_WEAPON);
  // Once the model-ready step names it, it is shown (not during a reload).
  fw::Entity detail;
  fw::run_system_once(f.w, fw::system("find", [&](fw::Query<std::tuple<fw::Entity, const ReferenceProp&>> q) {
    for (auto [e, p] : q) {
      if (p.detail) detail = e;
    }
  }));
  f.w.resource_mut<WeaponAssets>().bypass_change_detection().detail_entity = detail;
  f.range().reload_remaining = 0.4f;
  frame();
  EXPECT_EQ(f.w.resource<WeaponAssets>().shown_detail, NO_WEAPON);
  f.range().reload_remaining = 0.0f;
  frame();
  EXPECT_EQ(f.w.resource<WeaponAssets>().shown_detail, 2);
  EXPECT_EQ(*f.w.get<fw::Visibility>(detail), fw::Visibility::Inherited);
  // Down to tier 1: gone in the next frame, the plain model back.
  f.quality(engine::QualityProfile::Balanced);
  frame();
  EXPECT_EQ(detail_props(f), 0u);
  EXPECT_EQ(f.w.resource<WeaponAssets>().shown_detail, NO_WEAPON);
}

}  // namespace
}  // namespace kelvo::game::weapons::weapon_models
