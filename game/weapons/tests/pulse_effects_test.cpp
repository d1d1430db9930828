// Pulse effect shapes over their life, motion, and expiry.

#include "kelvo/game/weapons/pulse_effects.hpp"

#include <gtest/gtest.h>

#include "fw/app/app.hpp"
#include "fw/ecs/schedule.hpp"

namespace kelvo::game::weapons {
namespace {

PulseEffect effect(std::uint8_t kind) {
  return PulseEffect{.expires_at = 1.0f, .lifetime = 1.0f, .base_scale = {1, 1, 1}, .velocity = {0, 0, 2}, .kind = kind};
}

TEST(PulseEffects, each_kind_follows_its_curve) {
  // r = 0.5 at now 0.5: e = 0.75.
  EXPECT_EQ(pulse_step(effect(PULSE_FLASH), 0.5f, 0.1f).scale, fw::Vec3(0.75f, 0.75f, 0.5f));
  EXPECT_EQ(pulse_step(effect(PULSE_STREAK), 0.5f, 0.1f).scale, fw::Vec3(0.5f, 0.5f, 1.0f));
  EXPECT_EQ(pulse_step(effect(77), 0.5f, 0.1f).scale, fw::Vec3(0.75f, 0.75f, 0.5f));
  // A ring widens from 0.53 at birth to 1.38 at the end.
  EXPECT_NEAR(pulse_step(effect(PULSE_RING), 0.0f, 0.0f).scale.x, 0.53f, 1e-6f);
  EXPECT_NEAR(pulse_step(effect(PULSE_RING), 0.99999f, 0.0f).scale.x, 1.38f, 1e-4f);
  EXPECT_NEAR(pulse_step(effect(PULSE_RING), 0.0f, 0.0f).scale.y, 1.0f, 1e-6f);
  // A puff grows with age until the last fifth, then collapses.
  const float before = pulse_step(effect(PULSE_PUFF), 0.8f, 0.0f).scale.x;
  EXPECT_NEAR(before, 0.92f * 0.8f + 0.35f, 1e-5f);
  EXPECT_GT(before, pulse_step(effect(PULSE_PUFF), 0.5f, 0.0f).scale.x);
  EXPECT_NEAR(pulse_step(effect(PULSE_PUFF), 0.9f, 0.0f).scale.x, 0.5f * (0.92f * 0.9f + 0.35f), 1e-5f);
  // A spark slows with r and falls with age; the others keep their velocity.
  const fw::Vec3 spark = pulse_step(effect(PULSE_SPARK), 0.5f, 0.1f).moved;
  EXPECT_NEAR(spark.z, 0.1f * 0.5f * 2.0f, 1e-6f);
  EXPECT_NEAR(spark.y, -0.1f * 3.4f * 0.5f, 1e-6f);
  EXPECT_EQ(pulse_step(effect(PULSE_FLASH), 0.5f, 0.1f).moved, fw::Vec3(0.0f, 0.0f, 0.2f));
}

TEST(PulseEffects, an_expired_effect_is_despawned_unmoved_and_a_live_one_moves) {
  fw::App app;
  fw::World& w = app.world();
  w.insert_resource(fw::Time<>{});
  const fw::Entity old = w.spawn(fw::Transform::from_xyz(1, 2, 3), effect(PULSE_FLASH)).id();
  PulseEffect live = effect(PULSE_STREAK);
  live.expires_at = 5.0f;
  live.lifetime = 5.0f;
  const fw::Entity fresh = w.spawn(fw::Transform::from_xyz(0, 0, 0), live).id();
  w.resource_mut<fw::Time<>>().bypass_change_detection().advance_by(fw::Duration::from_secs_f32(1.5f));
  fw::run_system_once(w, fw::system("pulses", &update_pulses));
  w.flush_commands();
  EXPECT_FALSE(w.is_alive(old));
  ASSERT_TRUE(w.is_alive(fresh));
  EXPECT_NEAR(w.get<fw::Transform>(fresh)->translation.z, 1.5f * 2.0f, 1e-5f);
}

}  // namespace
}  // namespace kelvo::game::weapons
