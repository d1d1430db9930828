// The firework show: which shells fly when, what a frame draws, the lights,
// the quiet phases and the streak ribbons, checked against the show's
// times, a plain scheduler and hand-made one-shell scores.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "fw/app/app.hpp"
#include "fw/app/main_schedule.hpp"
#include "kelvo/game/scenery/firework_show.hpp"
#include "kelvo/game/scenery/show_score.hpp"
#include "world_query.hpp"

namespace kelvo::game::shahrdari {
namespace {

constexpr std::uint32_t SHOW_START = 82'800'000;  // 23:00
constexpr std::uint32_t SHOW_END = 84'600'000;    // 23:30
constexpr std::uint32_t REPEAT_END = 84'580'000;  // 23:29:40
constexpr std::uint32_t DAY = 20439;

// Built once on first use and shared by reference; a test that needs a changed score copies it
// first.
const Score& builtin() {
  static const Score score = default_score();
  return score;
}

ShowSettings near_camera() { return ShowSettings{.camera = {0.0f, 1.7f, 30.0f}}; }  // 49 m from the centre

// ---------------------------------------------------------------- a plain scheduler

// Every cycle from the show start, every cue, no window: the shells the
// show's rules give at `tod`, in launch order.
std::vector<FireworkShell> plain_shells(const Score& s, std::uint32_t day, double tod) {
  std::vector<FireworkShell> out;
  if (tod < s.show_start_ms || tod >= s.show_end_ms) return out;
  const std::uint32_t now = static_cast<std::uint32_t>(tod);
  const std::uint32_t repeat_end = s.show_start_ms + s.repeat_until_ms;
  const std::uint32_t pads = static_cast<std::uint32_t>(s.pads.size());
  const std::uint32_t palettes = static_cast<std::uint32_t>(s.palettes.size());
  auto h = [](std::uint32_t x) { return lowbias32(x); };
  auto one_list = [&](const std::vector<Cue>& cues, std::uint32_t c, std::uint32_t base, bool finale) {
    // Day and cycle number give one seed, and each later draw hashes a seed with its own multiple
    // of GOLDEN. Nothing is remembered between calls, so the same day and time give the same
    // shells.
    const std::uint32_t seed = h(day ^ ((c + 1) * GOLDEN));
    // Later cycles slide as a whole by -3200 to 3200 ms, since the remainder is 0 to 6400. Cycle 0
    // and the finale do not, which ties them to their set start.
    const std::int64_t jitter = (c != 0 && !finale) ? std::int64_t{h(seed ^ GOLDEN) % 6401} - 3200 : 0;
    const std::uint32_t shift = h(seed ^ (2 * GOLDEN)) % pads;
    for (std::size_t i = 0; i < cues.size(); ++i) {
      const Cue& cue = cues[i];
      // The multiples 1 and 2 are taken by the jitter and the pad shift, so the cues begin at 3.
      const std::uint32_t e = h(seed ^ ((static_cast<std::uint32_t>(i) + 3) * GOLDEN));
      // In cycle 0 the spread is 65% of the cue's own time, at most 860, so no cue can move to
      // before the start: time 0 gives 0, time 1000 gives 650, and the cap holds from 1324 on.
      const std::int64_t spread = finale ? 660 : c != 0 ? 860 : std::min<std::int64_t>(65 * cue.time_ms / 100, 860);
      // The remainder runs from 0 to twice the spread, so subtracting the spread centres it on
      // zero, both ends included. The sum is signed because the jitter and the draw can be
      // negative.
      std::int64_t launch = std::int64_t{base} + jitter + cue.time_ms +
                            std::int64_t{h(e ^ GOLDEN) % static_cast<std::uint32_t>(2 * spread + 1)} - spread;
      // The finale's cue times also count from the show's start. The clamp holds its launches
      // between the repeat end and 6.8 s before the close, however far the draw moves them.
      if (finale) launch = std::clamp<std::int64_t>(launch, repeat_end, s.show_end_ms - 6800);
      const std::int64_t limit = finale ? s.show_end_ms : repeat_end;
      // Drops shells not yet launched and those due at or after the limit, so a cycle still
      // running at the repeat end is cut off cue by cue and not as a whole.
      if (launch > now || launch >= limit || launch < s.show_start_ms) continue;
      const std::uint32_t j = h(e ^ (2 * GOLDEN)) % 35;
      // The climb takes 4 ms per unit of param_c + j plus 1132 ms: 150 with j = 20 gives 680 +
      // 1132 = 1812 ms. The same j raises the burst below, so a higher shell takes longer.
      const std::int64_t burst = launch + 4 * (std::int64_t{cue.param_c} + j) + 1132;
      if (!(now < burst + 4400)) continue;
      const std::size_t from = cue.pad, to = (cue.pad + shift) % pads;
      FireworkShell shell;
      shell.palette = (cue.palette + h(e ^ (8 * GOLDEN)) % palettes) % palettes;
      shell.launch_ms = static_cast<std::uint32_t>(launch);
      shell.burst_ms = static_cast<std::uint32_t>(burst);
      shell.start = {s.pads[to][0], 1.6f, s.pads[to][1]};
      // The burst follows 65% of the move from the cue's own pad to the shifted one, then scatters
      // by -10 to 10 on each ground axis. The height is param_c + j - 17, so 150 and 20 give 153.
      shell.burst = {cue.param_a + 0.65f * (s.pads[to][0] - s.pads[from][0]) +
                         static_cast<float>(static_cast<int>(h(e ^ (3 * GOLDEN)) % 21) - 10),
                     static_cast<float>(cue.param_c + j) - 17.0f,
                     cue.param_b + 0.65f * (s.pads[to][1] - s.pads[from][1]) +
                         static_cast<float>(static_cast<int>(h(e ^ (4 * GOLDEN)) % 21) - 10)};
      // Scales the radius by 84 to 116 percent: 44 becomes 36.96 to 51.04.
      shell.radius = cue.param_d * static_cast<float>(84 + h(e ^ (5 * GOLDEN)) % 33) / 100.0f;
      // One shell in four, when the two low bits are zero, draws a new kind from 0 to 4, which may
      // be the cue's own again; the rest keep the cue's.
      shell.kind = (h(e ^ (6 * GOLDEN)) & 3) == 0 ? static_cast<std::uint8_t>(h(e ^ (7 * GOLDEN)) % 5) : cue.kind;
      out.push_back(shell);
    }
  };
  for (std::uint32_t k = 0; s.show_start_ms + std::uint64_t{k} * s.cycle_ms < repeat_end; ++k)
    one_list(s.cues, k, s.show_start_ms + k * s.cycle_ms, false);
  if (now >= repeat_end) one_list(s.finale, 128, s.show_start_ms, true);
  // Stable, because the tests compare the lists element by element: shells with the same launch
  // time must stay in cycle and cue order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.launch_ms < b.launch_ms; });
  return out;
}

TEST(FireworkShow, lowbias32_values) {
  // Worked out independently with 32-bit wrapping arithmetic.
  static_assert(lowbias32(0u) == 0u);
  EXPECT_EQ(lowbias32(1u), 0x688990C0u);
  EXPECT_EQ(lowbias32(2u), 0xD1132181u);
  EXPECT_EQ(lowbias32(GOLDEN), 0x01FCE552u);
  EXPECT_EQ(lowbias32(20439u), 0x46FFB605u);
  EXPECT_EQ(lowbias32(0xFFFFFFFFu), 0x6768824Au);
}

TEST(FireworkShow, a_thousand_instants_match_the_plain_scheduler) {
  std::mt19937 rng(25);
  std::uniform_int_distribution<std::uint32_t> days(0, 60000);
  std::uniform_real_distribution<double> times(SHOW_START - 20'000.0, SHOW_END + 1000.0);
  std::vector<FireworkShell> got;
  std::size_t busy = 0;
  for (int n = 0; n < 1000; ++n) {
    // The first ten days count down from the largest 32-bit value, to cover day numbers at the
    // limit of the type.
    const std::uint32_t day = n < 10 ? 4294967295u - static_cast<std::uint32_t>(n) : days(rng);
    // A fifth of the instants fall in the finale.
    const double tod = n % 5 == 0 ? REPEAT_END - 2000.0 + (times(rng) - SHOW_START) / 90.0 : times(rng);
    collect_shells(builtin(), {tod, day}, got);
    const std::vector<FireworkShell> want = plain_shells(builtin(), day, tod);
    ASSERT_EQ(got, want) << "day " << day << " at " << tod;
    busy += !got.empty();
  }
  EXPECT_GT(busy, 700u);
}

TEST(FireworkShow, the_first_cycle_starts_exactly_at_the_show_start_and_never_before) {
  std::vector<FireworkShell> shells;
  for (std::uint32_t day : {0u, 1u, DAY, 4294967295u}) {
    SCOPED_TRACE(day);
    collect_shells(builtin(), {static_cast<double>(SHOW_START), day}, shells);
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_EQ(shells[0].launch_ms, SHOW_START);
    EXPECT_EQ(shells[0].start.y, LAUNCH_HEIGHT);
  }
  // No cue of cycle 0 launches before the start: each cue alone, just after
  // its latest possible launch, is always in the air (a cue launched early
  // would be dropped).
  Score single = builtin();
  for (const Cue& cue : builtin().cues) {
    single.cues = {cue};
    for (std::uint32_t day = 0; day < 40; ++day) {
      // A window start of 0 shuts nothing out. The spread is at most 860 ms, so 861 ms after the
      // cue's time the shell has launched; even at its earliest that is 1721 ms ago, well within
      // its life.
      const ScheduleContext ctx{.day = day, .score = &single, .repeat_end_ms = REPEAT_END, .window_start_ms = 0,
                                .now_ms = SHOW_START + cue.time_ms + 861};
      shells.clear();
      schedule_cues(ctx, single.cues, 0, SHOW_START, false, shells);
      ASSERT_EQ(shells.size(), 1u) << "cue at " << cue.time_ms << ", day " << day;
      EXPECT_GE(shells[0].launch_ms, SHOW_START);
    }
  }
}

TEST(FireworkShow, cycles_stop_at_the_repeat_end_and_the_finale_ends_by_23_29_53_2) {
  std::vector<FireworkShell> shells;
  for (std::uint32_t day = 0; day < 100; ++day) {
    std::size_t seen = 0;
    for (std::uint32_t now = REPEAT_END; now < SHOW_END; now += 500) {
      const ScheduleContext ctx{.day = day, .score = &builtin(), .repeat_end_ms = REPEAT_END,
                                .window_start_ms = now - WINDOW_MS, .now_ms = now};
      shells.clear();
      schedule_cues(ctx, builtin().finale, FINALE_CYCLE, SHOW_START, true, shells);
      // Counts sightings: a shell in the air over several 500 ms steps is counted at each. The
      // total only shows that the bounds were tested on real shells.
      seen += shells.size();
      for (const FireworkShell& s : shells) {
        EXPECT_GE(s.launch_ms, REPEAT_END);
        EXPECT_LE(s.launch_ms, 84'593'200u);  // 23:29:53.2
      }
    }
    EXPECT_GT(seen, 30u);
  }
  // From 23:29:40 no cycle starts: every shell then comes from an earlier
  // cycle or from the finale, whose shells are scheduled from that instant.
  for (std::uint32_t day : {3u, DAY}) {
    collect_shells(builtin(), {REPEAT_END + 0.0, day}, shells);
    for (const FireworkShell& s : shells) EXPECT_LE(s.launch_ms, REPEAT_END);
    collect_shells(builtin(), {REPEAT_END + 9000.0, day}, shells);
    EXPECT_TRUE(std::any_of(shells.begin(), shells.end(), [](const auto& s) { return s.launch_ms >= REPEAT_END; }));
    const auto plain = plain_shells(builtin(), day, REPEAT_END + 9000.0);
    EXPECT_EQ(shells, plain);
  }
}

TEST(FireworkShow, phases_of_the_evening) {
  struct Case {
    const char* what;
    double tod;
    fw::Visibility visibility;
    bool upload;
  } cases[] = {
      {"22:59:47.999 hidden", 82'787'999.0, fw::Visibility::Hidden, false},
      {"22:59:48 visible with the empty mesh", 82'788'000.0, fw::Visibility::Visible, false},
      {"23:00 the first rocket", SHOW_START, fw::Visibility::Visible, true},
      {"23:10 in the show", SHOW_START + 600'000.0, fw::Visibility::Visible, true},
      {"23:29:55 the finale's last sparks", SHOW_END - 5000.0, fw::Visibility::Visible, true},
      {"23:30 hidden", SHOW_END, fw::Visibility::Hidden, false},
      {"noon hidden", 43'200'000.0, fw::Visibility::Hidden, false},
  };
  FireworkScratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One scratch runs through all the cases in order, so each phase also starts with whatever the
    // previous frame left in it.
    const ShowFrame frame = plan_show_frame(builtin(), {c.tod, DAY}, near_camera(), scratch);
    EXPECT_EQ(frame.visibility, c.visibility);
    EXPECT_EQ(frame.upload, c.upload);
    if (!c.upload) {
      EXPECT_TRUE(std::none_of(frame.lights.begin(), frame.lights.end(), [](const auto& l) { return l.has_value(); }));
    }
    // The three arrays become attributes of one mesh, so they must keep the same length in each
    // phase, the quiet ones included.
    EXPECT_EQ(scratch.buffers.positions.size(), scratch.buffers.colours.size());
    EXPECT_EQ(scratch.buffers.positions.size(), scratch.buffers.uvs.size());
  }
  // Before the show a drawn frame's leftovers are reset once to the
  // degenerate mesh.
  (void)plan_show_frame(builtin(), {SHOW_START + 600'000.0, DAY}, near_camera(), scratch);
  ASSERT_FALSE(scratch.buffers.positions.empty());
  ShowFrame quiet = plan_show_frame(builtin(), {82'790'000.0, DAY}, near_camera(), scratch);
  EXPECT_TRUE(quiet.reset_mesh);
  EXPECT_TRUE(scratch.buffers.positions.empty() && scratch.buffers.colours.empty() && scratch.buffers.uvs.empty());
  quiet = plan_show_frame(builtin(), {82'790'016.0, DAY}, near_camera(), scratch);
  EXPECT_FALSE(quiet.reset_mesh);
}

TEST(FireworkShow, equal_day_and_time_give_equal_buffers_and_a_new_day_new_ones) {
  for (double tod : {SHOW_START + 123'456.7, REPEAT_END + 7000.5}) {
    FireworkScratch a, b, c;
    (void)plan_show_frame(builtin(), {tod, DAY}, near_camera(), a);
    (void)plan_show_frame(builtin(), {tod, DAY}, near_camera(), b);
    (void)plan_show_frame(builtin(), {tod, DAY + 1}, near_camera(), c);
    ASSERT_FALSE(a.buffers.positions.empty());
    EXPECT_EQ(a.buffers.positions, b.buffers.positions);
    EXPECT_EQ(a.buffers.colours, b.buffers.colours);
    EXPECT_EQ(a.buffers.uvs, b.buffers.uvs);
    EXPECT_NE(a.buffers.positions, c.buffers.positions);
    EXPECT_NE(a.shells, c.shells);
  }
}

TEST(FireworkShow, lights_reach_264_m_but_not_266_m_and_nothing_shows_from_6500_m) {
  FireworkScratch scratch;
  // An instant with three lit bursts.
  double tod = 0.0;
  // A tod of 0 stands for not found, which no instant of this search can be. The camera is 245 +
  // 19 = 264 m from the centre at (0, -19), still within reach of the lights; from farther off the
  // search would find none.
  for (double t = SHOW_START + 2000.0; t < SHOW_END && tod == 0.0; t += 100.0) {
    const ShowFrame f = plan_show_frame(builtin(), {t, DAY}, ShowSettings{.camera = {0.0f, 2.0f, 245.0f}}, scratch);
    if (f.lights[2].has_value()) tod = t;
  }
  ASSERT_NE(tod, 0.0);
  struct Case {
    fw::Vec3 camera;
    std::size_t lights;
    fw::Visibility visibility;
  } cases[] = {
      {{0.0f, 2.0f, 245.0f}, 3, fw::Visibility::Visible},     // 264 m
      {{264.0f, 40.0f, -19.0f}, 3, fw::Visibility::Visible},  // 264 m, height does not count
      {{0.0f, 2.0f, 247.0f}, 0, fw::Visibility::Visible},     // 266 m
      {{0.0f, 2.0f, 6480.0f}, 0, fw::Visibility::Visible},    // 6,499 m
      {{0.0f, 2.0f, 6481.0f}, 0, fw::Visibility::Hidden},     // 6,500 m
      {{7000.0f, 2.0f, 0.0f}, 0, fw::Visibility::Hidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera.z);
    const ShowFrame f = plan_show_frame(builtin(), {tod, DAY}, ShowSettings{.camera = c.camera}, scratch);
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(f.lights.begin(), f.lights.end(),
                                                     [](const auto& l) { return l.has_value(); })),
              c.lights);
    EXPECT_EQ(f.visibility, c.visibility);
    EXPECT_EQ(f.upload, c.visibility == fw::Visibility::Visible);
  }
}

TEST(FireworkShow, storage_stops_growing_after_the_first_busy_frame) {
  FireworkScratch scratch;
  (void)plan_show_frame(builtin(), {SHOW_START + 300'000.0, DAY}, near_camera(), scratch);
  // Taken after one frame with the default tier; the loop then asks for the heaviest settings, so
  // the room has to be set aside for the largest frame and not for the one at hand. A changed
  // capacity would mean an allocation in the middle of the show.
  const std::size_t positions = scratch.buffers.positions.capacity();
  const std::size_t colours = scratch.buffers.colours.capacity();
  const std::size_t uvs = scratch.buffers.uvs.capacity();
  const std::size_t shells = scratch.shells.capacity();
  ShowSettings busy = near_camera();
  busy.tier = engine::QualityProfile::Ultra;
  busy.reflections = true;
  for (double t = SHOW_START; t < SHOW_END; t += 1009.0) {
    (void)plan_show_frame(builtin(), {t, DAY}, busy, scratch);
    ASSERT_LE(scratch.buffers.positions.size(), MAX_SPARK_VERTICES);
  }
  EXPECT_EQ(scratch.buffers.positions.capacity(), positions);
  EXPECT_EQ(scratch.buffers.colours.capacity(), colours);
  EXPECT_EQ(scratch.buffers.uvs.capacity(), uvs);
  EXPECT_EQ(scratch.shells.capacity(), shells);
}

// ---------------------------------------------------------------- one-shell scores

// One cue at the show centre, one pad, palette red / green / blue. The
// day is chosen so the cue keeps its kind.
struct OneShell {
  Score score;
  std::uint32_t day = 0;
  FireworkShell shell;
};
OneShell one_shell(std::uint8_t kind, float radius = 44.0f) {
  OneShell o;
  Score& s = o.score;
  s.show_start_ms = SHOW_START;
  s.show_end_ms = SHOW_END;
  s.cycle_ms = 48000;
  s.repeat_until_ms = 1'780'000;
  s.visibility_range = 6500.0f;
  s.pads = {{0.0f, -19.0f}};
  s.palettes = {{"#f00", "#0f0", "#00f"}};
  s.linear_palettes = {{fw::LinearRgba{1, 0, 0, 1}, fw::LinearRgba{0, 1, 0, 1}, fw::LinearRgba{0, 0, 1, 1}}};
  // At time 0 in cycle 0 this cue has neither jitter nor spread, so it launches exactly at
  // SHOW_START. The finale's copy stays out of the tests near the start, because the finale is
  // scheduled only from the repeat end.
  s.cues = {Cue{0, 0, 0.0f, -19.0f, 150, radius, kind, 0}};
  s.finale = {Cue{1'780'000, 0, 0.0f, -19.0f, 150, radius, kind, 0}};
  EXPECT_FALSE(score_fault(s).has_value());
  std::vector<FireworkShell> shells;
  // A quarter of the draws replace the kind, and one in five of those hits the same one, so about
  // 80% of days fit and the search is short. Callers must plan with this day, since another gives
  // a different shell.
  for (o.day = 0;; ++o.day) {
    collect_shells(s, {SHOW_START + 1.0, o.day}, shells);
    if (shells.size() == 1 && shells[0].kind == kind) break;
  }
  o.shell = shells[0];
  return o;
}

TEST(FireworkShow, kind_2_shells_have_99_stars_on_balanced_and_130_from_power) {
  const OneShell o = one_shell(2);
  const double tod = o.shell.burst_ms + 700.0;  // past the flash, every star alive
  struct Case {
    engine::QualityProfile tier;
    std::size_t stars;
  } cases[] = {{engine::QualityProfile::Eco, 99},
               {engine::QualityProfile::Balanced, 99},
               {engine::QualityProfile::Power, 130},
               {engine::QualityProfile::Ultra, 130}};
  for (const Case& c : cases) {
    FireworkScratch scratch;
    ShowSettings settings = near_camera();
    settings.tier = c.tier;
    (void)plan_show_frame(o.score, {tod, o.day}, settings, scratch);
    // Each star is one streak of two triangles: 99 stars make 594 vertices and 130 make 780. The
    // exact size also shows that neither flash nor rocket adds a streak at this age.
    EXPECT_EQ(scratch.buffers.positions.size(), 6 * c.stars);
  }
  const OneShell sphere = one_shell(0);
  FireworkScratch scratch;
  (void)plan_show_frame(sphere.score, {sphere.shell.burst_ms + 700.0, sphere.day}, near_camera(), scratch);
  EXPECT_EQ(scratch.buffers.positions.size(), 6u * 75u);
}

TEST(FireworkShow, the_soft_flag_steadies_glitter_and_dims_flashes_and_lights) {
  const OneShell o = one_shell(4);
  const double tod = o.shell.burst_ms + 300.0;
  const float age = static_cast<float>((tod - o.shell.burst_ms) / 1000.0);
  ShowSettings lively = near_camera();
  ShowSettings soft = near_camera();
  soft.soft = true;
  FireworkScratch a, b;
  const ShowFrame fa = plan_show_frame(o.score, {tod, o.day}, lively, a);
  const ShowFrame fb = plan_show_frame(o.score, {tod, o.day}, soft, b);
  ASSERT_TRUE(fa.lights[0] && fb.lights[0]);
  EXPECT_FALSE(fa.lights[1].has_value());
  const float r = o.shell.radius;
  // At age 0.3 the lively factor is exp(-2.31), about 0.099, and the soft one exp(-1.23), about
  // 0.292. The soft light starts at about a fifth of the intensity but fades more slowly: some
  // 526,000 against 322,000 here, before the radius factor.
  EXPECT_FLOAT_EQ(fa.lights[0]->intensity, 5'300'000.0f * std::exp(-7.7f * age) * r / 46.0f);
  EXPECT_FLOAT_EQ(fb.lights[0]->intensity, 1'100'000.0f * std::exp(-4.1f * age) * r / 46.0f);
  // 0.77 red + 0.23 green, placed towards the square.
  EXPECT_EQ(fa.lights[0]->colour, (fw::LinearRgba{0.77f, 0.23f, 0.0f, 1.0f}));
  const fw::Vec3 q = o.shell.burst;
  EXPECT_EQ(fa.lights[0]->translation, fw::Vec3(0.68f * q.x, 0.09f * q.y + 34.0f, q.z));
  // The vertical flash is the frame's first streak: green, e * m * beta.
  const float distance = std::sqrt(0.0f + 49.0f * 49.0f);
  // The loss grows with the square of the distance, from nothing at the centre to a factor of 0.33
  // at 6500 m; at 49 m the factor is still about 0.99996.
  const float beta = 1.0f - 0.67f * (distance / 6500.0f) * (distance / 6500.0f);
  EXPECT_FLOAT_EQ(a.buffers.colours[0].y, std::exp(-7.7f * age) * 5.4f * beta);
  EXPECT_FLOAT_EQ(b.buffers.colours[0].y, std::exp(-4.1f * age) * 1.4f * beta);
  EXPECT_EQ(a.buffers.colours[0].x, 0.0f);
  EXPECT_EQ(a.buffers.colours[0].w, 1.0f);
  // Stars follow the flash's two streaks. Soft: no twinkle, so star k's
  // brightness is the plain fade; lively glitter differs from it.
  const std::size_t first_star = 12;
  std::size_t differing = 0;
  for (std::uint32_t k = 0; k < 75; ++k) {
    // The factor 41 scatters the lives over k: star 0 lives 0.7 * 4.34 = 3.04 s and star 32, where
    // 1312 % 101 = 100, the full 4.34 s. All outlast the age of 0.3 s, so the power below has a
    // positive base.
    const float life = (static_cast<float>((41 * k) % 101) * 0.003f + 0.7f) * 4.34f;
    const float plain = std::pow(1.0f - age / life, 1.38f) * 3.25f * beta;
    const fw::Vec4 soft_colour = b.buffers.colours[first_star + 6 * k];
    // The test palette holds pure red, green and blue, so the three channels add up to the
    // brightness whichever colour the star has.
    const float soft_value = soft_colour.x + soft_colour.y + soft_colour.z;
    EXPECT_FLOAT_EQ(soft_value, plain) << k;
    const fw::Vec4 lively_colour = a.buffers.colours[first_star + 6 * k];
    const float lively_value = lively_colour.x + lively_colour.y + lively_colour.z;
    // The twinkle stays between 0.22 and 1, and the 2.43 per star sets neighbours apart. Star 0 at
    // 0.3 s has sin(10.2), about -0.70, hence 0.337.
    const float twinkle = 0.61f + 0.39f * std::sin(2.43f * static_cast<float>(k) + 34.0f * age);
    EXPECT_NEAR(lively_value, plain * twinkle, 1e-5f) << k;
    differing += std::abs(lively_value - plain) > 1e-3f;
  }
  EXPECT_GT(differing, 50u);
}

TEST(FireworkShow, glints_only_near_the_square_with_reflections_on) {
  const OneShell o = one_shell(0);
  const double tod = o.shell.burst_ms + 700.0;
  struct Case {
    fw::Vec3 camera;
    bool reflections;
    std::size_t streaks;
  } cases[] = {
      {{0.0f, 1.7f, 30.0f}, true, 75 + 22},   // 49 m
      {{0.0f, 1.7f, 30.0f}, false, 75},
      {{0.0f, 1.7f, 56.0f}, true, 75},        // 75 m
  };
  // Reflections add 22 streaks, and only in the first case: switching them off or standing 75 m
  // away leaves the 75 stars alone.
  for (const Case& c : cases) {
    FireworkScratch scratch;
    (void)plan_show_frame(o.score, {tod, o.day}, ShowSettings{.camera = c.camera, .reflections = c.reflections},
                          scratch);
    EXPECT_EQ(scratch.buffers.positions.size(), 6 * c.streaks);
  }
}

TEST(FireworkShow, a_rising_rocket_is_one_green_streak_below_its_burst) {
  const OneShell o = one_shell(1);
  FireworkScratch scratch;
  // Halfway between launch and burst the rocket is in flight and nothing has lit up yet.
  const double tod = (o.shell.launch_ms + o.shell.burst_ms) / 2.0;
  const ShowFrame f = plan_show_frame(o.score, {tod, o.day}, near_camera(), scratch);
  EXPECT_FALSE(f.lights[0].has_value());
  ASSERT_EQ(scratch.buffers.positions.size(), 6u);
  const fw::Vec4 c = scratch.buffers.colours[0];
  EXPECT_FLOAT_EQ(c.y, 2.0f * scratch.buffers.brightness);
  for (const fw::Vec3& p : scratch.buffers.positions) {
    EXPECT_GT(p.y, LAUNCH_HEIGHT);
    EXPECT_LT(p.y, o.shell.burst.y);
  }
}

// ---------------------------------------------------------------- streaks

TEST(FireworkShow, a_streak_is_a_tapered_ribbon_pulled_towards_the_camera) {
  SparkBuffers b;
  b.camera = {0.0f, 0.0f, 10.0f};
  // The pull scales each corner's offset from the camera: at 0.5 the ribbon is half as far away
  // and half as large, so it covers the same part of the view, only nearer in depth.
  b.pull = 0.5f;
  b.brightness = 0.5f;
  push_streak(b, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 1.0f, fw::LinearRgba{1.0f, 0.5f, 0.25f, 0.3f}, 2.0f, false);
  ASSERT_EQ(b.positions.size(), 6u);
  // Unpull: P = camera + (p - camera) / K.
  std::vector<fw::Vec3> p;
  for (const fw::Vec3& v : b.positions) p.push_back(b.camera + (v - b.camera) / 0.5f);
  EXPECT_EQ(b.positions[3], b.positions[0]);
  EXPECT_EQ(b.positions[4], b.positions[2]);
  // Tail 0.26 as wide as the head (head width 2w).
  EXPECT_NEAR((p[1] - p[0]).length(), 0.52f, 1e-5f);
  EXPECT_NEAR((p[2] - p[5]).length(), 2.0f, 1e-5f);
  // Seen side-on the lead reaches 0.36 w beyond both ends.
  EXPECT_NEAR(p[2].y, 1.0f + 0.36f * (10.0f / std::sqrt(101.0f)), 1e-4f);
  // The factor 10 / sqrt(101), about 0.995, tells how square the streak stands to the line from
  // its head at (0, 1, 0) to the camera, so the lead here is about 0.358.
  EXPECT_NEAR((p[0] + p[1]).y * 0.5f, -0.36f * (10.0f / std::sqrt(101.0f)), 1e-4f);
  const fw::Vec2 uv[] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(b.uvs[i], uv[i]);
    EXPECT_EQ(b.colours[i], fw::Vec4(1.0f, 0.5f, 0.25f, 1.0f));  // c * i * beta, alpha 1
  }
  // A flat streak lies level: every corner at the ends' height.
  SparkBuffers flat;
  // The camera stands higher than the streak, so a ribbon turned to face it would have one edge
  // above the other.
  flat.camera = {5.0f, 3.0f, 5.0f};
  push_streak(flat, {-1.0f, 0.82f, 0.0f}, {1.0f, 0.82f, 0.0f}, 0.1f, fw::LinearRgba{1, 1, 1, 1}, 1.0f, true);
  for (const fw::Vec3& v : flat.positions) EXPECT_FLOAT_EQ(v.y, 0.82f);
  // A degenerate streak still makes a ribbon of width w along x.
  SparkBuffers point;
  point.camera = {0.0f, 0.0f, 0.0f};
  // Here the streak's direction and its offset from the camera are both zero vectors, which have
  // no direction to normalise, so this reaches the fallback axis.
  push_streak(point, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 1.0f, fw::LinearRgba{1, 1, 1, 1}, 1.0f, false);
  ASSERT_EQ(point.positions.size(), 6u);
  EXPECT_EQ(point.positions[2], fw::Vec3(1.0f, 0.0f, 0.0f));
}

TEST(FireworkShow, faint_streaks_are_skipped_and_the_2401st_is_dropped) {
  SparkBuffers b;
  b.camera = {0.0f, 0.0f, 10.0f};
  push_streak(b, {}, {0.0f, 1.0f, 0.0f}, 1.0f, fw::LinearRgba{1, 1, 1, 1}, 0.0159f, false);
  EXPECT_TRUE(b.positions.empty());
  push_streak(b, {}, {0.0f, 1.0f, 0.0f}, 1.0f, fw::LinearRgba{1, 1, 1, 1}, 0.016f, false);
  EXPECT_EQ(b.positions.size(), 6u);
  b.clear();
  // 2,400 streaks of six vertices fill the buffers at 14,400; the next call must leave all three
  // arrays as they are, so no partial ribbon is stored.
  for (int i = 0; i < 2401; ++i) push_streak(b, {}, {0.0f, 1.0f, 0.0f}, 1.0f, fw::LinearRgba{1, 1, 1, 1}, 1.0f, false);
  EXPECT_EQ(b.positions.size(), MAX_SPARK_VERTICES);
  EXPECT_EQ(b.colours.size(), MAX_SPARK_VERTICES);
  EXPECT_EQ(b.uvs.size(), MAX_SPARK_VERTICES);
}

// ---------------------------------------------------------------- the system

struct ShowWorld {
  fw::App app;
  fw::Handle<fw::Mesh> mesh;
  // Sets up the system's resources with a clock frozen at the given time, so repeated updates see
  // the same instant and their output can be compared with the planner's. The sparks start hidden
  // on the empty mesh, and no camera is spawned until a test adds one.
  explicit ShowWorld(std::uint64_t unix_ms) {
    app.insert_resource(builtin());
    app.insert_resource(graphics::SceneGraphics{});
    app.insert_resource(Weather::Night);
    app.init_resource<fw::Assets<fw::Mesh>>();
    app.insert_resource(WallClock{.now = [unix_ms] {
      return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(unix_ms);
    }});
    fw::Mesh empty;
    fill_empty_spark_mesh(empty);
    mesh = app.world().resource_mut<fw::Assets<fw::Mesh>>().write().add(std::move(empty));
    app.add_systems(fw::Update{}, fw::system("update_fireworks", &update_fireworks));
    fw::Commands commands = app.world().commands();
    commands.spawn(FireworkSparks{}, fw::Mesh3d{mesh}, fw::Transform::IDENTITY, fw::Visibility::Hidden);
    for (std::uint32_t i = 0; i < 3; ++i) commands.spawn(FireworkLight{i}, firework_point_light(), fw::Transform::IDENTITY);
    app.world().flush_commands();
  }
  void add_camera(fw::Vec3 at) {
    app.world().commands().spawn(GameCamera{}, fw::Transform::from_translation(at));
    app.world().flush_commands();
  }
  fw::Visibility visibility() {
    fw::Visibility v{};
    testing::each<const fw::Visibility&, fw::With<FireworkSparks>>(app.world(), [&](const auto& x) { v = x; });
    return v;
  }
  std::size_t lit() {
    std::size_t n = 0;
    testing::each<const fw::PointLight&, fw::With<FireworkLight>>(app.world(),
                                                                  [&](const fw::PointLight& p) { n += p.intensity > 0.0f; });
    return n;
  }
  std::size_t vertices() { return app.world().resource<fw::Assets<fw::Mesh>>().get(mesh)->count_vertices(); }
};

// Unix ms of a town-hall time on day 20439.
std::uint64_t at(double tod) { return static_cast<std::uint64_t>(20440.0 * 86'400'000.0 - 12'600'000.0 + tod); }

TEST(FireworkShow, system_waits_for_the_camera_then_fills_the_mesh_and_lights) {
  // A busy moment: find one with three lights from the pure planner.
  FireworkScratch probe;
  ShowSettings settings = near_camera();
  // These settings have to mirror the resources ShowWorld inserts, or the planner and the system
  // would draw different frames.
  settings.weather = Weather::Night;
  settings.reflections = graphics::SceneGraphics{}.effective.reflections;
  double busy = 0.0;
  // The loop ends only when a moment with three lights turns up, so it relies on the built-in
  // score having one. The time goes through at and town_hall_time, which gives the planner the
  // same day and instant as the system.
  for (double t = SHOW_START + 60'000.0; busy == 0.0; t += 250.0) {
    if (plan_show_frame(builtin(), town_hall_time(at(t)), settings, probe).lights[2]) busy = t;
  }
  ShowWorld w(at(busy));
  w.app.update();
  EXPECT_EQ(w.visibility(), fw::Visibility::Hidden);  // no camera yet: nothing changes
  EXPECT_EQ(w.vertices(), 3u);
  w.add_camera(near_camera().camera);
  w.app.update();
  EXPECT_EQ(w.visibility(), fw::Visibility::Visible);
  EXPECT_EQ(w.lit(), 3u);
  FireworkScratch want;
  (void)plan_show_frame(builtin(), town_hall_time(at(busy)), settings, want);
  EXPECT_EQ(w.vertices(), want.buffers.positions.size());
  const fw::Mesh& m = *w.app.world().resource<fw::Assets<fw::Mesh>>().get(w.mesh);
  // Compared exactly: the planner's buffers must reach the mesh without any change on the way.
  EXPECT_EQ(*m.attribute(fw::mesh_attributes::POSITION)->as<fw::Vec3>(), want.buffers.positions);
  EXPECT_EQ(*m.attribute(fw::mesh_attributes::COLOR)->as<fw::Vec4>(), want.buffers.colours);
  EXPECT_EQ(*m.attribute(fw::mesh_attributes::UV_0)->as<fw::Vec2>(), want.buffers.uvs);

  // Moving the clock before the show: lights go dark, the mesh is reset.
  w.app.insert_resource(WallClock{.now = [] {
    return std::chrono::system_clock::time_point{} + std::chrono::milliseconds(at(82'795'000.0));
  }});
  w.app.update();
  // 82,795,000 is five seconds before 23:00, inside the twelve-second lead in which the sparks are
  // shown with the empty mesh; hence visible and yet dark.
  EXPECT_EQ(w.visibility(), fw::Visibility::Visible);
  EXPECT_EQ(w.lit(), 0u);
  EXPECT_EQ(w.vertices(), 3u);
}

}  // namespace
}  // namespace kelvo::game::shahrdari
