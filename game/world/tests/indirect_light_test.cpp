// The indirect light grid over a scripted ray caster: off tiers, origin and
// region, the open-space probe, the one-step shift, the blend, the ray
// budget and a missing sun.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kelvo/game/world/indirect_light.hpp"

namespace kelvo::game::indirect_light {
namespace {

using lit_renderer::DiffuseIrradianceGrid;

// Never hits anything, so a probe sees open sky above and plain ground below, and the expected
// values follow from constants alone.
const ProbeRays MISS_ALL = [](fw::Vec3, fw::Vec3, float) -> std::optional<ProbeHit> { return std::nullopt; };
const std::function<bool(fw::Vec3)> ALL_GROUND = [](fw::Vec3) { return true; };

// Inputs of a live run: ready, tier 2 and a sun overhead. The off and dark cases take this and
// change one field, so a different outcome can only come from that field.
IndirectLightInputs on(fw::Vec3 focus = {}, float dt = 1.0f / 60.0f) {
  return {.spawn_ready = true, .tier = 2, .focus = focus, .dt = dt, .sun = fw::Vec3{0.0f, 100.0f, 0.0f}};
}

bool all_empty(const DiffuseIrradianceGrid& g) {
  for (const fw::Vec4& s : g.samples)
    if (s != DiffuseIrradianceGrid::EMPTY) return false;
  return true;
}

TEST(IndirectLight, tier_1_stays_empty_and_stepping_down_from_2_clears_once) {
  IndirectLightState state;
  DiffuseIrradianceGrid grid;
  IndirectLightInputs low = on();
  low.tier = 1;
  update_indirect_light_run(state, grid, low, ALL_GROUND, MISS_ALL);
  EXPECT_TRUE(all_empty(grid));
  EXPECT_EQ(grid.region, (fw::Vec4{0, 0, 0, 0}));
  // Each run moves on by four of the 64 probes, so 20 runs make 80 measurements and reach the
  // whole grid at least once.
  for (int i = 0; i < 20; ++i) update_indirect_light_run(state, grid, on(), ALL_GROUND, MISS_ALL);
  EXPECT_FALSE(all_empty(grid));
  EXPECT_GT(grid.region.z, 0.0f);
  // The first off run after live ones wipes samples and region together. That depends on what the
  // state remembers, so the same state must be passed to each call.
  update_indirect_light_run(state, grid, low, ALL_GROUND, MISS_ALL);
  EXPECT_TRUE(all_empty(grid));
  EXPECT_EQ(grid.region, (fw::Vec4{0, 0, 0, 0}));
  // Cleared once: a later off run leaves whatever is there.
  grid.samples[3] = {9, 9, 9, 9};
  update_indirect_light_run(state, grid, low, ALL_GROUND, MISS_ALL);
  EXPECT_EQ(grid.samples[3], (fw::Vec4{9, 9, 9, 9}));
  // Not ready counts as off too.
  IndirectLightState fresh;
  DiffuseIrradianceGrid untouched;
  IndirectLightInputs waiting = on();
  waiting.spawn_ready = false;
  update_indirect_light_run(fresh, untouched, waiting, ALL_GROUND, MISS_ALL);
  EXPECT_FALSE(fresh.valid);
}

TEST(IndirectLight, origin_rounds_halves_away_and_saturates) {
  // The origin is the focus in steps of 11, rounded, less 4 to centre the grid: 50 / 11 = 4.55
  // gives 5 - 4 = 1, and -4.55 gives -5 - 4 = -9.
  EXPECT_EQ(grid_origin({50.0f, 0.0f, -50.0f}), (std::pair<std::int32_t, std::int32_t>{1, -9}));
  // Exactly half a step: 0.5 rounds to 1 and -0.5 to -1, giving -3 and -5. Rounding halves to even
  // would give -4 for both.
  EXPECT_EQ(grid_origin({5.5f, 0.0f, -5.5f}), (std::pair<std::int32_t, std::int32_t>{-3, -5}));
  EXPECT_EQ(grid_origin({std::numeric_limits<float>::quiet_NaN(), 0.0f, 1e30f}),
            (std::pair<std::int32_t, std::int32_t>{0, std::numeric_limits<std::int32_t>::max()}));
  IndirectLightState state;
  DiffuseIrradianceGrid grid;
  update_indirect_light_run(state, grid, on({50.0f, 0.0f, -50.0f}), ALL_GROUND, MISS_ALL);
  // The region holds the world position of the first probe, 1 * 11 and -9 * 11, then one over the
  // span: eight probes a side leave seven gaps, 77 units.
  EXPECT_EQ(grid.region, (fw::Vec4{11.0f, -99.0f, 1.0f / 77.0f, 0.0f}));
}

TEST(IndirectLight, an_open_space_probe_sees_full_sky_and_ground_bounce_at_3_786) {
  std::vector<fw::Vec3> shadow_origins;
  const ProbeRays rays = [&](fw::Vec3 origin, fw::Vec3 dir, float) -> std::optional<ProbeHit> {
    // The probe's own upward rays start at probe height, so the low origin picks out the shadow
    // rays sent from the ground towards the sun.
    if (dir == fw::Vec3{0.0f, 1.0f, 0.0f} && origin.y < 0.5f) shadow_origins.push_back(origin);
    return std::nullopt;
  };
  const fw::Vec3 p{22.0f, PROBE_HEIGHT, 33.0f};
  const fw::Vec4 v = probe_value(p, {0.0f, 1.0f, 0.0f}, rays);
  EXPECT_NEAR(v.w, 0.58f * 1.0f + 0.42f, 1e-6f);
  ASSERT_EQ(shadow_origins.size(), 4u);  // the four down rays' ground points
  for (const fw::Vec3& o : shadow_origins) {
    EXPECT_NEAR(o.y, 0.09f, 1e-5f);
    // Shadow rays start 0.09 above the ground; putting y back to 0 restores the point whose
    // distance from the probe is checked.
    const fw::Vec3 q{o.x, 0.0f, o.z};
    EXPECT_NEAR((q - p).length(), 3.786f, 1e-3f);
  }
  // The ray drops 1.85 at a slope of 0.56, so its length is 1.85 * 1.146 / 0.56 = 3.786. The
  // falloff is then 0.105 / (0.095 * 3.786 + 1) = 0.0772, and four rays at 0.26 add up to about
  // 0.080 in x.
  const float c = 0.105f / (0.095f * (1.85f * std::sqrt(1.0f + 0.56f * 0.56f) / 0.56f) + 1.0f);
  EXPECT_NEAR(v.x, 4.0f * 0.26f * c, 1e-5f);
  EXPECT_NEAR(v.y, 4.0f * 0.22f * c, 1e-5f);
  EXPECT_NEAR(v.z, 4.0f * 0.17f * c, 1e-5f);
  // A sun below the horizon gives no bounce; the sky stays.
  const fw::Vec4 night = probe_value(p, {0.0f, -1.0f, 0.0f}, MISS_ALL);
  EXPECT_EQ(night.x, 0.0f);
  EXPECT_NEAR(night.w, 1.0f, 1e-6f);
}

TEST(IndirectLight, one_step_along_x_shifts_every_probe_to_its_right_neighbour) {
  IndirectLightState state;
  DiffuseIrradianceGrid grid;
  update_indirect_light_run(state, grid, on(), ALL_GROUND, MISS_ALL);
  // Distinct x values show which old slot each sample came from after the shift.
  for (std::size_t i = 0; i < 64; ++i) grid.samples[i] = {float(i), 0.0f, 0.0f, 1.0f};
  const DiffuseIrradianceGrid before = grid;
  // With dt 0 the blend moves nothing, so the samples change through the shift alone.
  IndirectLightInputs moved = on({PROBE_STEP, 0.0f, 0.0f}, 0.0f);
  moved.sun.reset();  // measure nothing: the shift alone
  update_indirect_light_run(state, grid, moved, ALL_GROUND, MISS_ALL);
  for (std::size_t i = 0; i < 64; ++i) {
    // Eight samples make a row along x. Slot 7 has no right neighbour and must become empty, not
    // take slot 8 from the next row.
    const bool last_column = i % 8 == 7;
    EXPECT_EQ(grid.samples[i], last_column ? DiffuseIrradianceGrid::EMPTY : before.samples[i + 1]) << i;
  }
  EXPECT_EQ(grid.region.x, before.region.x + PROBE_STEP);
}

TEST(IndirectLight, dt_0_leaves_the_grid_and_a_missing_sun_measures_nothing) {
  IndirectLightState state;
  DiffuseIrradianceGrid grid;
  update_indirect_light_run(state, grid, on(), ALL_GROUND, MISS_ALL);
  update_indirect_light_run(state, grid, on(), ALL_GROUND, MISS_ALL);
  const DiffuseIrradianceGrid before = grid;
  const std::uint32_t next = state.next;
  // A zero dt stops only the blend: four more probes are still measured, so the cursor moves on,
  // wrapping at 64.
  update_indirect_light_run(state, grid, on({}, 0.0f), ALL_GROUND, MISS_ALL);
  EXPECT_EQ(grid.samples, before.samples);
  EXPECT_EQ(state.next, (next + 4) % 64);
  std::size_t rays_cast = 0;
  const ProbeRays counting = [&](fw::Vec3, fw::Vec3, float) -> std::optional<ProbeHit> {
    ++rays_cast;
    return std::nullopt;
  };
  IndirectLightInputs dark = on();
  dark.sun.reset();
  const auto targets = state.targets;
  // Without a sun the cursor and the targets must both hold still, or probes would be skipped
  // unmeasured once the sun returns.
  update_indirect_light_run(state, grid, dark, ALL_GROUND, counting);
  EXPECT_EQ(rays_cast, 0u);
  EXPECT_EQ(state.targets, targets);
  EXPECT_EQ(state.next, (next + 4) % 64);
  EXPECT_NE(grid.samples, before.samples);  // the blend still ran towards the targets
}

TEST(IndirectLight, at_most_84_rays_a_frame_and_unloaded_cells_stay_empty) {
  // Down and side rays hit a lit floor and a wall: every probe casts all 21.
  std::size_t rays_cast = 0;
  const ProbeRays busy = [&](fw::Vec3 origin, fw::Vec3 dir, float) -> std::optional<ProbeHit> {
    ++rays_cast;
    // Upward rays miss, including the shadow rays to the overhead sun, so the hit points count as
    // lit. Four probes of 21 rays give 84.
    if (dir.y > 0.2f) return std::nullopt;
    return ProbeHit{1.0f, origin + dir, {0.0f, 1.0f, 0.0f}};
  };
  IndirectLightState state;
  DiffuseIrradianceGrid grid;
  for (int frame = 0; frame < 3; ++frame) {
    rays_cast = 0;
    update_indirect_light_run(state, grid, on(), ALL_GROUND, busy);
    EXPECT_EQ(rays_cast, 84u);
  }
  // Over ground that is not loaded: no rays, empty targets.
  rays_cast = 0;
  IndirectLightState bare;
  DiffuseIrradianceGrid g2;
  // The ground check comes before any ray is cast, so the budget is not spent on cells without
  // ground.
  update_indirect_light_run(bare, g2, on(), [](fw::Vec3) { return false; }, busy);
  EXPECT_EQ(rays_cast, 0u);
  for (const fw::Vec4& t : bare.targets) EXPECT_EQ(t, DiffuseIrradianceGrid::EMPTY);
}

}  // namespace
}  // namespace kelvo::game::indirect_light
