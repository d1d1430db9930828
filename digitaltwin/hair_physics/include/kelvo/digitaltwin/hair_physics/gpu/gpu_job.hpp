#pragma once
// The records of the one GPU guide job: GpuState (main world, only with a
// render sub-app) holds the job in flight and the retry clock; GpuDispatch
// mirrors it for the render world (copied by resource extraction whenever it
// changes): empty, or the two buffers, the generation and the guide count.
//
// A job's generation links a read-back to the job that produced it; results
// of an older generation are dropped by apply_gpu_results.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "fw/asset/handle.hpp"
#include "fw/ecs/commands.hpp"
#include "fw/ecs/entity.hpp"
#include "fw/ecs/world.hpp"
#include "fw/math/mat4.hpp"
#include "kelvo/digitaltwin/hair_physics/settings.hpp"
#include "kelvo/render/core/storage.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {

// Seconds after its upload when a job counts as lost, and seconds without
// a new job after a loss.
inline constexpr double JOB_TIMEOUT_S = 2.0;
inline constexpr double RETRY_PAUSE_S = 5.0;

struct GpuJob {
  fw::Mat4 head_pose = fw::Mat4::IDENTITY;  // head-bone world matrix at upload
  std::vector<std::uint64_t> guide_lengths;  // point count of every rest guide
  fw::Handle<render::ShaderBuffer> input;
  fw::Handle<render::ShaderBuffer> output;
  fw::Entity entity = fw::Entity::PLACEHOLDER;    // the character
  fw::Entity readback = fw::Entity::PLACEHOLDER;  // carries the read-back request of `output`
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  std::uint64_t guide_count = 0;
  double started = 0.0;  // elapsed seconds at upload
  HairPhysicsSettings settings;  // with `enabled` set
};

struct GpuState {
  std::optional<GpuJob> job;
  std::uint64_t next_generation = 0;  // also the number of jobs started
  double retry_after = 0.0;
  std::uint64_t timeouts = 0;  // jobs ended for running longer than JOB_TIMEOUT_S (a diagnostic count)
};

struct GpuDispatchJob {
  fw::Handle<render::ShaderBuffer> input;
  fw::Handle<render::ShaderBuffer> output;
  std::uint64_t generation = 0;
  std::uint64_t guide_count = 0;
  friend bool operator==(const GpuDispatchJob&, const GpuDispatchJob&) = default;
};

struct GpuDispatch {
  std::optional<GpuDispatchJob> job;
  friend bool operator==(const GpuDispatch&, const GpuDispatch&) = default;
};

// Cancels the job of `character`: nothing without GpuState, without a job or
// when the job is another character's. Otherwise the job goes, its
// read-back entity is despawned, both buffers are removed and GpuDispatch
// empties. `retry_after` is the caller's to set.
void release_gpu_job(fw::World& world, fw::Entity character);

// The deferred command of a read-back: applies `words` (output words) to the
// job's character when the generation is the job's and the character still
// matches the job (rest and motion revisions, settings, guide shapes, word
// count, head within 0.5 m and 1.2 rad). Non-finite output marks the motion
// InvalidSettings and pauses new jobs for 5 s. The job ends either way once
// the generation matched; a despawned character simply gets nothing.
void apply_gpu_results(fw::World& world, std::span<const std::uint32_t> words, std::uint64_t generation);

// The read-back observer's body: words with the tag queue apply_gpu_results
// with the generation captured for the request; others are dropped.
void receive_guide_readback(std::span<const std::byte> bytes, std::uint64_t generation, fw::Commands& commands);

}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
