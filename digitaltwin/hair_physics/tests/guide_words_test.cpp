/*
 * Checks the word buffers that carry guides to and from the GPU, and the arithmetic around them.
 * input_words packs the motion, settings, spheres and step count into 32-bit words;
 * readback_is_finite and copy_output deal with the words that come back, while plan_gpu_steps and
 * workgroup_count say how much work to ask for. Offsets such as 34, 48, 96 and 145 are written out
 * as numbers, so a change of the layout fails here. The two guides have different lengths, which
 * leaves unused slots in the buffers to test.
 */
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

using fw::Vec3;

HairGuideRest two_guides() {
  HairGuideRest rest;
  rest.revision = 5;
  rest.guides = {{{0.0f, 0.0f, 0.0f}, {0.0f, -0.02f, 0.0f}, {0.0f, -0.04f, 0.0f}},
                 {{0.01f, 0.0f, 0.0f}, {0.01f, -0.03f, 0.0f}}};
  return rest;
}

float f(std::uint32_t w) { return std::bit_cast<float>(w); }

TEST(GuideWords, input_words_follow_the_header_and_per_guide_layout) {
  const HairGuideRest rest = two_guides();
  const fw::Mat4 head = fw::Mat4::from_translation(Vec3(1.0f, 2.0f, 3.0f));
  HairGuideMotion m = HairGuideMotion::from_rest(rest, head, HairGuideStatus::Rest);
  // from_rest gives previous and current the same values; this one differs, so reading the wrong
  // block shows.
  m.previous[1][1] = Vec3(7.0f, 8.0f, 9.0f);
  HairPhysicsSettings s = HairPhysicsSettings::attached_hair();
  s.wind = Vec3(0.5f, -0.25f, 2.0f);
  Spheres spheres{};
  // Each number tells its sphere and place: the y of sphere 5 is 15. Sphere k starts at word 8 + 4
  // k.
  for (std::size_t k = 0; k < SPHERE_COUNT; ++k) spheres[k] = fw::Vec4(float(k), 10.0f + k, 20.0f + k, 0.1f * k);
  const std::vector<std::uint32_t> w = input_words(m, rest, 2, s, spheres, head, 9);
  ASSERT_EQ(w.size(), 34u + 145u * 2u);
  EXPECT_EQ(f(w[0]), 1.0f / 60.0f);
  EXPECT_EQ(f(w[1]), 0.15f);
  EXPECT_EQ(f(w[2]), 0.25f);
  EXPECT_EQ(f(w[3]), 0.96f);
  EXPECT_EQ(f(w[4]), 0.55f);
  EXPECT_EQ(f(w[5]), 0.5f);
  EXPECT_EQ(f(w[6]), -0.25f);
  EXPECT_EQ(f(w[7]), 2.0f);
  EXPECT_EQ(f(w[8 + 4 * 5 + 1]), 15.0f);  // chest-front centre y
  EXPECT_EQ(f(w[8 + 4 * 2 + 3]), 0.2f);   // neck radius
  EXPECT_EQ(w[32], 0u);
  EXPECT_EQ(w[33], 4u) << "at most four steps";
  // Guide g starts at word 34 + 145 g with its point count, followed by three 48-word blocks for
  // current, previous and rest target positions, which begin at 35, 83 and 131 for guide 0.
  EXPECT_EQ(w[34], 3u);
  EXPECT_EQ(w[34 + 145], 2u);
  EXPECT_EQ(f(w[35 + 3 * 2 + 1]), 2.0f - 0.04f);                   // guide 0 point 2 current y
  EXPECT_EQ(f(w[83 + 145 + 3 * 1 + 2]), 9.0f);                     // guide 1 point 1 previous z
  EXPECT_EQ(f(w[131 + 145 + 3 * 1 + 0]), 1.01f);                   // guide 1 point 1 rest target x
  EXPECT_EQ(w[35 + 145 + 3 * 2], 0u) << "slots past a guide's points stay zero";
  EXPECT_EQ(input_words(m, rest, 0, s, spheres, head, 1).size(), 34u);
}

TEST(GuideWords, workgroups_cover_every_guide_in_64_wide_groups) {
  EXPECT_EQ(workgroup_count(64), 1u);
  EXPECT_EQ(workgroup_count(65), 2u);
  EXPECT_EQ(workgroup_count(0), 0u);
  EXPECT_EQ(workgroup_count(199), 4u);
  // Rounding up by adding 63 first would wrap around in 32 bits and give 0 groups here.
  EXPECT_EQ(workgroup_count(std::numeric_limits<std::uint32_t>::max()), 67108864u);
}

TEST(GuideWords, a_frame_plans_whole_solver_steps_up_to_four) {
  struct Case {
    float accumulator, dt;
    std::uint32_t steps;
  };
  // Time beyond the fourth step is dropped: 0.1 s holds six steps, four run, and the remainder
  // still has to be below one step.
  for (const Case& c : {Case{0.0f, 0.02f, 1}, Case{0.0f, 0.1f, 4}, Case{0.0f, 0.25f, 4}, Case{0.0f, 0.01f, 0},
                        Case{0.01f, 0.01f, 1}, Case{0.05f, 0.05f, 4}}) {
    const StepPlan p = plan_gpu_steps(c.accumulator, c.dt);
    EXPECT_EQ(p.steps, c.steps) << c.accumulator << " + " << c.dt;
    EXPECT_GE(p.accumulator, 0.0f);
    EXPECT_LT(p.accumulator, SOLVER_STEP_S);
  }
  EXPECT_NEAR(plan_gpu_steps(0.0f, 0.02f).accumulator, 0.02f - SOLVER_STEP_S, 1e-7f);
  EXPECT_EQ(plan_gpu_steps(0.0f, 0.01f).accumulator, 0.01f) << "no step keeps the whole accumulator";
}

// Unused slots get `value` as well; the tag goes in last because the fill covers word 0 too.
std::vector<std::uint32_t> output_for(const HairGuideRest& rest, float value) {
  std::vector<std::uint32_t> w(output_word_count(rest.guides.size()), std::bit_cast<std::uint32_t>(value));
  w[0] = OUTPUT_TAG;
  return w;
}

TEST(GuideWords, the_finite_test_reads_only_each_guides_own_points) {
  const HairGuideRest rest = two_guides();
  std::vector<std::uint32_t> w = output_for(rest, 0.5f);
  EXPECT_TRUE(readback_is_finite(w, rest, 0, 2));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Guide 1 has two points: its third slots are never looked at.
  w[1 + 96 + 3 * 2] = std::bit_cast<std::uint32_t>(nan);
  // 1 + 96 + 48 is where guide 1's previous block begins; slot 5 lies past its two points.
  w[1 + 96 + 48 + 3 * 5 + 1] = std::bit_cast<std::uint32_t>(inf);
  EXPECT_TRUE(readback_is_finite(w, rest, 0, 2));
  // A previous coordinate of a used point fails, as does a current one.
  std::vector<std::uint32_t> prev = output_for(rest, 0.5f);
  prev[1 + 96 + 48 + 3 * 1 + 2] = std::bit_cast<std::uint32_t>(inf);
  EXPECT_FALSE(readback_is_finite(prev, rest, 0, 2));
  EXPECT_TRUE(readback_is_finite(prev, rest, 0, 1));
  std::vector<std::uint32_t> cur = output_for(rest, 0.5f);
  cur[1 + 3 * 2] = std::bit_cast<std::uint32_t>(nan);
  EXPECT_FALSE(readback_is_finite(cur, rest, 0, 2));
  // Too few words (the previous block of guide 0 cut off) never read past
  // the end.
  std::vector<std::uint32_t> short_words(50, std::bit_cast<std::uint32_t>(0.5f));
  // 50 words hold the tag, guide 0's 48 current words and a single one of its previous block.
  EXPECT_FALSE(readback_is_finite(short_words, rest, 0, 1));
}

TEST(GuideWords, copying_a_result_takes_roots_from_the_head_never_from_the_words) {
  const HairGuideRest rest = two_guides();
  const fw::Mat4 head = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_y(0.5f), Vec3(0.0f, 1.5f, 0.0f));
  HairGuideMotion m = HairGuideMotion::from_rest(rest, head, HairGuideStatus::GpuPending);
  std::vector<std::uint32_t> w = output_for(rest, 0.0f);
  const Vec3 moved(0.3f, 1.2f, -0.1f);
  for (std::size_t g = 0; g < 2; ++g) {
    for (std::size_t j = 0; j < 3; ++j) {
      // The root slots get `moved` too, so a root copied from the words would not match the head.
      std::memcpy(&w[1 + 96 * g + 3 * j], &moved, 12);
      const Vec3 before = moved - Vec3(0.0f, 0.01f, 0.0f);
      std::memcpy(&w[1 + 96 * g + 48 + 3 * j], &before, 12);
    }
  }
  copy_output(m, rest, w, 2);
  for (std::size_t g = 0; g < 2; ++g) {
    EXPECT_EQ(m.positions[g][0], head.transform_point3(rest.guides[g][0]));
    EXPECT_EQ(m.previous[g][0], head.transform_point3(rest.guides[g][0]));
    EXPECT_EQ(m.guides[g][0], rest.guides[g][0]);
    EXPECT_EQ(m.positions[g][1], moved);
    EXPECT_EQ(m.previous[g][1], moved - Vec3(0.0f, 0.01f, 0.0f));
    // m.guides holds head-local points, so the head pose must bring them back to the world
    // position; the way there and back rounds, hence the tolerance.
    const Vec3 back = head.transform_point3(m.guides[g][1]);
    EXPECT_NEAR(back.x, moved.x, 1e-6f);
    EXPECT_NEAR(back.y, moved.y, 1e-6f);
    EXPECT_NEAR(back.z, moved.z, 1e-6f);
  }
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
