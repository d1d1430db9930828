// Street lights and fixtures: the layout, collider streaming over frames,
// and the pooled lights over frames (fades, reach, reselection, slots,
// budget), with lamps whose aim gives no direction.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fw/app.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/game/scene_look/sky_light.hpp"
#include "kelvo/game/scene_look/street_lights.hpp"

namespace kelvo::game::street_lights {
namespace {

// Exercises street lamps and benches from raw table rows to lit slots. Rows are first grouped by
// map cell into a lamp index and a collider catalogue. Collider cells then stream in and out
// around a focus cell, while a fixed set of light slots is stepped once per frame against the lamp
// index. Selection and fading both live in the state that is passed back in on each step, so the
// light tests depend on how many frames they run and in what order. This frame time turns those
// counts into seconds: 15 frames are 0.25 s.
constexpr float FRAME = 1.0f / 60.0f;

TEST(StreetFixtures, layout_groups_fixtures_by_cell) {
  // Lamp indices run through the table rows first and then the extra lamps, so the rows here get 0
  // and 1 and the extras 2 and 3.
  const std::vector<LampRow> lamps = {{10.0f, 6.0f, 10.0f, 2}, {-1.0f, 4.0f, 50.0f, 0}};
  const std::vector<BenchRow> benches = {{{19.0f, -42.0f}, -0.26f}};
  const std::vector<ExtraLamp> extra = {{{100.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 3},
                                        {{101.0f, 5.0f, 0.0f}, {3.0f, -4.0f, 0.0f}, 4}};
  const StreetLayout layout = build_street_layout(lamps, benches, extra);
  EXPECT_EQ(layout.lamps.lamp_count, 4u);
  ASSERT_TRUE(layout.lamps.cells.contains({0, 0}));
  EXPECT_EQ(layout.lamps.cells.at({0, 0})[0], (LampRecord{0, {10.0f, 6.0f, 10.0f}, {0.0f, -1.0f, 0.0f}, 2}));
  // Cells come from rounding down, not towards zero: x = -1 belongs to cell -1.
  EXPECT_EQ(layout.lamps.cells.at({-1, 1})[0].index, 1u);
  const auto& extras = layout.lamps.cells.at({2, 0});
  ASSERT_EQ(extras.size(), 2u);
  // A zero aim stays zero in the index and is only resolved to a direction when the light's
  // transform is made.
  EXPECT_EQ(extras[0], (LampRecord{2, {100.0f, 5.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 3}));
  // Other aims are normalised on the way in: (3, -4, 0) has length 5 and becomes (0.6, -0.8, 0).
  EXPECT_EQ(extras[1].aim, (fw::Vec3{0.6f, -0.8f, 0.0f}));
  // Colliders: the bench box and the two table poles; extra lamps have none.
  const auto& bench = layout.colliders.catalogue.at({0, -1});
  ASSERT_EQ(bench.size(), 1u);
  EXPECT_EQ(bench[0].shape, (FixtureShape{.kind = FixtureShapeKind::Box, .half_extents = {0.87f, 0.42f, 0.23f}}));
  EXPECT_EQ(bench[0].transform.translation, (fw::Vec3{19.0f, 0.49f, -42.0f}));
  EXPECT_EQ(bench[0].transform.rotation, fw::Quat::from_rotation_y(-0.26f));
  const auto& pole = layout.colliders.catalogue.at({0, 0});
  // A pole reaches from the ground to the lamp head, so a head at height 6 gives half height 3 and
  // a centre at y = 3.
  EXPECT_EQ(pole[0].shape, (FixtureShape{.kind = FixtureShapeKind::UprightCylinder, .half_height = 3.0f, .radius = 0.12f}));
  EXPECT_EQ(pole[0].transform.translation, (fw::Vec3{10.0f, 3.0f, 10.0f}));
  EXPECT_FALSE(layout.colliders.catalogue.contains({2, 0}));
}

TEST(StreetFixtures, a_spawned_cell_carries_the_compound_of_its_benches_and_poles) {
  const std::vector<LampRow> lamps = {{10.0f, 6.0f, 10.0f, 2}};
  const std::vector<BenchRow> benches = {{{20.0f, 30.0f}, 0.5f}};
  StreetLayout layout = build_street_layout(lamps, benches, {});
  fw::App app;
  // Only the colliders are moved out of the layout; the streaming system works from this resource
  // and the view focus.
  app.insert_resource(std::move(layout.colliders));
  app.insert_resource(ViewFocus{});
  fw::run_system_once(app.world(), fw::system("stream", &stream_street_colliders));
  fw::World& w = app.world();
  const auto& spawned = w.resource<StreetFixtureColliders>().spawned;
  ASSERT_TRUE(spawned.contains({0, 0}));
  const auto* collider = w.get<physics::bridge::ColliderShape>(spawned.at({0, 0}));
  ASSERT_NE(collider, nullptr);
  const auto* compound = collider->shape->as<geometry::Compound>();
  ASSERT_NE(compound, nullptr);
  ASSERT_EQ(compound->parts().size(), 2u);
  // A ray down meets the pole's top at the lamp head's height and the
  // bench's top 0.91 above the ground.
  const auto pole = collider->shape->cast_local_ray({{10.05f, 20, 10}, {0, -1, 0}}, 100, true);
  ASSERT_TRUE(pole.has_value());
  EXPECT_NEAR(20.f - pole->time_of_impact, 6.f, 1e-5f);
  const auto bench = collider->shape->cast_local_ray({{20, 20, 30}, {0, -1, 0}}, 100, true);
  ASSERT_TRUE(bench.has_value());
  EXPECT_NEAR(20.f - bench->time_of_impact, 0.91f, 1e-5f);
}

TEST(StreetFixtures, built_in_tables_fill_the_index) {
  const StreetLayout layout = built_in_street_layout({{{0.0f, 5.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 3}});
  EXPECT_EQ(layout.lamps.lamp_count, 23714u);
  std::size_t lamps = 0, colliders = 0;
  for (const auto& [cell, list] : layout.lamps.cells) lamps += list.size();
  for (const auto& [cell, list] : layout.colliders.catalogue) colliders += list.size();
  EXPECT_EQ(lamps, 23714u);
  // The extra lamp passed in counts as a lamp but brings no pole, hence one collider fewer than
  // lamps before the 22 benches are added.
  EXPECT_EQ(colliders, 23713u + 22u);
}

TEST(StreetFixtures, unreadable_tables_stop_the_program) {
  // A lamp row needs four numbers and a bench row three, so each of these rows is one short.
  EXPECT_FATAL((void)street_layout_from_texts("[[1,2,3]]", "[]", {}), "valid baked Kelvo street fixtures");
  EXPECT_FATAL((void)street_layout_from_texts("[]", "[[1,2]]", {}), "street benches");
  // An empty text is an error, while an empty list is accepted. With both texts empty, the lamp
  // table is the one reported.
  EXPECT_FATAL((void)street_layout_from_texts("", "", {}), "valid baked Kelvo street fixtures");
}

TEST(StreetFixtures, collider_cells_come_within_two_and_go_beyond_three) {
  StreetFixtureColliders c;
  for (int x = -10; x <= 10; ++x) c.catalogue[{x, 0}].push_back({});
  // Applies a plan the way the streaming system would, then lists the spawned x values. The
  // comparisons below need them in ascending order, which comes from the iteration order of the
  // spawned map.
  auto step = [&](int focus_x) {
    const ColliderStreamPlan plan = plan_collider_stream(c, {focus_x, 0});
    for (StreetCellKey k : plan.drop) c.spawned.erase(k);
    for (StreetCellKey k : plan.create) c.spawned.emplace(k, fw::Entity{});
    std::vector<int> xs;
    for (const auto& [k, e] : c.spawned) xs.push_back(k.x);
    return xs;
  };
  // Creating within 2 but dropping only beyond 3 leaves a margin, so a focus that moves back and
  // forth over one cell border does not rebuild colliders each time.
  EXPECT_EQ(step(0), (std::vector<int>{-2, -1, 0, 1, 2}));
  // Two cells on: the old cells stay (within 3), the new ones come.
  EXPECT_EQ(step(2), (std::vector<int>{-1, 0, 1, 2, 3, 4}));
  // Four cells from the start: cells beyond 3 of the focus go.
  EXPECT_EQ(step(4), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(step(4), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // Near the saturated limits nothing wraps.
  StreetFixtureColliders edge;
  edge.catalogue[{INT32_MAX, INT32_MIN}].push_back({});
  edge.spawned.emplace(StreetCellKey{INT32_MIN, INT32_MAX}, fw::Entity{});
  // The huge coordinates saturate to the corner cell {INT32_MAX, INT32_MIN}. The spawned cell is
  // 2^32 - 1 cells away on each axis, a difference that would wrap to -1 in 32 bits and make it
  // look like a neighbour.
  const ColliderStreamPlan plan = plan_collider_stream(edge, street_cell_of(1e30f, -1e30f));
  EXPECT_EQ(plan.create, (std::vector<StreetCellKey>{{INT32_MAX, INT32_MIN}}));
  EXPECT_EQ(plan.drop, (std::vector<StreetCellKey>{{INT32_MIN, INT32_MAX}}));
}

TEST(StreetLights, budget_by_profile_and_render_scale) {
  using engine::QualityProfile;
  auto settings = [](QualityProfile p, float scale) {
    engine::QualitySettings s;
    s.profile = p;
    s.render_scale = scale;
    return s;
  };
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Eco, 1.0f)), 4);
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Balanced, 0.85f)), 7);
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Power, 1.0f)), 10);
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Ultra, 1.0f)), 14);
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Auto, 1.0f)), 7);
  // A render scale below 0.8 overrides the profile, even Ultra. The limit itself is not included,
  // so 0.8 keeps the full 14.
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Ultra, 0.79f)), 4);
  EXPECT_EQ(street_light_budget(settings(QualityProfile::Ultra, 0.8f)), 14);
}

TEST(StreetLights, lamps_without_a_usable_aim_get_a_defined_rotation) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    fw::Vec3 aim;
    fw::Vec3 shines;
  } cases[] = {
      {"table lamp", {0, -1, 0}, {0, -1, 0}},
      {"zero aim shines down", {0, 0, 0}, {0, -1, 0}},
      {"non-finite aim shines down", {nan, 0, 1}, {0, -1, 0}},
      {"infinite aim shines down", {std::numeric_limits<float>::infinity(), 0, 0}, {0, -1, 0}},
      {"aim along +z", {0, 0, 1}, {0, 0, 1}},
      {"aim along -z", {0, 0, -1}, {0, 0, -1}},
      {"sideways", {0.6f, -0.8f, 0}, {0.6f, -0.8f, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The transform must be finite and face the right way for each aim. Straight down and both z
    // directions matter most, because a look-at rotation has no unique answer when the aim is
    // parallel to its up vector.
    const fw::Transform t = lamp_light_transform(LampRecord{0, {1, 5, 2}, c.aim, 3});
    for (float v : {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w, t.translation.x, t.translation.y})
      EXPECT_TRUE(std::isfinite(v));
    const fw::Vec3 f = t.forward();
    EXPECT_NEAR(f.x, c.shines.x, 1e-5f);
    EXPECT_NEAR(f.y, c.shines.y, 1e-5f);
    EXPECT_NEAR(f.z, c.shines.z, 1e-5f);
  }
  // A table lamp's light hangs 0.08 below the head.
  EXPECT_NEAR(lamp_light_transform(LampRecord{0, {1, 5, 2}, {0, -1, 0}, 2}).translation.y, 4.92f, 1e-6f);
}

// A straight street along -z ahead of a camera at the origin looking
// down -z: lamps every 10 units from z = -10 to z = -100.
StreetLampIndex street_ahead() {
  std::vector<LampRow> rows;
  // Row i gets lamp index i - 1, so the lamp at z = -10 is index 0 and the one at z = -50 is index
  // 4; the slot checks rely on this.
  for (int i = 1; i <= 10; ++i) rows.push_back({3.0f, 6.0f, -10.0f * static_cast<float>(i), 2});
  return build_street_layout(rows, {}, {}).lamps;
}

// Carries the slot state from frame to frame and keeps what a renderer would hold on to. A step
// reports a transform only for slots marked as placed, so the last one given to each slot is
// remembered here. The result of a frame tells whether lamps were selected anew in it.
struct LightRun {
  StreetLightState state;
  std::array<SlotLight, STREET_LIGHT_COUNT> out{};
  std::array<fw::Transform, STREET_LIGHT_COUNT> placed{};
  bool frame(const StreetLampIndex& index, const StreetLightInputs& in) {
    const bool selected = step_street_lights(state, index, in, out);
    for (std::size_t s = 0; s < out.size(); ++s)
      if (out[s].placed) placed[s] = out[s].transform;
    return selected;
  }
  std::size_t visible() const {
    std::size_t n = 0;
    for (const SlotLight& l : out) n += l.visible;
    return n;
  }
};

StreetLightInputs night(std::uint8_t budget = 4) {
  return {.target_level = 1.0f, .frame_secs = FRAME, .budget = budget, .camera = {0, 1.7f, 0}, .forward = {0, 0, -1}};
}

TEST(StreetLights, night_fades_in_the_best_lamps_ahead_and_daylight_fades_them_out) {
  const StreetLampIndex index = street_ahead();
  LightRun run;
  EXPECT_TRUE(run.frame(index, night(4)));
  // The four nearest ahead (z = -10 .. -40), nearest first, fading in.
  for (int f = 1; f < 15; ++f) EXPECT_FALSE(run.frame(index, night(4)));
  EXPECT_EQ(run.visible(), 4u);
  // After 15 frames the fade is still short of full; the next one completes it.
  EXPECT_LT(run.out[0].intensity, 24000.0f);
  run.frame(index, night(4));  // 0.25 s: fully in
  EXPECT_FLOAT_EQ(run.out[0].intensity, 24000.0f);
  for (std::size_t s = 0; s < 4; ++s) EXPECT_NEAR(run.placed[s].translation.z, -10.0f * static_cast<float>(s + 1), 1e-4f);
  for (std::size_t s = 4; s < STREET_LIGHT_COUNT; ++s) EXPECT_FALSE(run.out[s].visible);

  // Daylight: no selection of lamps; everything fades out within 0.24 s.
  StreetLightInputs day = night(4);
  day.target_level = 0.0f;
  // The drop of the target level alone forces a new selection, though the camera has not moved.
  EXPECT_TRUE(run.frame(index, day));
  for (int f = 1; f < 15; ++f) run.frame(index, day);
  EXPECT_EQ(run.visible(), 0u);
  for (const SlotLight& l : run.out) EXPECT_EQ(l.intensity, 0.0f);
}

TEST(StreetLights, intensity_falls_off_over_the_last_18_units_of_reach) {
  std::vector<LampRow> rows = {{0.0f, 6.0f, -70.0f, 2}, {0.0f, 6.0f, -80.0f, 2}, {0.0f, 6.0f, -88.0f, 2}};
  const StreetLampIndex index = build_street_layout(rows, {}, {}).lamps;
  LightRun run;
  for (int f = 0; f < 30; ++f) run.frame(index, night(4));
  EXPECT_FLOAT_EQ(run.out[0].intensity, 24000.0f);
  // Reach ends at 88 units and the falloff starts at 70, so a lamp at 80 gets the smoothstep of
  // (88 - 80) / 18, about 0.417 of full intensity. The distance ignores height: measured to the
  // head 4.3 above the camera, the lamp at 70 would already be dimmed.
  EXPECT_FLOAT_EQ(run.out[1].intensity, 24000.0f * smoothstep01(8.0f / 18.0f));
  EXPECT_FALSE(run.out[2].visible);  // 88 units is out of reach
}

TEST(StreetLights, turning_reselects_and_held_lamps_keep_their_slots) {
  const StreetLampIndex index = street_ahead();
  LightRun run;
  for (int f = 0; f < 20; ++f) run.frame(index, night(4));
  std::array<std::uint64_t, 4> before{};
  for (std::size_t s = 0; s < 4; ++s) before[s] = run.state.slots[s].current->index;

  // A turn that moves the forward vector by less than 0.1 keeps the choice.
  StreetLightInputs in = night(4);
  // The change is the length of the difference between the two unit vectors, 2 * sin(angle / 2).
  // An angle of 0.09 gives about 0.08997, under the limit.
  in.forward = {std::sin(0.09f), 0.0f, -std::cos(0.09f)};
  EXPECT_FALSE(run.frame(index, in));
  // 0.1 or more reselects; the same lamps stay chosen in the same slots.
  in.forward = {std::sin(0.1001f), 0.0f, -std::cos(0.1001f)};
  // An angle of exactly 0.1 would give only 0.09996, hence 0.1001. The change is measured from the
  // last selection, not the last frame; against the previous frame it would be just 0.01.
  EXPECT_TRUE(run.frame(index, in));
  for (std::size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(run.state.slots[s].pending->index, before[s]);
    EXPECT_EQ(run.state.slots[s].current->index, before[s]);
    EXPECT_FLOAT_EQ(run.state.slots[s].fade, 1.0f);
  }
  // Walking 30 units ahead: the lamp at z = -10, now 20 units behind,
  // drops out and its slot fades to the lamp at z = -50; the three others
  // stay put and stay lit.
  in.camera = {0, 1.7f, -30.0f};
  EXPECT_TRUE(run.frame(index, in));
  std::size_t kept = 0, moving = 0;
  for (std::size_t s = 0; s < 4; ++s) {
    const LampSlot& slot = run.state.slots[s];
    // In a settled slot, pending and current name the same lamp, as checked above. After a
    // reselection, pending is the lamp the slot is heading for, so it shows the new choice at
    // once.
    if (slot.pending->index == before[s]) {
      ++kept;
      EXPECT_TRUE(run.out[s].visible);
    } else {
      ++moving;
      EXPECT_EQ(before[s], 0u);
      // The lamps at z = -10 and z = -50 are equally far from the camera at z = -30, so it is the
      // view direction that prefers the one ahead.
      EXPECT_EQ(slot.pending->index, 4u);
    }
  }
  EXPECT_EQ(kept, 3u);
  EXPECT_EQ(moving, 1u);
}

TEST(StreetLights, a_smaller_budget_below_render_scale_08_dims_the_extra_slots) {
  const StreetLampIndex index = street_ahead();
  LightRun run;
  for (int f = 0; f < 20; ++f) run.frame(index, night(10));
  EXPECT_EQ(run.visible(), 8u);  // eight lamps lie within reach (z = -10 .. -80)
  StreetLightInputs in = night(4);
  // Camera and direction are unchanged, so the new budget by itself triggers the selection. The 20
  // frames after it last 0.33 s, longer than the fade-out.
  EXPECT_TRUE(run.frame(index, in));
  for (int f = 0; f < 20; ++f) run.frame(index, in);
  EXPECT_EQ(run.visible(), 4u);
}

}  // namespace
}  // namespace kelvo::game::street_lights
