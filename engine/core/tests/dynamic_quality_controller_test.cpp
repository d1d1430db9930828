/*
 * Feeds frame times into DynamicQualityController and checks when it gives up quality under load
 * and when it takes it back. A base profile comes from the selection and the discovered profile,
 * and the applied settings are that base reduced by a number of pressure steps. Recorded frames
 * fill a ring of samples and drive timers for pressure, recovery and the time since the last
 * change. Those timers add up in single precision, so the helpers repeat the same additions to
 * predict the exact frame of a change. Tests that are not about timing set the step count
 * directly, and the RuntimeMetrics tests reach the controller through record_frame_metrics_step.
 */
#include "kelvo/engine/core/dynamic_quality_controller.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/engine/core/runtime_metrics.hpp"

namespace kelvo::engine {
namespace {

// Used both for feeding frames and for predicting them, so that the rounding is the same on both
// sides.
constexpr float DT = 1.0f / 60.0f;

// Feeds `frames` frames of `ms` at 60 Hz; returns the 1-based index of the
// first frame whose record_frame reported a change (0 when none).
int feed_until_change(DynamicQualityController& c, float ms, int frames) {
  // Counting starts at 1 so that 0 can mean no change. The loop stops right after the changing
  // frame, so a test can inspect the timers at that moment and call again to continue from there.
  for (int i = 1; i <= frames; ++i)
    if (c.record_frame(ms, DT)) return i;
  return 0;
}

// Frames of 1/60 s needed for a single-precision timer to reach `secs`.
int frames_to_reach(float secs) {
  // The sum is built frame by frame because rounding errors gather in it. The result can differ by
  // a frame from secs * 60, and the tests compare exact frame numbers.
  float t = 0.0f;
  int n = 0;
  while (t < secs) {
    t += DT;
    ++n;
  }
  return n;
}

TEST(DynamicQualityController, default_is_auto_on_balanced) {
  DynamicQualityController c;
  EXPECT_EQ(c.selection(), QualityProfile::Auto);
  EXPECT_EQ(c.applied().profile, QualityProfile::Balanced);
  EXPECT_EQ(c.applied().render_scale, 0.85f);
  EXPECT_EQ(c.applied().directional_shadow_map_size, 1024u);
  EXPECT_EQ(c.applied().animation_hz, 30.0f);
  EXPECT_EQ(c.reason(), "initial_auto");
  EXPECT_EQ(c.budget_ms(), 1000.0f / 60.0f);
  EXPECT_NEAR(c.budget_ms(), 16.666666f, 1e-5f);
}

TEST(DynamicQualityController, new_resolves_profile_and_budget) {
  struct Case {
    QualityProfile selection, discovered;
    float fps;
    QualityProfile profile;
    std::string_view reason;
    float budget;
  };
  const float nan = std::nanf("");
  // Auto takes the discovered profile, or Balanced when that is Auto too. A fixed selection
  // ignores discovery. A target of 0, -30 or NaN cannot give a budget and falls back to 60 fps,
  // which is 16.67 ms, while 120 fps gives 8.33 ms.
  const Case cases[] = {
      {QualityProfile::Auto, QualityProfile::Auto, 60.0f, QualityProfile::Balanced, "initial_auto", 1000.0f / 60.0f},
      {QualityProfile::Auto, QualityProfile::Power, 60.0f, QualityProfile::Power, "initial_auto", 1000.0f / 60.0f},
      {QualityProfile::Eco, QualityProfile::Ultra, 60.0f, QualityProfile::Eco, "manual", 1000.0f / 60.0f},
      {QualityProfile::Ultra, QualityProfile::Eco, 0.0f, QualityProfile::Ultra, "manual", 1000.0f / 60.0f},
      {QualityProfile::Auto, QualityProfile::Auto, -30.0f, QualityProfile::Balanced, "initial_auto", 1000.0f / 60.0f},
      {QualityProfile::Auto, QualityProfile::Auto, nan, QualityProfile::Balanced, "initial_auto", 1000.0f / 60.0f},
      {QualityProfile::Auto, QualityProfile::Auto, 120.0f, QualityProfile::Balanced, "initial_auto", 1000.0f / 120.0f},
  };
  for (const Case& k : cases) {
    DynamicQualityController c(k.selection, k.discovered, k.fps);
    EXPECT_EQ(c.applied(), quality_settings_for(k.profile));
    // A new controller has no pressure steps, so nothing separates the applied settings from the
    // base.
    EXPECT_EQ(c.base(), c.applied());
    EXPECT_EQ(c.selection(), k.selection);
    EXPECT_EQ(c.reason(), k.reason);
    EXPECT_EQ(c.budget_ms(), k.budget);
  }
  EXPECT_NEAR(DynamicQualityController(QualityProfile::Auto, QualityProfile::Auto, 120.0f).budget_ms(), 8.333333f,
              1e-5f);
}

TEST(DynamicQualityController, settings_table_rows) {
  EXPECT_EQ(QUALITY_SETTINGS_TABLE[0].render_scale, 0.7f);
  EXPECT_FALSE(QUALITY_SETTINGS_TABLE[0].soft_tissue);
  // Row i must hold the profile whose enum value is i, so inserting or reordering a profile means
  // changing the enum and the table together. Eco, row 0, is the only one without soft tissue.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(static_cast<std::size_t>(QUALITY_SETTINGS_TABLE[i].profile), i);
    EXPECT_EQ(QUALITY_SETTINGS_TABLE[i].soft_tissue, i != 0);
    EXPECT_EQ(QUALITY_SETTINGS_TABLE[i].shadow_distance, 80.0f);
    EXPECT_EQ(QUALITY_SETTINGS_TABLE[i].budget_slots, 4u);
  }
  EXPECT_EQ(QUALITY_SETTINGS_TABLE[3].budget_bytes, 1610612736u);
  EXPECT_EQ(QUALITY_SETTINGS_TABLE[2].size_budget, 4096u);
  EXPECT_EQ(QUALITY_SETTINGS_TABLE[1].hair_guides, 128u);
}

TEST(DynamicQualityController, select_and_adopt) {
  DynamicQualityController c;
  // Choosing Auto while on Auto does nothing, so Ultra is not picked up. A profile discovered
  // later has to come in through adopt_discovered_tier.
  EXPECT_FALSE(c.select(QualityProfile::Auto, QualityProfile::Ultra));  // same selection: discovered ignored
  EXPECT_EQ(c.base_profile(), QualityProfile::Balanced);

  // Returns true only when the base really changes. Power replaces Balanced here, a second Power
  // is refused, and Auto is refused because it names no settings row.
  EXPECT_TRUE(c.adopt_discovered_tier(QualityProfile::Power));
  EXPECT_EQ(c.reason(), "device_discovered");
  EXPECT_FALSE(c.adopt_discovered_tier(QualityProfile::Power));  // already the base
  EXPECT_FALSE(c.adopt_discovered_tier(QualityProfile::Auto));

  c.set_pressure_steps(2);
  // The new base is Ultra, but the applied settings are worked out again with the two steps, so
  // the reflection scale comes out at 0.5.
  EXPECT_TRUE(c.adopt_discovered_tier(QualityProfile::Ultra));
  EXPECT_EQ(c.pressure_steps(), 2);  // steps stay in force
  EXPECT_EQ(c.applied().reflection_scale, 0.5f);
  EXPECT_EQ(c.applied().directional_shadow_map_size, 2048u);

  // Puts samples into the ring first, so that the sample count of 0 after select shows they were
  // dropped.
  for (int i = 0; i < 40; ++i) c.record_frame(10.0f, DT);
  // A changed selection starts over: steps and samples are cleared, and the applied settings are
  // the plain Eco row. The discovered Ultra plays no part, since Eco is a fixed choice.
  EXPECT_TRUE(c.select(QualityProfile::Eco, QualityProfile::Ultra));
  EXPECT_EQ(c.reason(), "manual_selection");
  EXPECT_EQ(c.pressure_steps(), 0);
  EXPECT_EQ(c.sample_count(), 0u);
  EXPECT_EQ(c.applied(), quality_settings_for(QualityProfile::Eco));
  EXPECT_FALSE(c.adopt_discovered_tier(QualityProfile::Power));  // manual selection is never re-based

  // Going back to Auto takes the profile passed in now, not the Balanced base the controller began
  // with.
  EXPECT_TRUE(c.select(QualityProfile::Auto, QualityProfile::Power));
  EXPECT_EQ(c.reason(), "auto_selected");
  EXPECT_EQ(c.base_profile(), QualityProfile::Power);
}

TEST(DynamicQualityController, reset_to_profile_row_keeps_selection_and_base) {
  struct Case {
    QualityProfile selection;
    std::uint8_t steps;
    QualityProfile row;
  };
  // The row need not match the selection or the base. In the second case Auto sits on Power with 3
  // steps, and the applied settings become the plain Eco row while the step count still reads 3.
  for (const Case& c : {Case{QualityProfile::Ultra, 0, QualityProfile::Ultra},
                        Case{QualityProfile::Auto, 3, QualityProfile::Eco},
                        Case{QualityProfile::Power, 0, QualityProfile::Balanced}}) {
    DynamicQualityController ctl(c.selection, QualityProfile::Power, 60.0f);
    ctl.set_pressure_steps(c.steps);
    // Kept as a copy, so the later comparison is with the values from before the reset.
    const QualitySettings base = ctl.base();
    // 40 frames are about 0.67 s, too short for the 1.5 s pressure, 3 s gap or 9 s recovery
    // timers, so no automatic step disturbs the case.
    for (int i = 0; i < 40; ++i) ctl.record_frame(16.0f, DT);
    // An override that the reset must also discard: the row brings the distance back to 80.
    ctl.set_applied_shadow_distance(185.0f);
    ctl.reset_applied_to_profile_row(c.row);
    EXPECT_EQ(ctl.applied(), quality_settings_for(c.row));
    EXPECT_EQ(ctl.applied().shadow_distance, 80.0f);
    EXPECT_EQ(ctl.applied().soft_tissue, c.row != QualityProfile::Eco);
    EXPECT_EQ(ctl.reason(), "manual_selection");
    EXPECT_EQ(ctl.selection(), c.selection);
    EXPECT_EQ(ctl.base(), base);
    EXPECT_EQ(ctl.pressure_steps(), c.steps);
    EXPECT_EQ(ctl.sample_count(), 40u);
  }
}

TEST(DynamicQualityController, applied_shadow_distance_lasts_until_the_next_recomputation) {
  DynamicQualityController ctl(QualityProfile::Auto, QualityProfile::Ultra, 60.0f);
  // Writes only to the applied settings. The base keeps 80, and the reason is untouched because no
  // profile was chosen.
  ctl.set_applied_shadow_distance(185.0f);
  EXPECT_EQ(ctl.applied().shadow_distance, 185.0f);
  EXPECT_EQ(ctl.base().shadow_distance, 80.0f);
  EXPECT_EQ(ctl.reason(), "initial_auto");
  // Setting the count it already has still rebuilds the applied settings from the base, which
  // drops the override.
  ctl.set_pressure_steps(0);
  EXPECT_EQ(ctl.applied().shadow_distance, 80.0f);
  ctl.set_applied_shadow_distance(185.0f);
  // Counts as a change although the profile was Ultra before, because the selection itself goes
  // from Auto to Ultra. The rebuild drops the override again.
  EXPECT_TRUE(ctl.select(QualityProfile::Ultra, QualityProfile::Auto));
  EXPECT_EQ(ctl.applied().shadow_distance, 80.0f);
}

TEST(DynamicQualityController, bytes_that_are_no_profile_never_index_the_table) {
  const auto byte = [](int v) { return static_cast<QualityProfile>(v); };
  const auto balanced = quality_settings_for(QualityProfile::Balanced);
  for (const int bad : {5, 9, 200, 255}) {
    SCOPED_TRACE(bad);
    // The table has four rows, so using such a value as an index would read past its end. The
    // lookup answers with Balanced instead.
    EXPECT_EQ(quality_settings_for(byte(bad)), balanced);
    EXPECT_EQ(resolve_quality_profile(QualityProfile::Auto, byte(bad)), QualityProfile::Balanced);
    // As a selection, an unknown value behaves like Auto, so the discovered profile wins.
    EXPECT_EQ(resolve_quality_profile(byte(bad), QualityProfile::Power), QualityProfile::Power);

    // As a selection: Auto; as a discovered profile: nothing discovered.
    const DynamicQualityController chosen(byte(bad), QualityProfile::Ultra, 60.0f);
    EXPECT_EQ(chosen.selection(), QualityProfile::Auto);
    EXPECT_EQ(chosen.applied(), quality_settings_for(QualityProfile::Ultra));
    EXPECT_EQ(chosen.reason(), "initial_auto");
    const DynamicQualityController found(QualityProfile::Auto, byte(bad), 60.0f);
    EXPECT_EQ(found.applied(), balanced);
    EXPECT_EQ(found.pressure_step_limit(), 7);

    DynamicQualityController c;
    EXPECT_FALSE(c.adopt_discovered_tier(byte(bad)));
    EXPECT_TRUE(c.select(QualityProfile::Eco, QualityProfile::Auto));
    // Unlike the constructor, which turns an unknown selection into Auto, select refuses it and
    // keeps Eco.
    EXPECT_FALSE(c.select(byte(bad), QualityProfile::Auto));
    EXPECT_EQ(c.selection(), QualityProfile::Eco);
    // An unknown discovered value does not block the change to Auto. It counts as nothing
    // discovered and leads to Balanced.
    EXPECT_TRUE(c.select(QualityProfile::Auto, byte(bad)));
    EXPECT_EQ(c.applied(), balanced);
  }
}

TEST(DynamicQualityController, over_budget_threshold_is_strict) {
  DynamicQualityController c;
  // The threshold lies 15 % above the 16.67 ms budget. A frame of exactly that length is not
  // counted as over, while 19.2 ms is.
  const float threshold = c.over_budget_threshold_ms();
  EXPECT_NEAR(threshold, 19.166666f, 1e-5f);
  c.record_frame(threshold, DT);
  EXPECT_EQ(c.over_budget(), 0u);
  c.record_frame(19.2f, DT);
  EXPECT_EQ(c.over_budget(), 1u);
}

TEST(DynamicQualityController, fewer_than_thirty_samples_never_change) {
  DynamicQualityController c;
  // Every frame is far over budget, and 29 of them add 7.25 s, well past the 3 s gap. Only the
  // missing thirtieth sample holds the controller back, so the pressure timer does not even start.
  for (int i = 0; i < 29; ++i) EXPECT_FALSE(c.record_frame(100.0f, 10.0f));
  EXPECT_EQ(c.pressure_s(), 0.0f);
  // Exact equality is fine because multiples of 0.25 have no rounding error in binary.
  EXPECT_EQ(c.since_change_s(), 29 * 0.25f);  // a long frame adds at most 0.25 s
}

TEST(DynamicQualityController, ignores_unusable_arguments) {
  DynamicQualityController c;
  // Each value is tried once as the frame time and once as the elapsed time, with the other
  // argument valid. A refused frame adds neither a sample nor time to the timers.
  const float bad[] = {0.0f, -1.0f, std::nanf(""), INFINITY};
  for (float b : bad) {
    EXPECT_FALSE(c.record_frame(b, DT));
    EXPECT_FALSE(c.record_frame(16.0f, b));
  }
  EXPECT_EQ(c.sample_count(), 0u);
  EXPECT_EQ(c.since_change_s(), 0.0f);
}

TEST(DynamicQualityController, first_step_when_change_gap_is_the_later_condition) {
  // Pressure holds from frame 30 on and reaches 1.5 s long before the 3 s gap.
  DynamicQualityController c;
  // The gap timer runs from the first frame, so no 29 frames are added here. Pressure starts at
  // frame 30 and is satisfied about a minute-tenth of frames earlier, which leaves the gap to
  // decide.
  const int expected = frames_to_reach(3.0f);
  EXPECT_EQ(feed_until_change(c, 20.0f, 1000), expected);
  EXPECT_EQ(c.pressure_steps(), 1);
  EXPECT_EQ(c.reason(), "sustained_cpu_pressure");
  // The first step halves the shadows: 80 becomes 40, and the 1024 map becomes 512.
  EXPECT_EQ(c.applied().shadow_distance, 40.0f);
  EXPECT_EQ(c.applied().directional_shadow_map_size, 512u);
  // The change restarts the gap timer but keeps the ring, so the slow frames already recorded go
  // on counting and the next step waits only for the gap.
  EXPECT_EQ(c.since_change_s(), 0.0f);
  EXPECT_EQ(c.sample_count(), DynamicQualityController::RING_CAPACITY);  // samples stay
  // The next step needs another 3 s since the change.
  EXPECT_EQ(feed_until_change(c, 20.0f, 1000), frames_to_reach(3.0f));
  EXPECT_EQ(c.pressure_steps(), 2);
}

TEST(DynamicQualityController, first_step_when_pressure_is_the_later_condition) {
  // 120 fast frames, then slow ones: pressure starts only once a quarter of
  // the ring (30 of 120) is over budget, and then needs 1.5 s.
  DynamicQualityController c;
  // 240 frames last 4 s. They use up the 3 s gap beforehand and fill the whole ring with fast
  // samples, and with no steps to remove they cause no change.
  EXPECT_EQ(feed_until_change(c, 10.0f, 240), 0);
  // With 29 slow frames the share is still below a quarter. The 30th reaches it and already counts
  // towards the 1.5 s, hence 29 and not 30.
  const int expected = 29 + frames_to_reach(1.5f);
  EXPECT_EQ(feed_until_change(c, 20.0f, 1000), expected);
}

TEST(DynamicQualityController, balanced_stops_at_seven_steps_on_eco) {
  DynamicQualityController c;
  int changes = 0;
  // One minute of slow frames. Seven steps 3 s apart take about 21 s, so the remaining time shows
  // that the limit holds under continued load.
  for (int i = 0; i < 60 * 60; ++i) changes += c.record_frame(30.0f, DT) ? 1 : 0;
  EXPECT_EQ(changes, 7);
  EXPECT_EQ(c.pressure_steps(), 7);
  EXPECT_EQ(c.applied().profile, QualityProfile::Eco);
  EXPECT_EQ(c.applied().render_scale, 0.5f);  // 0.7 * 0.68 = 0.476 raised to the floor
  EXPECT_FALSE(c.applied().soft_tissue);
}

TEST(DynamicQualityController, recovery_removes_one_step_at_a_time) {
  DynamicQualityController c;
  c.set_pressure_steps(2);
  // Recovery also waits for 30 samples, and the 30th frame is the first to count towards its 9 s.
  const int first = feed_until_change(c, 10.0f, 5000);
  EXPECT_EQ(first, 29 + frames_to_reach(9.0f));
  EXPECT_EQ(c.pressure_steps(), 1);
  EXPECT_EQ(c.reason(), "sustained_cpu_recovery");
  // The samples stay but the recovery timer starts again, so the second step back takes the full 9
  // s without the 29 frames of filling.
  EXPECT_EQ(feed_until_change(c, 10.0f, 5000), frames_to_reach(9.0f));
  EXPECT_EQ(c.pressure_steps(), 0);
  // With no steps left the settings equal the table row exactly, so nothing of the reductions may
  // linger.
  EXPECT_EQ(c.applied(), quality_settings_for(QualityProfile::Balanced));
  EXPECT_EQ(feed_until_change(c, 10.0f, 2000), 0);  // nothing left to give back
}

TEST(DynamicQualityController, recovery_needs_mean_within_four_percent) {
  DynamicQualityController c;
  c.set_pressure_steps(1);
  // 17.3 ms is under the over threshold but above 1.04 × budget (17.333 is the edge).
  EXPECT_EQ(feed_until_change(c, 17.4f, 2000), 0);
  // 2000 frames are about 33 s, far more than the 9 s a recovery needs. The timer still reads
  // zero, so the mean keeps it from starting at all.
  EXPECT_EQ(c.recovery_s(), 0.0f);
}

TEST(DynamicQualityController, fixed_selection_only_keeps_samples) {
  DynamicQualityController c(QualityProfile::Power, QualityProfile::Auto, 60.0f);
  // 50 ms is three times the budget, yet a fixed selection takes no step. The frames are still
  // recorded, so the ring fills as it does under Auto.
  EXPECT_EQ(feed_until_change(c, 50.0f, 2000), 0);
  EXPECT_EQ(c.applied(), quality_settings_for(QualityProfile::Power));
  EXPECT_EQ(c.sample_count(), DynamicQualityController::RING_CAPACITY);
}

TEST(DynamicQualityController, pressure_step_modifications) {
  DynamicQualityController ultra(QualityProfile::Auto, QualityProfile::Ultra, 60.0f);
  // From the seventh step on, each step moves one profile down: Ultra becomes Power at 7, Balanced
  // at 8 and Eco at 9. The other reductions are then applied to the lower row.
  ultra.set_pressure_steps(7);
  const QualitySettings& a = ultra.applied();
  const QualitySettings& power = quality_settings_for(QualityProfile::Power);
  EXPECT_EQ(a.profile, QualityProfile::Power);
  EXPECT_EQ(a.directional_shadow_map_size, 1024u);
  EXPECT_EQ(a.shadow_distance, 40.0f);
  EXPECT_EQ(a.reflection_scale, 0.5f);
  EXPECT_EQ(a.hair_guides, 500u);
  EXPECT_EQ(a.render_scale, 0.68f);
  EXPECT_EQ(a.cloth_iterations, 2u);
  EXPECT_EQ(a.animation_hz, 45.0f);
  // These two are not reduced by pressure. They still change with the profile, so they must match
  // Power and not Ultra.
  EXPECT_EQ(a.base_animation_hz, power.base_animation_hz);
  EXPECT_EQ(a.budget_bytes, power.budget_bytes);
  ultra.set_pressure_steps(9);
  EXPECT_EQ(ultra.applied().profile, QualityProfile::Eco);
  EXPECT_EQ(ultra.applied().animation_hz, 15.0f);  // 0.75 × 20 raised to 15

  DynamicQualityController bal;
  bal.set_pressure_steps(3);
  // Written as a product so that single-precision rounding matches. The scale factor is 0.8 at
  // three steps and 0.68 at seven, as the Ultra case shows.
  EXPECT_EQ(bal.applied().render_scale, 0.85f * 0.8f);
  EXPECT_EQ(bal.applied().cloth_iterations, 2u);  // halved only from step 4
  EXPECT_EQ(bal.pressure_step_limit(), 7);
}

TEST(RuntimeMetrics, mean_and_variance) {
  DynamicQualityController c;
  RuntimeMetrics m;
  // Zero and NaN are refused before anything is counted, so the frame total below is still 0.
  EXPECT_FALSE(record_frame_metrics_step(0.0f, c, m));
  EXPECT_FALSE(record_frame_metrics_step(std::nanf(""), c, m));
  EXPECT_EQ(m.frames, 0u);
  for (int i = 0; i < 50; ++i) record_frame_metrics_step(0.016f, c, m);
  EXPECT_EQ(m.frames, 50u);
  EXPECT_EQ(m.frame_ms, 1000.0f * 0.016f);
  EXPECT_EQ(m.mean_frame_ms, 1000.0f * 0.016f);
  EXPECT_EQ(m.frame_ms_variance, 0.0f);
  record_frame_metrics_step(0.010f, c, m);
  record_frame_metrics_step(0.022f, c, m);
  // Two samples 6 ms either side of 16 among 52: mean stays 16, variance 72/52.
  EXPECT_NEAR(m.mean_frame_ms, 16.0f, 1e-4f);
  // The deviations are -6 and +6, so the squares add up to 72. Dividing by all 52 samples gives
  // about 1.385: this is the variance of the whole set, not the estimate that divides by one less.
  EXPECT_NEAR(m.frame_ms_variance, 72.0f / 52.0f, 1e-3f);
  EXPECT_EQ(m.quality_changes, 0u);
}

TEST(RuntimeMetrics, counts_quality_changes) {
  DynamicQualityController c;
  RuntimeMetrics m;
  int changed = 0;
  // Here the one argument is both frame time and elapsed time, so 400 frames make 12 s at 30 ms
  // each. That leaves room for several steps, and the metric must count the same changes as the
  // return value.
  for (int i = 0; i < 400; ++i) changed += record_frame_metrics_step(0.030f, c, m) ? 1 : 0;
  EXPECT_GE(changed, 1);
  EXPECT_EQ(m.quality_changes, static_cast<std::uint64_t>(changed));
  EXPECT_EQ(c.sample_count(), DynamicQualityController::RING_CAPACITY);
}

TEST(DynamicQualityController, tier_and_pressure_figures_follow_the_applied_profile_and_steps) {
  struct Case {
    QualityProfile selection;
    std::uint8_t steps;
    std::uint8_t tier;
    float tier_scale, pressure_limit, pressure_scale;
  };
  // The tier figures follow the applied profile, not the selection: Ultra with 8 steps reports
  // tier 1 and the 0.85 of Balanced, without the extra reduction that pressure puts on the render
  // scale. The limit falls from 80 to 40 at step 1 and the pressure scale to 0.5 at step 2.
  for (const Case& c : {Case{QualityProfile::Eco, 0, 0, 0.7f, 80.0f, 1.0f},
                        Case{QualityProfile::Balanced, 0, 1, 0.85f, 80.0f, 1.0f},
                        Case{QualityProfile::Power, 1, 2, 1.0f, 40.0f, 1.0f},
                        Case{QualityProfile::Ultra, 2, 3, 1.0f, 40.0f, 0.5f},
                        Case{QualityProfile::Ultra, 8, 1, 0.85f, 40.0f, 0.5f}}) {
    DynamicQualityController ctl(c.selection, QualityProfile::Auto, 60.0f);
    // Steps set by hand work on a fixed selection too, although recorded frames would not add any
    // there.
    ctl.set_pressure_steps(c.steps);
    EXPECT_EQ(ctl.tier(), c.tier) << int(c.steps);
    EXPECT_EQ(ctl.tier_scale(), c.tier_scale);
    EXPECT_EQ(ctl.pressure_limit(), c.pressure_limit);
    EXPECT_EQ(ctl.pressure_scale(), c.pressure_scale);
  }
}

}  // namespace
}  // namespace kelvo::engine
