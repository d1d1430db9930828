// The GPU guide job on the main world with a fake read-back: upload by the
// simulation, the watchdog, release, and what apply_gpu_results takes from
// (and refuses of) the output words.

#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fw/asset/assets.hpp"
#include "fw/ecs/hierarchy.hpp"
#include "fw/time/time.hpp"
#include "fw/transform/global_transform.hpp"
#include "fw/transform/transform.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"
#include "kelvo/digitaltwin/hair_physics/simulation.hpp"
#include "kelvo/digitaltwin/scan_character/digital_human.hpp"
#include "kelvo/render/core/gpu_readback.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

using fw::Entity;
using fw::Vec3;
using scan_character::DigitalHuman;
using scan_character::DigitalHumanBone;
using scan_character::HumanBone;

// Three points per guide, 0.03 apart going down, with guide g shifted by 0.01 g in x. The values
// are fixed, so a test can call it again and get the same roots that character() gave to the
// entity.
HairGuideRest guides(std::size_t count = 3) {
  HairGuideRest rest;
  rest.revision = 77;
  for (std::size_t g = 0; g < count; ++g) {
    rest.guides.push_back({Vec3(0.01f * g, 0.1f, 0.12f), Vec3(0.01f * g, 0.07f, 0.12f), Vec3(0.01f * g, 0.04f, 0.12f)});
  }
  return rest;
}

// Holds the records a job needs but has no renderer behind them, so no result arrives unless a
// test passes one in. Tests build the words with output_words() after a frame has made a job, then
// hand them to apply_gpu_results or receive_guide_readback.
struct GpuWorld {
  fw::World world;

  GpuWorld() {
    world.insert_resource(fw::Time<>{});
    world.insert_resource(GpuState{});
    world.insert_resource(GpuDispatch{});
    world.insert_resource(fw::Assets<render::ShaderBuffer>{});
  }

  // Moves the clock by `dt` and runs the simulation.
  void frame(double dt) {
    // The clock moves before the simulation, which therefore sees `dt` as this frame's delta; the
    // elapsed sum is what retry_after is measured against.
    world.resource_mut<fw::Time<>>().write().advance_by(fw::Duration::from_secs_f64(dt));
    simulate_hair_guides(world);
  }

  Entity character(Vec3 at = {}) {
    fw::Transform t;
    t.translation = at;
    DigitalHuman h;
    h.bones = {DigitalHumanBone{"root", std::nullopt}, DigitalHumanBone{"head", 0}};
    h.index_bone_names();
    const Entity c = world.spawn(t, std::move(h), guides()).id();
    fw::Transform head;
    head.translation = Vec3(0.0f, 1.6f, 0.0f);
    world.spawn(head, fw::ChildOf{c}, HumanBone{1, c});
    world.flush();
    return c;
  }

  const GpuState& state() { return world.resource<GpuState>(); }
  const HairGuideMotion& motion(Entity e) { return *world.get<HairGuideMotion>(e); }

  // The output words a compute pass would write for the current job: every
  // point of guide g at (g, j, 9) now and (g, j, 8) one step before.
  std::vector<std::uint32_t> output_words() {
    // Needs a pending job: the guide count and the lengths come from it, so call this before the
    // result is applied or the job released.
    const GpuJob& job = *state().job;
    std::vector<std::uint32_t> w(output_word_count(job.guide_count), 0);
    w[0] = OUTPUT_TAG;
    auto put = [&](std::size_t at, float v) { std::memcpy(&w[at], &v, 4); };
    for (std::size_t g = 0; g < job.guide_count; ++g) {
      for (std::size_t j = 0; j < job.guide_lengths[g]; ++j) {
        // Word 0 is the tag; after it each guide owns a block of present positions and then one of
        // previous positions. Guide 2 point 1 starts at 1 + 96 * 2 + 3 = 196, and its previous
        // position 48 words later, at 244.
        const std::size_t now = 1 + OUTPUT_GUIDE_WORDS * g + 3 * j;
        put(now, float(g));
        put(now + 1, float(j));
        put(now + 2, 9.0f);
        put(now + BLOCK_WORDS, float(g));
        put(now + BLOCK_WORDS + 1, float(j));
        put(now + BLOCK_WORDS + 2, 8.0f);
      }
    }
    return w;
  }
};

TEST(GpuGuideJob, the_simulation_uploads_one_step_for_two_hundredths_and_four_for_a_tenth) {
  // With a solver step of 1/60 s, 0.02 s holds one whole step, and 0.1 s holds six, which the
  // limit cuts to four.
  for (const auto& [dt, steps] : {std::pair{0.02, 1u}, std::pair{0.1, 4u}}) {
    GpuWorld g;
    const Entity c = g.character();
    g.frame(dt);
    ASSERT_TRUE(g.state().job.has_value()) << dt;
    const GpuJob& job = *g.state().job;
    EXPECT_EQ(job.entity, c);
    EXPECT_EQ(job.generation, 1u);
    EXPECT_EQ(job.guide_count, 3u);
    EXPECT_EQ(g.motion(c).status, HairGuideStatus::GpuPending);
    const render::ShaderBuffer* input = g.world.resource<fw::Assets<render::ShaderBuffer>>().get(job.input.id());
    ASSERT_NE(input, nullptr);
    const auto& bytes = std::get<render::ShaderBufferInitialized>(input->data).data;
    // 34 header words and 145 for each of the three guides make 469 words, or 1876 bytes.
    ASSERT_EQ(bytes.size(), (INPUT_HEADER_WORDS + INPUT_GUIDE_WORDS * 3) * 4);
    std::uint32_t word33 = 0;
    std::memcpy(&word33, bytes.data() + 33 * 4, 4);
    EXPECT_EQ(word33, steps) << dt;
    EXPECT_EQ(g.world.resource<fw::Assets<render::ShaderBuffer>>().get(job.output.id())->size(),
              output_word_count(3) * 4);
    ASSERT_TRUE(g.world.resource<GpuDispatch>().job.has_value());
    EXPECT_EQ(g.world.resource<GpuDispatch>().job->generation, 1u);
    EXPECT_TRUE(g.world.contains<render::Readback>(job.readback));
  }
}

TEST(GpuGuideJob, with_one_characters_job_pending_another_steps_on_the_cpu) {
  GpuWorld g;
  const Entity a = g.character();
  const Entity b = g.character(Vec3(2.0f, 0.0f, 0.0f));
  g.frame(0.02);
  // The higher index ranks first and takes the GPU.
  const Entity first = a.index() > b.index() ? a : b;
  const Entity second = first == a ? b : a;
  EXPECT_EQ(g.motion(first).status, HairGuideStatus::GpuPending);
  EXPECT_EQ(g.motion(second).status, HairGuideStatus::Cpu);
  g.frame(0.02);
  EXPECT_EQ(g.state().job->generation, 1u) << "the pending job stays";
  EXPECT_EQ(g.motion(second).status, HairGuideStatus::Cpu);
}

TEST(GpuGuideJob, a_job_without_result_times_out_and_the_cpu_takes_over_for_five_seconds) {
  GpuWorld g;
  const Entity c = g.character();
  g.frame(0.02);
  // Copied now, because the release clears the job that holds the id.
  const Entity readback = g.state().job->readback;
  for (int i = 0; i < 100; ++i) g.frame(0.021);  // 2.1 s
  // A time-out has to clear what the job owned: the record, its copy in the dispatch, the
  // read-back entity and both buffers, so that the asset count is back at zero.
  EXPECT_FALSE(g.state().job.has_value());
  EXPECT_FALSE(g.world.resource<GpuDispatch>().job.has_value());
  EXPECT_FALSE(g.world.is_alive(readback));
  EXPECT_EQ(g.world.resource<fw::Assets<render::ShaderBuffer>>().len(), 0u);
  EXPECT_EQ(g.motion(c).status, HairGuideStatus::Cpu);
  // retry_after is a time on the clock, not a length: the moment of the time-out plus five
  // seconds. A value above 6.9 puts the time-out later than 1.9 s.
  EXPECT_GT(g.state().retry_after, 6.9);
  EXPECT_EQ(g.state().timeouts, 1u);
  g.frame(0.02);
  EXPECT_FALSE(g.state().job.has_value());
  EXPECT_EQ(g.motion(c).status, HairGuideStatus::Cpu);
}

TEST(GpuGuideJob, a_result_of_the_job_is_applied_with_roots_from_the_head) {
  GpuWorld g;
  const Entity c = g.character();
  g.frame(0.02);
  const std::vector<std::uint32_t> words = g.output_words();
  // A copy, since applying the result ends the job and its pose with it.
  const fw::Mat4 head = g.state().job->head_pose;
  apply_gpu_results(g.world, words, 1);
  const HairGuideMotion& m = g.motion(c);
  EXPECT_EQ(m.status, HairGuideStatus::GpuApplied);
  EXPECT_EQ(m.gpu_results, 1u);
  EXPECT_TRUE(m.gpu_latency_ms.has_value());
  EXPECT_FALSE(g.state().job.has_value());
  EXPECT_FALSE(g.world.resource<GpuDispatch>().job.has_value());
  const HairGuideRest rest = guides();
  for (std::size_t gi = 0; gi < 3; ++gi) {
    // The root comes from the head pose and the rest root, never the words.
    EXPECT_EQ(m.positions[gi][0], head.transform_point3(rest.guides[gi][0]));
    EXPECT_EQ(m.guides[gi][0], rest.guides[gi][0]);
    // Point 2 of guide gi was written as (gi, 2, 9), with (gi, 2, 8) one step before, so a mix-up
    // of guides, points or blocks shows.
    EXPECT_EQ(m.positions[gi][2], Vec3(float(gi), 2.0f, 9.0f));
    EXPECT_EQ(m.previous[gi][2], Vec3(float(gi), 2.0f, 8.0f));
  }
  // Consumed once: the same generation again finds no job.
  apply_gpu_results(g.world, words, 1);
  EXPECT_EQ(g.motion(c).gpu_results, 1u);
}

TEST(GpuGuideJob, stale_short_and_untagged_results_are_refused) {
  GpuWorld g;
  const Entity c = g.character();
  g.frame(0.02);
  // Job 1 replaced by job 2 (another step with changed settings).
  HairPhysicsSettings s;
  s.damping = 0.2f;
  g.world.insert(c, s);
  g.frame(0.02);
  ASSERT_EQ(g.state().job->generation, 2u);
  const std::vector<std::uint32_t> words = g.output_words();
  // The words fit job 2 in tag and length, so the old generation number alone must get them
  // refused.
  apply_gpu_results(g.world, words, 1);
  apply_gpu_results(g.world, words, 1);
  EXPECT_EQ(g.state().job->generation, 2u) << "results of an older job are dropped";
  EXPECT_EQ(g.motion(c).status, HairGuideStatus::GpuPending);

  // Without the tag nothing is queued.
  std::vector<std::uint32_t> untagged = words;
  untagged[0] = 0;
  // receive_guide_readback works through commands, so a result takes effect at flush_commands and
  // the checks must come after it.
  fw::Commands commands = g.world.commands();
  receive_guide_readback(std::as_bytes(std::span(untagged)), 2, commands);
  receive_guide_readback({}, 2, commands);
  g.world.flush_commands();
  EXPECT_EQ(g.state().job->generation, 2u);

  // 96 N words (the tag not counted): the job ends, the motion stays.
  std::vector<std::uint32_t> short_words(words.begin(), words.end() - 1);
  // Three guides need 1 + 96 * 3 = 289 words. These are 288, which a length test that forgot the
  // tag would let through.
  receive_guide_readback(std::as_bytes(std::span(short_words)), 2, commands);
  g.world.flush_commands();
  EXPECT_FALSE(g.state().job.has_value());
  // Refusing a result leaves the status as it was, so it still reads pending although the job is
  // gone.
  EXPECT_EQ(g.motion(c).status, HairGuideStatus::GpuPending);
  EXPECT_EQ(g.motion(c).gpu_results, 0u);
}

TEST(GpuGuideJob, non_finite_output_marks_invalid_settings_and_pauses_jobs) {
  for (const bool previous : {false, true}) {
    GpuWorld g;
    const Entity c = g.character();
    g.frame(0.02);
    std::vector<std::uint32_t> words = g.output_words();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Guide 2 point 1, x: word 196 in the present block, or 244 in the previous one. Either must
    // refuse the whole result.
    std::memcpy(&words[1 + OUTPUT_GUIDE_WORDS * 2 + 3 + (previous ? BLOCK_WORDS : 0)], &nan, 4);
    // A NaN in a slot past every guide's point count is never looked at.
    std::memcpy(&words[1 + 3 * 10], &nan, 4);
    apply_gpu_results(g.world, words, 1);
    EXPECT_EQ(g.motion(c).status, HairGuideStatus::InvalidSettings) << previous;
    EXPECT_NEAR(g.state().retry_after, 0.02 + 5.0, 1e-9) << previous;
  }
  // The loop puts a second NaN beside the used one, which cannot show that the unused slot is
  // ignored. Here it stands alone, in slot 10 of a three-point guide, and the result goes through.
  GpuWorld g;
  const Entity c = g.character();
  g.frame(0.02);
  std::vector<std::uint32_t> words = g.output_words();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::memcpy(&words[1 + 3 * 10], &nan, 4);
  apply_gpu_results(g.world, words, 1);
  EXPECT_EQ(g.motion(c).status, HairGuideStatus::GpuApplied);
}

TEST(GpuGuideJob, release_touches_only_the_named_characters_job) {
  GpuWorld g;
  const Entity c = g.character();
  const Entity other = g.world.spawn(fw::Transform::IDENTITY).id();
  g.frame(0.02);
  release_gpu_job(g.world, other);
  ASSERT_TRUE(g.state().job.has_value());
  EXPECT_EQ(g.state().job->entity, c);
  release_gpu_job(g.world, c);
  EXPECT_FALSE(g.state().job.has_value());
  EXPECT_EQ(g.state().retry_after, 0.0) << "the callers set the pause";
}

TEST(GpuGuideJob, a_despawned_character_leaves_no_job_and_no_motion) {
  GpuWorld g;
  const Entity c = g.character();
  g.frame(0.02);
  const std::vector<std::uint32_t> words = g.output_words();
  g.world.despawn(c);
  // The job is still recorded after its character is gone, so the result must free the record, the
  // dispatch and the buffers without a motion to write to.
  apply_gpu_results(g.world, words, 1);
  EXPECT_FALSE(g.state().job.has_value());
  EXPECT_FALSE(g.world.resource<GpuDispatch>().job.has_value());
  EXPECT_EQ(g.world.resource<fw::Assets<render::ShaderBuffer>>().len(), 0u);
}

// Contact and force_cpu both keep a job from being made, but they differ in status: contact
// reports a plain Cpu, the setting CpuForced.
TEST(GpuGuideJob, scalp_contact_and_forced_cpu_never_reach_the_gpu) {
  for (const bool contact : {true, false}) {
    GpuWorld g;
    const Entity c = g.character();
    if (contact) {
      g.world.insert(c, ScanHairContact{0});
    } else {
      HairPhysicsSettings s;
      s.force_cpu = true;
      g.world.insert(c, s);
    }
    g.frame(0.02);
    EXPECT_FALSE(g.state().job.has_value()) << contact;
    EXPECT_EQ(g.motion(c).status, contact ? HairGuideStatus::Cpu : HairGuideStatus::CpuForced);
  }
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
