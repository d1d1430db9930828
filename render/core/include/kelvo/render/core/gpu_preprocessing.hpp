#pragma once
// Which mesh preprocessing the device can run on the GPU, decided once at
// render start-up, and the empty metadata buffers the GPU batching fills.
//
// Modes: 0 none (the CPU prepares meshes), 1 preprocessing only, 2 with GPU
// culling. No compute workgroups, or the GL back end: none. The first-instance
// indirect and immediate-data features, 12 storage textures and 10 storage
// buffers per stage, workgroup storage and compute shaders: culling. Anything
// less: preprocessing only. Each of the three outcomes is logged at info
// level once per process.

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fw/core/type_path.hpp"
#include "fw/ecs/world.hpp"

#include "kelvo/gpu_core/types.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/render_resource/buffer_vec.hpp"
#include "kelvo/render/render_resource/indirect_parameters.hpp"

namespace kelvo::render {

inline constexpr const char* GPU_PREPROCESSING_NONE = "GPU preprocessing is not supported on this device. Falling back to CPU preprocessing.";
inline constexpr const char* GPU_PREPROCESSING_FULL = "GPU preprocessing is fully supported on this device.";
inline constexpr const char* GPU_PREPROCESSING_LIMITED = "Some GPU preprocessing are limited on this device.";

// The decision, logging its outcome the first time it is reached.
std::uint8_t gpu_preprocessing_mode(const gpu_core::Limits& limits, const gpu_core::Features& features,
                                    const gpu_core::DownlevelCapabilities& downlevel, gpu_core::BackendKind backend);

// One 256-byte record of the two metadata lists.
struct alignas(16) PreprocessingMetadataRecord {
  std::uint32_t words[64] = {};
};
static_assert(sizeof(PreprocessingMetadataRecord) == 256);

// One cached multi-draw batch set's GPU jobs in one view: its four bin
// buffers, the positions of its bin-unpacking and uniform-allocation
// records (each bound at index x 256) and the two dispatch sizes.
struct MultidrawComputeJob {
  Buffer render_bin_entries;
  Buffer bin_metadata;
  Buffer bin_index_to_bin_metadata_index;
  Buffer fan_buffer;
  std::uint32_t bin_unpacking_metadata_index = 0;
  std::uint32_t uniform_allocation_metadata_index = 0;
  std::uint32_t binned_instance_count = 0;
  std::uint32_t bin_count = 0;
};
struct MultidrawJobLists {
  std::vector<MultidrawComputeJob> indexed;
  std::vector<MultidrawComputeJob> non_indexed;
};
struct MultidrawJobKey {
  RetainedViewEntity view;
  fw::TypeId phase;
  friend bool operator==(const MultidrawJobKey&, const MultidrawJobKey&) = default;
};
struct MultidrawJobKeyHash {
  std::size_t operator()(const MultidrawJobKey& k) const noexcept {
    return RetainedViewEntityHash{}(k.view) ^ (std::hash<fw::TypeId>{}(k.phase) * 0x9E3779B97F4A7C15ull);
  }
};

// Render-world resource: the uniform allocation and bin unpacking metadata
// (no values, no GPU buffer yet) and the multi-draw jobs per (view, phase
// type), empty. Each job entry lives while its view does.
struct PreprocessingMetadataBuffers {
  RawBufferVec<PreprocessingMetadataRecord> uniform_allocation_metadata{gpu_core::buffer_usage::UNIFORM,
                                                                         "uniform allocation metadata buffer"};
  RawBufferVec<PreprocessingMetadataRecord> bin_unpacking_metadata{gpu_core::buffer_usage::UNIFORM,
                                                                    "bin unpacking metadata buffer"};
  std::unordered_map<MultidrawJobKey, MultidrawJobLists, MultidrawJobKeyHash> jobs;
};

using GpuPreprocessingMetadataBuffers = PreprocessingMetadataBuffers;

// One 256-byte uniform record telling one build dispatch which batches it
// covers (first inclusive, last exclusive); the rest is zero, so every record
// can be bound at its own dynamic offset.
struct alignas(16) IndirectParametersBuildJob {
  std::uint32_t first_batch_index = 0;
  std::uint32_t last_batch_index = 0;
  std::uint32_t rest[62] = {};
};
static_assert(sizeof(IndirectParametersBuildJob) == 256);

inline constexpr std::uint32_t INDIRECT_PARAMETERS_BUILD_JOB_USAGE =
    gpu_core::buffer_usage::UNIFORM | gpu_core::buffer_usage::COPY_DST | gpu_core::buffer_usage::COPY_SRC;  // 76

// Render-world resource: this frame's build jobs, numbered in the order of
// phases, views and ranges.
struct IndirectParametersBuildJobs {
  RawBufferVec<IndirectParametersBuildJob> jobs{INDIRECT_PARAMETERS_BUILD_JOB_USAGE};
};

struct IndirectParametersBuildDispatch {
  std::uint32_t offset = 0;       // byte offset of the job record (index × 256)
  std::uint32_t batch_count = 0;  // last − first of its range
  friend bool operator==(const IndirectParametersBuildDispatch&, const IndirectParametersBuildDispatch&) = default;
};

// Render-world resource: per view, per phase item type, the dispatches in
// the order of their ranges, of the indexed classes (`views`) and of the
// non-indexed ones.
struct IndirectParametersBuildDispatches {
  using ViewDispatches =
      std::unordered_map<RetainedViewEntity, std::unordered_map<fw::TypeId, std::vector<IndirectParametersBuildDispatch>>,
                         RetainedViewEntityHash>;
  ViewDispatches views;
  ViewDispatches non_indexed_views;
  std::size_t dispatch_count() const;
};

// PrepareViews: every phase's counts, metadata, batch sets and ranges empty;
// GPU buffers and capacities stay.
void empty_indirect_parameters_buffers(fw::World& render);
// PrepareResourcesFlush: per phase six tasks on the compute pool (data of
// both classes reserved, metadata and batch sets of both written), all
// finished before it returns. Nothing is spawned without phases.
void upload_indirect_parameters_buffers(fw::World& render);
// One job and one dispatch per range of the classes' per-view maps, the
// indexed classes' first.
void prepare_indirect_parameters_build_jobs(fw::World& render);
// The jobs to the GPU (nothing without jobs; the buffer grows to exactly the
// job count × 256 bytes).
void write_indirect_parameters_build_jobs(fw::World& render);
// Empties both metadata lists (buffers and capacities stay).
void clear_gpu_preprocessing_metadata(fw::World& render);

// Shared between both worlds: what the batching plugin set up and the last
// frame's build jobs, for the game's exit summary.
struct BatchingSummary {
  struct Counts {
    std::atomic<bool> copyable{false};
    std::atomic<std::size_t> phases{0}, jobs{0}, dispatches{0};
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

}  // namespace kelvo::render
