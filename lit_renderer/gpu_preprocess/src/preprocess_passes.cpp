/*
 * Records the compute passes that prepare GPU mesh drawing: uniform allocation, bin unpacking,
 * early and late mesh preprocessing, and the building of indirect parameters. Each record function
 * looks up jobs or bind groups by view and phase, then drives a PreprocessPassRecorder in the
 * order begin, pipeline and bind group, dispatch, end. Work whose pipeline is not compiled, or
 * whose lookup finds nothing, is left out of the recording. ComputePassRecorder, at the end, turns
 * those calls into commands on a real compute pass, which exists just between begin and end, so
 * the other recording calls must fall in that window.
 */
#include "kelvo/lit_renderer/gpu_preprocess/preprocess_passes.hpp"

#include <array>

#include "fw/core/log.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"

namespace kelvo::lit_renderer {

namespace {

constexpr std::uint32_t PREPROCESS_WORKGROUP = 64;

bool usable(const PreprocessPassView& v) { return v.extracted && !v.skip; }

// Returns null when the view has no entry in this phase. Otherwise the pointer refers into the map
// itself, so it must not outlive the entry.
const render::ViewWorkItemBuffers* work_items_of(const render::PhaseInstanceBuffers& phase,
                                                 const render::RetainedViewEntity& view) {
  const auto it = phase.work_item_buffers.find(view);
  return it == phase.work_item_buffers.end() ? nullptr : &it->second;
}

// Job appears in no parameter, so it cannot be deduced and callers must name it, as in
// jobs_of<BinUnpackingJob>(...). Null means there are no jobs for this view and phase pair.
template <class Job, class Map>
const PreprocessJobLists<Job>* jobs_of(const Map& map, const render::RetainedViewEntity& view, fw::TypeId phase) {
  const auto it = map.find(render::MultidrawJobKey{view, phase});
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// One flag for the whole process, created on first call. It starts true, meaning the warning is
// still owed; the late pass takes such a flag by reference and clears it when it warns.
std::atomic<bool>& late_preprocess_warning_flag() {
  static std::atomic<bool> flag{true};
  return flag;
}

// All three pipelines are checked before begin, so if one is missing no pass is opened at all. A
// partial run would leave jobs with two or more chunks without their later stages.
void record_uniform_allocation_pass(const MeshPreprocessPipelines& p, std::span<const PreprocessPassView> views,
                                    const render::MeshInstanceBuffers& buffers, const UniformAllocationBindGroups& jobs,
                                    PreprocessPassRecorder& out) {
  if (!out.compiled(p.allocate_local_scan) || !out.compiled(p.allocate_global_scan) || !out.compiled(p.allocate_fan))
    return;
  out.begin("uniform allocation", "uniform_allocation");
  for (const PreprocessPassView& view : views) {
    if (!usable(view)) continue;
    for (const auto& [phase, instances] : buffers.phases) {
      (void)instances;
      const auto* lists = jobs_of<UniformAllocationJob>(jobs.jobs, view.key, phase);
      if (!lists) continue;
      for (const auto* list : {&lists->indexed, &lists->non_indexed}) {
        for (const UniformAllocationJob& job : *list) {
          // Set again for each job, because the previous job may have left the fan pipeline bound.
          out.set_pipeline(p.allocate_local_scan);
          // Bound once per job: the global scan and fan stages below change the pipeline but go on
          // using this same group.
          out.set_bind_group(job.bind_group, {});
          if (job.bin_count == 0) continue;
          const std::uint32_t chunks = local_scan_workgroups(job.bin_count);
          out.dispatch(chunks);
          // A single chunk needs just the local scan. With 4 chunks, the local scan dispatches 4
          // workgroups, the global scan 1 and the fan 3. The guard also keeps chunks - 1 from ever
          // reaching zero here.
          if (chunks >= 2) {
            out.set_pipeline(p.allocate_global_scan);
            out.dispatch(1);
            out.set_pipeline(p.allocate_fan);
            out.dispatch(chunks - 1);
          }
        }
      }
    }
  }
  out.end();
}

void record_bin_unpacking_pass(const MeshPreprocessPipelines& p, std::span<const PreprocessPassView> views,
                               const render::MeshInstanceBuffers& buffers, const BinUnpackingBindGroups& jobs,
                               PreprocessPassRecorder& out) {
  out.begin("bin unpacking", "bin_unpacking");
  // The check sits inside the pass, so with the pipeline not compiled an empty pass is still
  // recorded. One pipeline serves all the jobs, so it is set once and only the bind group changes.
  if (out.compiled(p.bin_unpacking)) {
    out.set_pipeline(p.bin_unpacking);
    for (const PreprocessPassView& view : views) {
      if (!usable(view)) continue;
      for (const auto& [phase, instances] : buffers.phases) {
        (void)instances;
        const auto* lists = jobs_of<BinUnpackingJob>(jobs.jobs, view.key, phase);
        if (!lists) continue;
        for (const auto* list : {&lists->indexed, &lists->non_indexed}) {
          for (const BinUnpackingJob& job : *list) {
            out.set_bind_group(job.bind_group, {});
            if (job.binned_mesh_instance_count != 0)
              out.dispatch(workgroups_for(job.binned_mesh_instance_count, PREPROCESS_WORKGROUP));
          }
        }
      }
    }
  }
  out.end();
}

// Handles all usable views in one pass. A view must also have bind groups and a uniform offset,
// since that offset is dereferenced below and passed with each bind group.
void record_early_mesh_preprocessing_pass(const MeshPreprocessPipelines& p, std::span<const PreprocessPassView> views,
                                          const render::MeshInstanceBuffers& buffers, PreprocessPassRecorder& out) {
  out.begin("early_mesh_preprocessing", "early_mesh_preprocessing");
  for (const PreprocessPassView& view : views) {
    if (!usable(view) || !view.bind_groups || !view.view_uniform_offset) continue;
    // Order matters: no_indirect_drawing wins, so a view with both flags set takes the direct
    // pipeline. Occlusion culling is considered next, and frustum culling is the fallback.
    const PreprocessPipelineSlot& slot =
        view.no_indirect_drawing ? p.direct : view.occlusion_culling ? p.early_occlusion_culling : p.frustum_culling;
    // A slot without an id warns for each such view on each call, whereas one that has an id but
    // is not yet compiled is skipped without a message. Either way the remaining views still get
    // their turn.
    if (!slot.pipeline_id) {
      FW_WARN(GPU_PREPROCESS_LOG_TARGET, "{}", MESH_UNIFORMS_PIPELINE_NOT_READY);
      continue;
    }
    if (!out.compiled(slot)) continue;
    out.set_pipeline(slot);
    const std::array<std::uint32_t, 1> offsets{*view.view_uniform_offset};
    for (const auto& [phase, instances] : buffers.phases) {
      const render::ViewWorkItemBuffers* items = work_items_of(instances, view.key);
      const auto set_it = view.bind_groups->phases.find(phase);
      if (!items || set_it == view.bind_groups->phases.end()) continue;
      const PhasePreprocessBindGroupSet& set = set_it->second;
      // The kind of bind group set must agree with the kind of work item buffers. If the set is
      // direct but the items are not, or the reverse, the phase is skipped.
      if (set.kind == PhasePreprocessBindGroupSet::Kind::Direct) {
        const render::DirectWorkItemBuffers* direct = items->direct();
        if (!direct || !set.direct) continue;
        out.set_bind_group(*set.direct, offsets);
        const std::size_t n = direct->items.size();
        if (n > 0) out.dispatch(workgroups_for(n, PREPROCESS_WORKGROUP));
        continue;
      }
      const render::IndirectWorkItemBuffers* indirect = items->indirect();
      if (!indirect) continue;
      const bool occlusion = set.kind == PhasePreprocessBindGroupSet::Kind::IndirectOcclusionCulling;
      for (const bool indexed : {true, false}) {
        // Indirect work is split into indexed and non-indexed halves, each with its own group.
        // Occlusion culling sets use the early_ groups, other indirect sets the plain ones. A
        // missing group skips its half alone.
        const std::optional<render::BindGroup>& group =
            occlusion ? (indexed ? set.early_indexed : set.early_non_indexed) : (indexed ? set.indexed : set.non_indexed);
        if (!group) continue;
        // Passes the shader the same index that the late pass later uses to locate its indirect
        // dispatch record, so both passes must see the same value for this view and phase.
        if (indirect->occlusion) {
          out.set_immediate(indexed ? indirect->occlusion->late_indexed_dispatch_index
                                    : indirect->occlusion->late_non_indexed_dispatch_index);
        }
        out.set_bind_group(*group, offsets);
        const auto& list = indexed ? indirect->indexed : indirect->non_indexed;
        // The tail is counted on top of the list's size: size 100 with tail 28 gives 128 items to
        // dispatch for.
        const std::uint64_t n = list.size() + list.tail;
        if (n > 0) out.dispatch(workgroups_for(n, PREPROCESS_WORKGROUP));
      }
    }
  }
  out.end();
}

// Records a single view, unlike the early pass. Its workgroup counts come from GPU buffers through
// indirect dispatch, not from list sizes known on the CPU.
void record_late_mesh_preprocessing_pass(const MeshPreprocessPipelines& p, const PreprocessPassView& view,
                                         const render::MeshInstanceBuffers& buffers, std::atomic<bool>& warn_once,
                                         PreprocessPassRecorder& out) {
  const PreprocessPipelineSlot& slot = p.late_occlusion_culling;
  if (!slot.pipeline_id) {
    // exchange returns the old value, so the first caller gets true and warns while later ones get
    // false. Being atomic, it yields one warning even if several threads arrive together.
    if (warn_once.exchange(false)) FW_WARN(GPU_PREPROCESS_LOG_TARGET, "{}", MESH_UNIFORMS_PIPELINE_NOT_READY);
    return;
  }
  if (!out.compiled(slot)) return;
  out.begin("late_mesh_preprocessing", "late_mesh_preprocessing");
  out.set_pipeline(slot);
  for (const auto& [phase, instances] : buffers.phases) {
    const render::ViewWorkItemBuffers* items = work_items_of(instances, view.key);
    if (!items || !view.bind_groups || !view.view_uniform_offset) continue;
    const auto set_it = view.bind_groups->phases.find(phase);
    if (set_it == view.bind_groups->phases.end() ||
        set_it->second.kind != PhasePreprocessBindGroupSet::Kind::IndirectOcclusionCulling)
      continue;
    const auto& indexed_dispatch = instances.late_indexed_dispatch.buffer();
    const auto& non_indexed_dispatch = instances.late_non_indexed_dispatch.buffer();
    // Both buffers are required up front, so a phase lacking either one is skipped even if it has
    // work for the other.
    if (!indexed_dispatch || !non_indexed_dispatch) continue;
    const render::IndirectWorkItemBuffers* indirect = items->indirect();
    if (!indirect || !indirect->occlusion) continue;
    const std::array<std::uint32_t, 1> offsets{*view.view_uniform_offset};
    const PhasePreprocessBindGroupSet& set = set_it->second;
    if (set.late_indexed) {
      const std::uint32_t index = indirect->occlusion->late_indexed_dispatch_index;
      out.set_immediate(index);
      out.set_bind_group(*set.late_indexed, offsets);
      // The index selects a record and the API wants bytes: index 3 starts at 3 *
      // sizeof(LatePreprocessWorkItemIndirectParameters). The same index goes to the shader as the
      // immediate.
      out.dispatch_indirect(*indexed_dispatch, std::uint64_t{index} * sizeof(render::LatePreprocessWorkItemIndirectParameters));
    }
    if (set.late_non_indexed) {
      const std::uint32_t index = indirect->occlusion->late_non_indexed_dispatch_index;
      out.set_immediate(index);
      out.set_bind_group(*set.late_non_indexed, offsets);
      out.dispatch_indirect(*non_indexed_dispatch,
                            std::uint64_t{index} * sizeof(render::LatePreprocessWorkItemIndirectParameters));
    }
  }
  out.end();
}

// Runs for one view and returns before opening a pass when neither the indexed nor the non-indexed
// map has jobs for it. The pass is opened with a label but no diagnostic span.
void record_build_indirect_parameters_pass(std::string_view label, const PhaseBuildPipelines& phase,
                                           const render::RetainedViewEntity& view,
                                           const IndirectParametersBuildBindGroups* bind_groups,
                                           const render::IndirectParametersBufferMap* indirect,
                                           const render::IndirectParametersBuildDispatches& dispatches,
                                           PreprocessPassRecorder& out) {
  if (!bind_groups || !indirect) return;
  const auto indexed_jobs = dispatches.views.find(view);
  const auto non_indexed_jobs = dispatches.non_indexed_views.find(view);
  const bool has_indexed = indexed_jobs != dispatches.views.end();
  const bool has_non_indexed = non_indexed_jobs != dispatches.non_indexed_views.end();
  if (!has_indexed && !has_non_indexed) return;
  out.begin(label, std::nullopt);
  if (!phase.reset.pipeline_id || !phase.build_indexed.pipeline_id || !phase.build_non_indexed.pipeline_id) {
    FW_WARN(GPU_PREPROCESS_LOG_TARGET, "{}", INDIRECT_PARAMETERS_PIPELINES_NOT_READY);
    out.end();
    return;
  }
  // The pass is already open by now, so both early exits must end it, leaving an empty pass. All
  // three pipelines are required, even if the view has only indexed jobs.
  if (!out.compiled(phase.reset) || !out.compiled(phase.build_indexed) || !out.compiled(phase.build_non_indexed)) {
    out.end();
    return;
  }
  for (const auto& [type, groups] : bind_groups->phases) {
    const auto buffers = indirect->phases.find(type);
    if (buffers == indirect->phases.end()) continue;
    for (const bool indexed : {true, false}) {
      const auto& jobs_map = indexed ? indexed_jobs : non_indexed_jobs;
      // This test must come before jobs_map is dereferenced: for a class the view has no jobs in,
      // the iterator is the end iterator.
      if (!(indexed ? has_indexed : has_non_indexed)) continue;
      const auto jobs = jobs_map->second.find(type);
      if (jobs == jobs_map->second.end()) continue;
      const std::optional<render::BindGroup>& reset = indexed ? groups.reset_indexed : groups.reset_non_indexed;
      const std::optional<render::BindGroup>& build = indexed ? groups.build_indexed : groups.build_non_indexed;
      if (!reset || !build) continue;
      // The reset is recorded ahead of the builds for the same phase and class, and covers the
      // batch sets once, however many build jobs follow.
      out.set_pipeline(phase.reset);
      out.set_bind_group(*reset, {});
      const std::size_t batch_sets = buffers->second.of(indexed).batch_sets.size();
      if (batch_sets != 0) out.dispatch(workgroups_for(batch_sets, PREPROCESS_WORKGROUP));
      out.set_pipeline(indexed ? phase.build_indexed : phase.build_non_indexed);
      for (const render::IndirectParametersBuildDispatch& job : jobs->second) {
        // The jobs share one bind group and differ by dynamic offset, so the group is bound again
        // for each job to select its part.
        const std::array<std::uint32_t, 1> offsets{job.offset};
        out.set_bind_group(*build, offsets);
        if (job.batch_count > 0) out.dispatch(workgroups_for(job.batch_count, PREPROCESS_WORKGROUP));
      }
    }
  }
  out.end();
}

// Closes a pass that a caller left open. Destructors are noexcept by default, so noexcept(false)
// is needed for an exception from end() to leave this one.
ComputePassRecorder::~ComputePassRecorder() noexcept(false) {
  if (pass_) end();
}

bool ComputePassRecorder::compiled(const PreprocessPipelineSlot& slot) const {
  return preprocess_slot_compiled(slot, *cache_);
}

void ComputePassRecorder::begin(std::string_view label, std::optional<std::string_view> span) {
  // The pass must exist before the span, which is started on it.
  pass_.emplace(context_->command_encoder().begin_compute_pass(gpu_api::ComputePassDescriptor{std::string(label), std::nullopt}));
  if (span) span_.emplace(render::begin_pass_span(context_->diagnostic_recorder(), *pass_, std::string(*span)));
}

void ComputePassRecorder::end() {
  // The span is ended first because that call still needs the live pass. Clearing both optionals
  // lets begin start afresh and makes the destructor's check see nothing left to close.
  if (span_) {
    span_->end(*pass_);
    span_.reset();
  }
  pass_.reset();
}

void ComputePassRecorder::set_pipeline(const PreprocessPipelineSlot& slot) {
  // If the cache has no pipeline for the slot, nothing is set and whichever pipeline was bound
  // before stays in force. That is why the record functions check compiled() first.
  if (const render::ComputePipeline* pipeline = slot.pipeline_id ? cache_->get_compute_pipeline(*slot.pipeline_id) : nullptr)
    pass_->set_pipeline(pipeline->object);
}

void ComputePassRecorder::set_bind_group(const render::BindGroup& group, std::span<const std::uint32_t> offsets) {
  // The group always goes to index 0, so each call replaces the previous group. The offsets span
  // is empty for groups without dynamic offsets.
  pass_->set_bind_group(0, &group.object, offsets);
}

void ComputePassRecorder::set_immediate(std::uint32_t value) {
  // Writes the value's four bytes at offset 0, so each call overwrites the last. It has to precede
  // the dispatch that reads it.
  pass_->set_immediates(0, std::as_bytes(std::span(&value, 1)));
}

void ComputePassRecorder::dispatch(std::uint32_t x) { pass_->dispatch_workgroups(x, 1, 1); }

void ComputePassRecorder::dispatch_indirect(const render::Buffer& buffer, std::uint64_t offset) {
  pass_->dispatch_workgroups_indirect(buffer.object, offset);
}

}  // namespace kelvo::lit_renderer
