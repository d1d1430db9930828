/*
 * Decides how much of the mesh preprocessing the GPU can do, and handles the CPU side of the
 * buffers for indirect drawing. Support is graded 0, 1 or 2 from the device's limits and features
 * and from the adapter. For the buffers, the functions clear the per-phase contents, upload them
 * in parallel, and flatten the batch ranges of the views into one job array with dispatch lists
 * that point into it. The job array has to be prepared before it is written, as the write sends
 * whatever the array then holds.
 */
#include "kelvo/render/core/gpu_preprocessing.hpp"

#include <atomic>

#include "fw/core/log.hpp"
#include "fw/core/task_pool.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace {
constexpr const char* TARGET = "volmar_render::batching::gpu_preprocessing";

// Set until the message was written once in this process.
std::atomic<bool> none_unsaid{true};
std::atomic<bool> full_unsaid{true};
std::atomic<bool> limited_unsaid{true};

void say_once(std::atomic<bool>& unsaid, const char* message) {
  // The exchange reads and clears the flag in one step, so of several threads arriving together
  // just one logs the message.
  if (unsaid.exchange(false)) FW_INFO(TARGET, "{}", message);
}
}  // namespace

std::uint8_t gpu_preprocessing_mode(const gpu_core::Limits& limits, const gpu_core::Features& features,
                                    const gpu_core::DownlevelCapabilities& downlevel, gpu_core::BackendKind backend) {
  // The three limits must hold together. A device with 12 storage textures but only 8 storage
  // buffers per stage fails here and gets mode 1, even with the features below.
  const bool limit_support = limits.max_storage_textures_per_shader_stage >= 12 &&
                             limits.max_storage_buffers_per_shader_stage >= 10 &&
                             limits.max_compute_workgroup_storage_size != 0;
  const bool compute_support = (downlevel.flags & gpu_core::downlevel::COMPUTE_SHADERS) != 0;
  // Tested first because it overrides the rest: without compute workgroups, or on the GL back end,
  // the answer is 0 whatever the other limits say.
  if (limits.max_compute_workgroup_size_x == 0 || backend == gpu_core::BackendKind::Gl) {
    say_once(none_unsaid, GPU_PREPROCESSING_NONE);
    return 0;
  }
  // The two features live in separate bit sets, so each is masked against its own.
  const bool features_support = (features.webgpu & gpu_core::feature::INDIRECT_FIRST_INSTANCE) != 0 &&
                                (features.native & gpu_core::feature::IMMEDIATES) != 0;
  if (features_support && limit_support && compute_support) {
    say_once(full_unsaid, GPU_PREPROCESSING_FULL);
    return 2;
  }
  say_once(limited_unsaid, GPU_PREPROCESSING_LIMITED);
  return 1;
}

GpuPreprocessingSupport GpuPreprocessingSupport::from_world(fw::World& render) {
  // Limits and features come from the device, which may have been granted less than the adapter
  // offers. Downlevel flags and the back end are read from the adapter.
  const RenderDevice& device = render.resource<RenderDevice>();
  const RenderAdapter& adapter = render.resource<RenderAdapter>();
  return GpuPreprocessingSupport{gpu_preprocessing_mode(device.device.limits(), device.device.features(),
                                                        adapter.adapter.get_downlevel_capabilities(),
                                                        adapter.adapter.get_info().backend)};
}

std::size_t IndirectParametersBuildDispatches::dispatch_count() const {
  std::size_t n = 0;
  for (const ViewDispatches* map : {&views, &non_indexed_views})
    for (const auto& [view, phases] : *map)
      for (const auto& [phase, list] : phases) n += list.size();
  return n;
}

void empty_indirect_parameters_buffers(fw::World& render) {
  auto map = render.get_resource_mut<IndirectParametersBufferMap>();
  if (!map) return;
  // The phase entries stay in the map and their buffers are emptied in place.
  for (auto& [phase, buffers] : map->bypass_change_detection().phases) buffers.clear();
}

void upload_indirect_parameters_buffers(fw::World& render) {
  auto map = render.get_resource_mut<IndirectParametersBufferMap>();
  // With no phases there is nothing to upload, and the device and queue are not looked up.
  if (!map || (*map)->phases.empty()) return;
  const RenderDevice& device = render.resource<RenderDevice>();
  const RenderQueue& queue = render.resource<RenderQueue>();
  auto& phases = map->bypass_change_detection().phases;
  // Each task owns one vector; the device and queue are shared handles.
  fw::ComputeTaskPool::get().scope([&](fw::Scope<int>& scope) {
    for (auto& [phase, buffers] : phases) {
      // This array ends with its loop pass while the tasks may still be running. They therefore
      // capture the pointer by value, which points into the phase map and stays good until the
      // scope has joined them.
      MeshClassIndirectBuffers* classes[2] = {&buffers.indexed, &buffers.non_indexed};
      for (MeshClassIndirectBuffers* c : classes)
        scope.spawn([c, &device]() -> int {
          // The data buffer is only given room for its length; unlike the metadata and the batch
          // sets, no values are written to it here.
          c->data.reserve_for_len(device);
          return 0;
        });
      for (MeshClassIndirectBuffers* c : classes)
        scope.spawn([c, &device, &queue]() -> int {
          c->metadata.write_buffer(device, queue);
          return 0;
        });
      for (MeshClassIndirectBuffers* c : classes)
        scope.spawn([c, &device, &queue]() -> int {
          c->batch_sets.write_buffer(device, queue);
          return 0;
        });
    }
  });
}

void prepare_indirect_parameters_build_jobs(fw::World& render) {
  auto& jobs = render.resource_mut<IndirectParametersBuildJobs>().bypass_change_detection().jobs;
  auto& dispatches = render.resource_mut<IndirectParametersBuildDispatches>().bypass_change_detection();
  // Jobs and both dispatch maps are cleared together, because the dispatches hold positions in the
  // job array and would point at the wrong jobs if they outlived it. This happens even without a
  // buffer map, so no old jobs are left over.
  jobs.clear();
  dispatches.views.clear();
  dispatches.non_indexed_views.clear();
  const auto* map = render.get_resource<IndirectParametersBufferMap>();
  if (map) {
    // Indexed and non-indexed ranges share the one job array, so the job index runs on from the
    // first pass into the second; only the dispatch maps are separate.
    for (const bool indexed : {true, false}) {
      IndirectParametersBuildDispatches::ViewDispatches& target = indexed ? dispatches.views : dispatches.non_indexed_views;
      for (const auto& [phase, buffers] : map->phases) {
        for (const auto& [view, ranges] : buffers.of(indexed).ranges) {
          // A view without jobs this frame keeps an empty list (storage
          // reused); it gets no dispatch list.
          if (ranges.empty()) continue;
          // The view's dispatch list is found once per view and phase, not
          // once per range (two hash look-ups saved per range).
          std::vector<IndirectParametersBuildDispatch>& list = target[view][phase];
          list.reserve(list.size() + ranges.size());
          for (const IndirectBatchRange& range : ranges) {
            // Read before the new job is appended, so it is that job's own position. With two jobs
            // present, a range from 10 to 14 becomes job 2, and its dispatch holds 2 * 256 = 512
            // and a count of 4.
            const auto index = static_cast<std::uint32_t>(jobs.size());
            IndirectParametersBuildJob& job = jobs.values.emplace_back();
            job.first_batch_index = range.first;
            job.last_batch_index = range.last;
            list.push_back(IndirectParametersBuildDispatch{index * 256u, range.last - range.first});
          }
        }
      }
    }
  }
  // The summary is optional. Its counts are reached through a pointer, which is why a read-only
  // lookup is enough to update them.
  if (const auto* summary = render.get_resource<BatchingSummary>()) {
    summary->counts->phases = map ? map->phases.size() : 0;
    summary->counts->jobs = jobs.size();
    summary->counts->dispatches = dispatches.dispatch_count();
  }
}

void write_indirect_parameters_build_jobs(fw::World& render) {
  auto& jobs = render.resource_mut<IndirectParametersBuildJobs>().bypass_change_detection().jobs;
  jobs.write_buffer(render.resource<RenderDevice>(), render.resource<RenderQueue>());
}

void clear_gpu_preprocessing_metadata(fw::World& render) {
  auto buffers = render.get_resource_mut<GpuPreprocessingMetadataBuffers>();
  if (!buffers) return;
  buffers->bypass_change_detection().bin_unpacking_metadata.clear();
  buffers->bypass_change_detection().uniform_allocation_metadata.clear();
}

}  // namespace kelvo::render
