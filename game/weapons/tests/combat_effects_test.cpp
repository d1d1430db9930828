// Survival mode's queued shots and explosions, and wreck smoke.

#include "kelvo/game/weapons/combat_effects.hpp"

#include <gtest/gtest.h>

#include "combat_fixture.hpp"
#include "kelvo/game/state/slots.hpp"
#include "kelvo/lit_renderer/mesh_material.hpp"

namespace kelvo::game::weapons {
namespace {

using testing::CombatFixture;

// Scope guard for the two globals these tests share, the mode flag and the effect queue. Both
// outlive a fixture's world, so the destructor puts the flag to false and drains the queue;
// without that, an effect left by one test would be drawn in the next. It does not restore the
// flag's earlier value.
struct Survival {
  explicit Survival(bool on) { SURVIVAL_MODE.set(on); }
  ~Survival() {
    SURVIVAL_MODE.set(false);
    (void)COMBAT_EFFECTS.take();
  }
};

// The flush applies the commands the system queued. Without it, pulses spawned by this run would
// not yet exist when a test counts them.
void run(CombatFixture& f) {
  fw::run_system_once(f.w, fw::system("effects", &apply_combat_effects));
  f.w.flush_commands();
}

CombatEffect shot(std::array<float, 3> from, std::array<float, 3> to, bool hit, bool vehicle) {
  return CombatEffect{.shooter = "peer", .from = from, .to = to, .explosion = false, .vehicle_hit = vehicle, .hit = hit};
}

// The counter is seeded with 4 so that the later zero must have been written by the run and cannot
// be the resource's starting value. The run also empties the queue although the mode is off.
TEST(CombatEffects, effects_queued_outside_survival_are_lost_and_the_counters_read_zero) {
  CombatFixture f;
  Survival off(false);
  f.w.resource_mut<CombatVisuals>().bypass_change_detection().explosions = 4;
  COMBAT_EFFECTS.push(CombatEffect{.shooter = "", .from = {}, .to = {}, .explosion = true, .vehicle_hit = false, .hit = false});
  run(f);
  EXPECT_EQ(f.w.resource<CombatVisuals>().explosions, 0u);
  EXPECT_TRUE(COMBAT_EFFECTS.get().entries.empty());
  // Switching the mode on afterwards brings nothing back: the first run already took the
  // explosion, so this run has no effect to count or to flash.
  SURVIVAL_MODE.set(true);
  run(f);
  EXPECT_EQ(f.w.resource<CombatVisuals>().explosions, 0u);
  EXPECT_EQ(f.pulses(PULSE_FLASH), 0u);
}

TEST(CombatEffects, every_shot_in_survival_mode_names_its_shooter_in_the_shot_list) {
  CombatFixture f;
  // The fixture does not insert this resource, so a test that reads shooter names has to add it
  // first.
  f.w.insert_resource(ShotList{});
  Survival on(false);
  COMBAT_EFFECTS.push(shot({0, 1, 0}, {0, 1, -5}, false, false));
  run(f);
  EXPECT_TRUE(f.w.resource<ShotList>().names.empty());  // lost with the effect
  SURVIVAL_MODE.set(true);
  CombatEffect first = shot({0, 1, 0}, {0, 1, -5}, false, false);
  first.shooter = "self";
  COMBAT_EFFECTS.push(first);
  COMBAT_EFFECTS.push(CombatEffect{.shooter = "boom", .from = {1, 0, 1}, .to = {}, .explosion = true, .vehicle_hit = false, .hit = false});
  COMBAT_EFFECTS.push(shot({1, 1, 1}, {1, 1, 1}, true, false));  // drawn as nothing, fired all the same
  COMBAT_EFFECTS.push(shot({0, 1, 0}, {0, 1, -10}, true, true));
  run(f);
  // Four effects went in and three names come out, in queue order. The explosion adds none, so
  // "boom" is absent, while the zero-length shot still adds its "peer".
  EXPECT_EQ(f.w.resource<ShotList>().names, (std::vector<std::string>{"self", "peer", "peer"}));
  // The list waits for the combat pose system to take it.
  COMBAT_EFFECTS.push(shot({0, 1, 0}, {0, 1, -5}, false, false));
  // A run appends to the names already there and does not replace them: three from the run before
  // plus this one makes four.
  run(f);
  EXPECT_EQ(f.w.resource<ShotList>().names.size(), 4u);
}

TEST(CombatEffects, explosions_throw_five_debris_on_tier_0_and_eight_on_tier_3) {
  // Each profile gets a new fixture, because pulses from an earlier explosion would stay in the
  // world and add to the next count.
  for (const auto& [profile, debris] : {std::pair{engine::QualityProfile::Eco, 5u}, std::pair{engine::QualityProfile::Ultra, 8u}}) {
    CombatFixture f;
    Survival on(true);
    f.quality(profile);
    COMBAT_EFFECTS.push(CombatEffect{.shooter = "", .from = {1, 0, 1}, .to = {}, .explosion = true, .vehicle_hit = false, .hit = false});
    run(f);
    EXPECT_EQ(f.pulses(PULSE_SPARK), debris);
    EXPECT_EQ(f.pulses(PULSE_FLASH), 1u);
    EXPECT_EQ(f.pulses(PULSE_RING), 1u);
    EXPECT_EQ(f.w.resource<CombatVisuals>().explosions, 1u);
  }
}

TEST(CombatEffects, a_zero_length_shot_spawns_nothing_and_a_missed_hit_sprays_back_along_the_shot) {
  CombatFixture f;
  Survival on(true);
  COMBAT_EFFECTS.push(shot({1, 1, 1}, {1, 1, 1}, true, false));
  run(f);
  // A shot whose ends coincide has no direction to draw along, so even with its hit flag set it
  // makes no streak, flash or spark. These zeros also mean the counts below belong to the second
  // shot alone.
  EXPECT_EQ(f.pulses(PULSE_STREAK) + f.pulses(PULSE_FLASH) + f.pulses(PULSE_SPARK), 0u);
  COMBAT_EFFECTS.push(shot({0, 1, 0}, {0, 1, -10}, true, true));
  run(f);
  EXPECT_EQ(f.w.resource<CombatVisuals>().vehicle_hits, 1u);
  EXPECT_EQ(f.pulses(PULSE_STREAK), 1u);
  EXPECT_EQ(f.pulses(PULSE_FLASH), 1u);
  // The expectations inside the query run once for each spark and would pass unnoticed if there
  // were none, so the sparks are counted and the total is checked afterwards.
  std::size_t sparks = 0;
  fw::run_system_once(f.w, fw::system("sparks", [&](fw::Query<std::tuple<const PulseEffect&, const fw::Transform&,
                                                                       const lit_renderer::MeshMaterial3d<lit_renderer::StandardMaterial>&>> q) {
    for (auto [p, t, m] : q) {
      if (p.kind != PULSE_SPARK) continue;
      ++sparks;
      // The sparks start 0.027 short of the shot's end, on the shooter's side: the shot runs from
      // z = 0 to z = -10, so they sit at z = -9.973.
      EXPECT_NEAR(t.translation.z, -10.0f + 0.027f, 1e-4f);
      EXPECT_GT(p.velocity.z, 0.0f);  // back towards the shooter
      EXPECT_EQ(m.handle, f.w.resource<impact_marks::ImpactMarkAssets>().tints[6]);
    }
  }));
  EXPECT_EQ(sparks, 4u);
  // The test spawns no surface at the end point. The spray comes from the reported hit, and no
  // impact mark is recorded for it.
  EXPECT_EQ(f.marks().total, 0u);
}

TEST(CombatEffects, wrecks_near_the_camera_smoke_once_per_interval) {
  CombatFixture f;
  Survival on(true);
  // The camera stands at the origin, so the wrecks are 10 and 100 units away. Both are due at time
  // 0, which leaves distance as the reason that just one of them smokes.
  const fw::Entity near = f.w.spawn(fw::Transform::from_xyz(10, 0, 0), WreckSmoke{0.0f}).id();
  f.w.spawn(fw::Transform::from_xyz(100, 0, 0), WreckSmoke{0.0f});
  run(f);
  EXPECT_EQ(f.pulses(PULSE_PUFF), 1u);
  // The next puff is set 0.55 after the current time, which is still 0 here.
  EXPECT_FLOAT_EQ(f.w.get<WreckSmoke>(near)->next_at, 0.55f);
  EXPECT_NE(f.w.resource<CombatVisuals>().smoke_material, MaterialHandle{});
  // The clock has not moved, so 0.55 is still ahead and the near wreck waits. The count stays at 1
  // because the first puff is still alive; this run adds none.
  run(f);
  EXPECT_EQ(f.pulses(PULSE_PUFF), 1u);
}

}  // namespace
}  // namespace kelvo::game::weapons
