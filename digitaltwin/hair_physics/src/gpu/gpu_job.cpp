/*
 * Takes GPU results back into the character's motion and cleans up after jobs. A read-back arrives
 * as bytes, is copied into words and queued as a command, which later runs apply_gpu_results with
 * access to the world. That function always ends the matching job first and writes the result only
 * if the character still looks as it did when the job was made. GpuState holds the one job, and
 * its generation tells a current result from a late one.
 */
#include "kelvo/digitaltwin/hair_physics/gpu/gpu_job.hpp"

#include <cstring>
#include <utility>

#include "fw/asset/assets.hpp"
#include "fw/time/time.hpp"
#include "kelvo/digitaltwin/hair/hair_physics_records.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"
#include "kelvo/digitaltwin/hair_physics/head_pose.hpp"
#include "kelvo/digitaltwin/hair_physics/simulation.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

// Gives 0 without a time resource, so latencies and retry times are then counted from 0.
double elapsed(const fw::World& world) {
  const fw::Time<>* time = world.get_resource<fw::Time<>>();
  return time != nullptr ? time->elapsed_secs_f64() : 0.0;
}

// Everything a finished or cancelled job leaves behind: its read-back
// entity, both buffers and the render world's copy.
void end_job(fw::World& world, const GpuJob& job) {
  if (world.is_alive(job.readback)) world.despawn(job.readback);
  if (auto buffers = world.get_resource_mut<fw::Assets<render::ShaderBuffer>>()) {
    buffers->write().remove(job.input.id());
    buffers->write().remove(job.output.id());
  }
  if (auto dispatch = world.get_resource_mut<GpuDispatch>()) {
    if (dispatch->get().job) dispatch->write().job.reset();
  }
}

// Only the first guide_count guides were simulated, but the lengths of all rest guides must match,
// so a change in an unsent guide also rejects the result.
bool same_guides(const HairGuideRest& rest, const GpuJob& job) {
  if (rest.guides.size() < job.guide_count || job.guide_lengths.size() != rest.guides.size()) return false;
  for (std::size_t g = 0; g < rest.guides.size(); ++g) {
    if (rest.guides[g].size() != job.guide_lengths[g]) return false;
  }
  return true;
}

bool head_close(const fw::Mat4& now, const fw::Mat4& then) {
  const HeadPose a = HeadPose::from_matrix(now);
  const HeadPose b = HeadPose::from_matrix(then);
  return (a.translation - b.translation).length() <= RESTART_DISTANCE_M &&
         rotation_angle(a.rotation, b.rotation) <= RESTART_ANGLE_RAD;
}

}  // namespace

void release_gpu_job(fw::World& world, fw::Entity character) {
  auto state = world.get_resource_mut<GpuState>();
  // A job that belongs to another character is left running.
  if (!state || !state->get().job || state->get().job->entity != character) return;
  // Moved out before the reset because end_job still needs the handles and the read-back entity.
  const GpuJob job = std::move(*state->write().job);
  state->write().job.reset();
  end_job(world, job);
}

void apply_gpu_results(fw::World& world, std::span<const std::uint32_t> words, std::uint64_t generation) {
  auto state = world.get_resource_mut<GpuState>();
  // A read-back from an earlier job carries another generation and must not end the current one.
  if (!state || !state->get().job || state->get().job->generation != generation) return;
  const GpuJob job = std::move(*state->write().job);
  state->write().job.reset();
  end_job(world, job);

  // A character despawned meanwhile gets nothing: the job is gone all the same.
  if (!world.is_alive(job.entity)) return;
  const HairGuideRest* rest_found = world.get<HairGuideRest>(job.entity);
  auto motion_found = world.get_mut<HairGuideMotion>(job.entity);
  if (rest_found == nullptr || !motion_found) return;
  const HairGuideRest rest = *rest_found;
  HairGuideMotion& motion = motion_found->write();
  const HairPhysicsSettings* own = world.get<HairPhysicsSettings>(job.entity);
  // A character without its own settings is compared by the fallback values, so adding different
  // settings while the job runs rejects its result.
  HairPhysicsSettings settings = own != nullptr ? *own : HairPhysicsSettings::fallback();

  const bool matches = rest.revision == motion.revision && rest.revision == job.revision &&
                       settings.same_as(job.settings) && same_guides(rest, job) &&
                       words.size() == output_word_count(job.guide_count) && head_close(motion.head_pose, job.head_pose);
  // A stale result is dropped without touching the motion or delaying the next job.
  if (!matches) return;
  if (!readback_is_finite(words, rest, 0, job.guide_count)) {
    // A result that is not finite is not copied at all; the motion keeps its last points and new
    // jobs wait for RETRY_PAUSE_S.
    motion.status = HairGuideStatus::InvalidSettings;
    world.resource_mut<GpuState>().write().retry_after = elapsed(world) + RETRY_PAUSE_S;
    return;
  }
  copy_output(motion, rest, words, job.guide_count);
  // A later CPU step seeds guides from this index on, so it must equal the number of guides just
  // written.
  motion.active_guides = job.guide_count;
  motion.gpu_results += 1;
  motion.gpu_latency_ms = static_cast<float>((elapsed(world) - job.started) * 1000.0);
  motion.status = HairGuideStatus::GpuApplied;
}

void receive_guide_readback(std::span<const std::byte> bytes, std::uint64_t generation, fw::Commands& commands) {
  // Copied because the command runs after this call, when the caller's bytes may be gone. Trailing
  // bytes short of a whole word are dropped.
  std::vector<std::uint32_t> words(bytes.size() / 4);
  if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
  if (words.empty() || words[0] != OUTPUT_TAG) return;
  commands.queue([words = std::move(words), generation](fw::World& world) {
    apply_gpu_results(world, words, generation);
  });
}

}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
