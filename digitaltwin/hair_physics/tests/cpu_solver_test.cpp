/*
 * Tests step_guides_cpu directly, without an ECS world or a GPU. Each test builds rest guides,
 * makes a motion from them with from_rest, and steps it with a CpuStepInput. Stored positions are
 * in world space while the output guides are in head space, so the tests compare the first with
 * the head matrix applied and the second with the rest guides themselves. The single-effect tests
 * switch off the other forces to get exact expected numbers; the last one runs everything together
 * and checks bounds.
 */
#include "kelvo/digitaltwin/hair_physics/cpu_solver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "fw/testing/fatal.hpp"

namespace kelvo::digitaltwin::hair::hair_physics {
namespace {

using fw::Vec3;

// One straight guide hanging from the origin, `points` points `spacing` apart.
HairGuideRest hanging(std::size_t points, float spacing = 0.05f, Vec3 root = {}) {
  HairGuideRest rest;
  rest.revision = 3;
  std::vector<Vec3> g;
  for (std::size_t j = 0; j < points; ++j) g.push_back(root + Vec3(0.0f, -spacing * static_cast<float>(j), 0.0f));
  rest.guides.push_back(g);
  return rest;
}

// With damping, stretch and bend all at zero, nothing pulls a point back towards its rest place,
// so a test can add one effect and predict its size.
HairPhysicsSettings free_fall() {
  HairPhysicsSettings s;
  s.gravity_scale = 1.0f;
  s.damping = 0.0f;
  s.stretch_stiffness = 0.0f;
  s.bend_stiffness = 0.0f;
  return s;
}

// Spheres, contact, chart and status keep their defaults, and tests that need them set them
// afterwards. The budget of 256 exceeds the guide count of every test here, so all guides are
// active unless a test lowers it.
CpuStepInput input(const HairPhysicsSettings& s, float dt, const fw::Mat4& head = fw::Mat4::IDENTITY) {
  CpuStepInput in;
  in.settings = s;
  in.budget = 256;
  in.dt = dt;
  in.head = head;
  return in;
}

// A tolerance of 0 demands equality on each axis, which the tests use for pinned roots and
// untouched points.
void expect_near(Vec3 a, Vec3 b, float tol, const char* what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST(CpuSolver, first_free_fall_step_drops_a_resting_point_by_g_h_squared) {
  const HairGuideRest rest = hanging(3);
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Rest);
  ASSERT_EQ(step_guides_cpu(m, rest, input(free_fall(), SOLVER_STEP_S)), 1);
  // The full g times h squared, not half of it: the solver derives velocity from the previous
  // position, and a resting point has none, so the first step adds just the acceleration term. The
  // check below fixes the number, which corresponds to a step of 1/60 s.
  const float drop = 9.81f * SOLVER_STEP_S * SOLVER_STEP_S;
  EXPECT_NEAR(drop, 0.002725f, 1e-6f);
  expect_near(m.positions[0][0], rest.guides[0][0], 0.0f, "root is pinned");
  for (std::size_t j = 1; j < 3; ++j) {
    expect_near(m.positions[0][j], rest.guides[0][j] - Vec3(0.0f, drop, 0.0f), 1e-7f, "free point");
    expect_near(m.previous[0][j], rest.guides[0][j], 0.0f, "previous is the start");
  }
  EXPECT_EQ(m.status, HairGuideStatus::Cpu);
  EXPECT_EQ(m.active_guides, 1u);
  ASSERT_TRUE(m.proxies.has_value());
}

TEST(CpuSolver, frame_time_is_capped_so_no_update_runs_more_than_four_steps) {
  struct Case {
    float dt;
    int first_steps;
  };
  // 0.1 s would hold six steps of 1/60 s, but the cap leaves four. 0.02 s holds one and keeps
  // about 0.0033 s, and 0.01 s is too short for any. A negative time counts as zero.
  const Case cases[] = {{0.25f, 4}, {0.1f, 4}, {0.02f, 1}, {0.01f, 0}, {-1.0f, 0}, {0.0f, 0}};
  for (const Case& c : cases) {
    const HairGuideRest rest = hanging(4, 0.03f);
    HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Rest);
    EXPECT_EQ(step_guides_cpu(m, rest, input(HairPhysicsSettings::fallback(), c.dt)), c.first_steps) << c.dt;
    // Repeated frames check that leftovers do not add up past the cap: at 0.01 s the second frame
    // reaches 0.02 s and may step, yet the accumulator stays within its limits.
    for (int frame = 0; frame < 20; ++frame) {
      EXPECT_LE(step_guides_cpu(m, rest, input(HairPhysicsSettings::fallback(), c.dt)), 4) << c.dt;
      EXPECT_LE(m.accumulator, MAX_ACCUMULATED_S) << c.dt;
      EXPECT_GE(m.accumulator, 0.0f) << c.dt;
    }
  }
}

TEST(CpuSolver, a_short_frame_after_a_fresh_start_outputs_the_rest_pose) {
  HairGuideRest rest = hanging(5, 0.03f, Vec3(0.02f, 0.1f, 0.05f));
  // A second guide, bent and with fewer points, makes sure that output is written per guide with
  // its own length.
  rest.guides.push_back({{0.0f, 0.1f, 0.0f}, {0.0f, 0.08f, 0.03f}, {0.0f, 0.05f, 0.05f}});
  // The head is turned and moved away from the origin, so a missing conversion between world and
  // head space would show. The small tolerance below covers the rounding of the trip there and
  // back.
  const fw::Mat4 head =
      fw::Mat4::from_scale_rotation_translation(Vec3(1.0f, 1.0f, 1.0f), fw::Quat::from_rotation_y(0.7f), Vec3(3.0f, 1.5f, -1.0f));
  HairGuideMotion m = HairGuideMotion::from_rest(rest, head, HairGuideStatus::Rest);
  ASSERT_EQ(step_guides_cpu(m, rest, input(HairPhysicsSettings::fallback(), 0.01f, head)), 0);
  for (std::size_t g = 0; g < rest.guides.size(); ++g) {
    for (std::size_t j = 0; j < rest.guides[g].size(); ++j) expect_near(m.guides[g][j], rest.guides[g][j], 2e-6f);
  }
  EXPECT_EQ(m.head_pose, head);
}

TEST(CpuSolver, a_point_at_a_sphere_centre_is_pushed_out_along_plus_y) {
  const HairGuideRest rest = hanging(2);
  HairPhysicsSettings s = free_fall();
  s.gravity_scale = 0.0f;
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Rest);
  CpuStepInput in = input(s, SOLVER_STEP_S);
  // The sphere's centre is exactly on point 1, where the push has no direction of its own. Moving
  // up by the radius gives -0.05 + 0.02 = -0.03.
  in.spheres[static_cast<std::size_t>(SphereSlot::Chest)] = fw::Vec4(0.0f, -0.05f, 0.0f, 0.02f);
  ASSERT_EQ(step_guides_cpu(m, rest, in), 1);
  expect_near(m.positions[0][1], Vec3(0.0f, -0.03f, 0.0f), 1e-7f);
}

TEST(CpuSolver, a_two_point_guide_runs_only_stretch_and_the_point_one_pull) {
  const HairGuideRest rest = hanging(2);
  HairPhysicsSettings s = free_fall();
  s.gravity_scale = 0.0f;
  s.bend_stiffness = 0.5f;
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Rest);
  m.status = HairGuideStatus::Cpu;
  m.active_guides = 1;
  // Position and previous position move together, so the point starts with no velocity and only
  // the pull acts on it.
  m.positions[0][1] = m.previous[0][1] = Vec3(0.02f, -0.05f, 0.0f);
  ASSERT_EQ(step_guides_cpu(m, rest, input(s, SOLVER_STEP_S)), 1);
  // Four iterations each halve the offset from the rest target.
  expect_near(m.positions[0][1], Vec3(0.02f / 16.0f, -0.05f, 0.0f), 1e-7f);
}

TEST(CpuSolver, guides_beyond_the_budget_show_their_rest_shape) {
  HairGuideRest rest = hanging(3);
  rest.guides.push_back(rest.guides[0]);
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Rest);
  // 0.06 s holds three steps of 1/60 s, with a remainder of 0.01 s.
  CpuStepInput in = input(free_fall(), 0.06f);
  in.budget = 1;
  ASSERT_EQ(step_guides_cpu(m, rest, in), 3);
  EXPECT_EQ(m.active_guides, 1u);
  // Undamped fall from rest over three steps adds up to (1 + 2 + 3) times 0.002725, about 0.016 m,
  // so the limit of 0.005 is passed clearly.
  EXPECT_LT(m.guides[0][2].y, rest.guides[0][2].y - 0.005f);
  // Exact equality: a guide outside the budget must give back its rest points without a rounding
  // trip through world space.
  EXPECT_EQ(m.guides[1], rest.guides[1]);
}

TEST(CpuSolver, contact_mode_pins_two_points_and_caps_drift_at_85_mm) {
  // Far above the chart's hair region, so the scalp push leaves the points
  // alone and only the drift cap acts.
  const HairGuideRest rest = hanging(6, 0.04f, Vec3(0.0f, 1.5f, 0.0f));
  const fw::Mat4 head = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_z(0.3f), Vec3(0.2f, 1.0f, 0.0f));
  HairGuideMotion m = HairGuideMotion::from_rest(rest, head, HairGuideStatus::Rest);
  m.status = HairGuideStatus::Cpu;
  m.active_guides = 1;
  for (std::size_t j = 0; j < 6; ++j) {
    // The whole strand, root included, is shifted by 0.4 m, far beyond the cap. Previous positions
    // follow, so that the shift does not count as speed.
    m.positions[0][j] = m.positions[0][j] + Vec3(0.4f, 0.0f, 0.0f);
    m.previous[0][j] = m.positions[0][j];
  }
  HairPhysicsSettings s = HairPhysicsSettings::fallback();
  s.stretch_stiffness = 0.0f;  // nothing but the cap pulls the points back
  s.bend_stiffness = 0.0f;
  CpuStepInput in = input(s, 0.06f, head);
  in.contact = true;
  in.chart = &builtin_fits().male;
  in.status = HairGuideStatus::CpuForced;
  ASSERT_EQ(step_guides_cpu(m, rest, in), 3);
  // Drift is measured in head space, where the rest guide is defined; the head has no scale, so
  // lengths there are still metres.
  const fw::Mat4 inv = head.inverse();
  for (std::size_t j = 0; j < 2; ++j) expect_near(m.positions[0][j], head.transform_point3(rest.guides[0][j]), 1e-6f);
  for (std::size_t j = 2; j < 6; ++j) {
    const float drift = (inv.transform_point3(m.positions[0][j]) - rest.guides[0][j]).length();
    EXPECT_LE(drift, 0.085f + 1e-5f) << j;
    EXPECT_GT(drift, 0.05f) << j;  // the cap, not the pull, held it
  }
  EXPECT_EQ(m.status, HairGuideStatus::CpuForced);
}

TEST(CpuSolver, contact_mode_without_a_chart_stops) {
  const HairGuideRest rest = hanging(3);
  HairGuideMotion m = HairGuideMotion::from_rest(rest, fw::Mat4::IDENTITY, HairGuideStatus::Rest);
  // input() sets no chart, and contact is turned on without one.
  CpuStepInput in = input(HairPhysicsSettings::fallback(), 0.02f);
  in.contact = true;
  EXPECT_FATAL(step_guides_cpu(m, rest, in), "hair contact needs a scalp chart");
}

TEST(CpuSolver, a_thousand_random_steps_under_wind_and_head_motion_stay_finite_and_keep_lengths) {
  constexpr int POINTS = 8;
  constexpr float SEGMENT_M = 0.015f;
  // A fixed seed, so a failure can be repeated with the same roots and frame times.
  std::mt19937 rng(1180);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  HairGuideRest rest;
  rest.revision = 9;
  const HairPhysicsSettings s = [] {
    HairPhysicsSettings v = HairPhysicsSettings::fallback();
    v.wind = Vec3(1.5f, 0.5f, -1.0f);
    return v;
  }();
  const Vec3 centre = s.head_offset;
  for (int g = 0; g < 48; ++g) {
    // Roots on the head sphere just below its equator, strands hanging
    // straight down in 12 points of 12 mm, outside every sphere at rest
    // (hair hangs; the solver's bend and stretch only agree on a strand
    // that is close to straight).
    Vec3 dir(unit(rng), -0.3f * std::abs(unit(rng)), unit(rng));
    dir = dir.normalize();
    std::vector<Vec3> pts;
    // Roots start 4 mm off the head radius, while the collision sphere below adds 2 mm, which
    // leaves 2 mm of clearance at the start.
    Vec3 p = centre + dir * (s.head_radius + 0.004f);
    const Vec3 step(0.0f, -SEGMENT_M, 0.0f);
    for (int j = 0; j < POINTS; ++j) {
      pts.push_back(p);
      p = p + step;
    }
    rest.guides.push_back(pts);
  }
  // A head that starts at rest and sways, nods, turns and walks off
  // (1 - cos keeps the start free of a velocity jump).
  const auto head_at = [](float time) {
    const auto sway = [time](float amplitude, float rate) { return amplitude * (1.0f - std::cos(rate * time)); };
    return fw::Mat4::from_rotation_translation(
        fw::Quat::from_rotation_y(sway(0.4f, 2.1f)) * fw::Quat::from_rotation_x(sway(0.15f, 3.3f)),
        Vec3(sway(0.05f, 1.7f), 1.6f + sway(0.02f, 5.0f), sway(0.3f, 0.8f)));
  };
  HairGuideMotion m = HairGuideMotion::from_rest(rest, head_at(0.0f), HairGuideStatus::Rest);
  float time = 0.0f;
  float worst = 0.0f;
  for (int frame = 0; frame < 1000; ++frame) {
    // Frame times vary from 0.6 to 1.4 solver steps. With the leftover carried over, a frame may
    // run no step, one or two, so the test also covers uneven stepping.
    const float dt = SOLVER_STEP_S * (0.6f + 0.8f * (unit(rng) * 0.5f + 0.5f));
    time += dt;
    const fw::Mat4 head = head_at(time);
    CpuStepInput in = input(s, dt, head);
    // The spheres are rebuilt from the same head matrix as the step, since they are given in world
    // space and have to travel with the head.
    in.spheres[0] = fw::Vec4(head.transform_point3(s.head_offset), s.head_radius + 0.002f);
    in.spheres[1] = fw::Vec4(head.transform_point3(Vec3(0.0f, -0.35f, 0.0f)), s.body_radius + 0.002f);
    step_guides_cpu(m, rest, in);
    for (std::size_t g = 0; g < rest.guides.size(); ++g) {
      for (std::size_t j = 0; j < rest.guides[g].size(); ++j) {
        const Vec3 p = m.positions[g][j];
        const Vec3 o = m.guides[g][j];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << frame << " " << g << " " << j;
        ASSERT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z)) << frame << " " << g << " " << j;
        if (j == 0) continue;
        const float len = (m.positions[g][j] - m.positions[g][j - 1]).length();
        worst = std::max(worst, std::abs(len - SEGMENT_M) / SEGMENT_M);
        // 5 percent of 15 mm is 0.75 mm. This is checked after every frame, so a brief overstretch
        // fails even if the strand recovers later.
        ASSERT_NEAR(len, SEGMENT_M, SEGMENT_M * 0.05f) << frame << " " << g << " " << j;
      }
    }
  }
  RecordProperty("worst_segment_error", std::to_string(worst));
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics
