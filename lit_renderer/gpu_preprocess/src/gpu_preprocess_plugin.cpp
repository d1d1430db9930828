/*
 * Builds the bind groups and job lists for GPU mesh preprocessing each frame, runs the recorded
 * passes for a view, and registers all of it with the render app. Preparation turns the frame's
 * buffers into per-view groups, per-phase reset and build groups, and per-(view, phase) unpacking
 * and allocation jobs. The pass systems later look these up in the world, gather the camera and
 * its shadow views, and record through a recorder that also counts dispatches. The passes run as
 * ordered chains around the prepasses, and the builds are gated by three conditions over the
 * prepared views. A shared summary carries the support level, the dispatch counts and the first
 * ready frame to the status line.
 */
#include "kelvo/lit_renderer/gpu_preprocess/gpu_preprocess_plugin.hpp"

#include <array>
#include <vector>

#include "fw/asset/asset_server.hpp"
#include "fw/core/log.hpp"
#include "fw/ecs/schedule.hpp"
#include "kelvo/lit_renderer/mesh/mesh_input_collection.hpp"
#include "kelvo/lit_renderer/shadow/shadow_pass.hpp"
#include "kelvo/lit_renderer/shadows/per_view_shadow_passes.hpp"
#include "kelvo/lit_renderer/shadows/shadow_views.hpp"
#include "kelvo/render/core/camera.hpp"
#include "kelvo/render/core/occlusion_culling.hpp"
#include "kelvo/render/core/render_plugin.hpp"
#include "kelvo/render/core/render_systems.hpp"
#include "kelvo/render/core/visibility_range.hpp"
#include "kelvo/render/render_resource/bind_group_reuse.hpp"
#include "kelvo/render/render_resource/sparse_buffer_vec.hpp"
#include "kelvo/render/shader/embedded_store.hpp"
#include "kelvo/render/view/extracted_view.hpp"
#include "kelvo/render/view/view_components.hpp"
#include "kelvo/render/view/view_uniforms.hpp"
#include "kelvo/render_passes/core_3d/prepass.hpp"
#include "kelvo/render_passes/deferred/deferred_prepass.hpp"
#include "kelvo/render_passes/mip_generation/experimental/depth.hpp"
#include "kelvo/render_passes/prepass/prepass.hpp"
#include "kelvo/render_passes/prepass/prepass_passes.hpp"
#include "kelvo/render_passes/prepass/previous_view.hpp"
#include "kelvo/render_passes/schedule/camera_driver.hpp"

namespace kelvo::lit_renderer {

namespace {

// The scheduling code names a system by this prefix plus its function name together with the
// function pointer. The ordering constraints further down repeat the same pair to refer to a
// system, so a rename has to be made in both places.
const std::string PREFIX = "volmar_pbr::render::gpu_preprocess::";

using Entry = gpu_api::BindGroupEntry;

// Binds from offset 0 with no explicit size, so the range runs to the end of the buffer. The entry
// keeps a pointer to the buffer's object, so the buffer must stay in place until the group has
// been made.
Entry whole(std::uint32_t binding, const render::Buffer& b) {
  return {binding, {gpu_api::BufferBinding{&b.object, 0, std::nullopt}}};
}
// Binds a window of the buffer. Offset and size are part of the entry, so a changed list length or
// offset makes a different binding even when the buffer is the same one.
Entry part(std::uint32_t binding, const render::Buffer& b, std::uint64_t offset, std::uint64_t size) {
  return {binding, {gpu_api::BufferBinding{&b.object, offset, size}}};
}

// Resolves the slot's layout through the pipeline cache and asks the reuse store for a matching
// group. Just the slot's layout is read, not its pipeline id, so groups can be made before the
// pipeline has compiled. The descriptor points at the local layout object and is valid for the
// length of this call.
render::BindGroup make(render::BindGroupReuse& reuse, const render::RenderDevice& device,
                       const render::PipelineCache& cache, const PreprocessPipelineSlot& slot, std::string label,
                       std::vector<Entry> entries) {
  const render::BindGroupLayout layout = cache.get_bind_group_layout(slot.layout);
  gpu_api::BindGroupDescriptor d;
  d.label = std::move(label);
  d.layout = &layout.object;
  d.entries = std::move(entries);
  return reuse.get(device, d);
}

// Mutable access that does not mark the resource as changed, so per-frame refills do not look like
// changes to systems that watch for them. Gives null when the resource is absent, which callers
// must check.
template <class T>
T* writable(fw::World& w) {
  auto m = w.get_resource_mut<T>();
  return m ? &m->bypass_change_detection() : nullptr;
}

// The groups of the previous frames, answered again while every buffer
// they bind, and its window, stays the same: the buffers grow rarely, and
// the phases' two swapped buffer sets each find their own groups. Each run
// ends a frame of it.
struct PreprocessBindGroupReuse {
  render::BindGroupReuse groups;
};

// Ends the reuse frame when the scope is left, by whichever return. Copying is deleted because a
// second guard would end the same frame twice.
struct EndReuseFrame {
  render::BindGroupReuse& groups;
  explicit EndReuseFrame(render::BindGroupReuse& g) : groups(g) {}
  EndReuseFrame(const EndReuseFrame&) = delete;
  EndReuseFrame& operator=(const EndReuseFrame&) = delete;
  ~EndReuseFrame() { groups.end_frame(); }
};

// Creates the store on first use. The second lookup is needed because the inserted value lives in
// the world, not in the temporary passed to it.
render::BindGroupReuse& reuse_of(fw::World& w) {
  if (auto* r = writable<PreprocessBindGroupReuse>(w)) return r->groups;
  w.insert_resource(PreprocessBindGroupReuse{});
  return writable<PreprocessBindGroupReuse>(w)->groups;
}

// What every mesh-preprocessing group of the frame shares.
struct SharedBuffers {
  // The view, culling, visibility and previous-view pointers stay null while their buffer does not
  // exist yet. Each group checks the ones it binds, so a missing buffer costs just the groups that
  // need it.
  const render::Buffer* view = nullptr;
  const render::Buffer* current = nullptr;
  const render::Buffer* previous = nullptr;
  const render::Buffer* culling = nullptr;
  const render::Buffer* visibility = nullptr;
  const render::Buffer* previous_view = nullptr;
};

// The five entries that start each preprocessing group, in the order 0, 3, 4, 5, 6. Binding 5, the
// work items, therefore sits at index 3, and the late occlusion group overwrites it by that index.
// View, current and previous are dereferenced unchecked, so the caller tests the view pointer
// first.
std::vector<Entry> base_entries(const SharedBuffers& s, const render::Buffer& items, std::uint64_t items_size,
                                const render::Buffer& output) {
  return {part(0, *s.view, 0, 784), whole(3, *s.current), whole(4, *s.previous), part(5, items, 0, items_size),
          whole(6, output)};
}

}  // namespace

// Works in three stages: the per-view groups, which are attached to the view entities; the reset
// and build groups per phase; and the unpacking and allocation jobs per view and phase. The first
// stage also yields the list of views and the indirect flag that the later two depend on.
void prepare_preprocess_bind_groups(fw::World& w) {
  const auto* inputs = w.get_resource<MeshInputBuffers>();
  const auto* buffers = w.get_resource<render::MeshInstanceBuffers>();
  const auto* pipelines = w.get_resource<MeshPreprocessPipelines>();
  const auto* cache = w.get_resource<render::PipelineCache>();
  const auto* device = w.get_resource<render::RenderDevice>();
  if (!inputs || !buffers || !pipelines || !cache || !device) return;
  // Both the current and the previous input buffer are bound in each preprocessing group, so
  // without either there is nothing to make. This return comes before the reuse guard exists, so
  // such a run does not end a reuse frame.
  if (!inputs->current.buffer() || !inputs->previous_buffer) return;
  const auto* indirect = w.get_resource<render::IndirectParametersBufferMap>();
  render::BindGroupReuse& reuse = reuse_of(w);
  // Declared ahead of the remaining early returns, so that a run which stops before the job stage
  // still ends its reuse frame.
  const EndReuseFrame end_frame{reuse};
  SharedBuffers s;
  s.current = &*inputs->current.buffer();
  s.previous = &*inputs->previous_buffer;
  if (const auto* v = w.get_resource<render::ViewUniforms>()) s.view = v->buffer();
  if (inputs->culling.buffer()) s.culling = &*inputs->culling.buffer();
  if (const auto* r = w.get_resource<render::RenderVisibilityRanges>(); r && r->ranges.buffer()) s.visibility = &*r->ranges.buffer();
  if (const auto* p = w.get_resource<render_passes::PreviousViewUniforms>(); p && p->uniforms.buffer())
    s.previous_view = &*p->uniforms.buffer();

  // Set once some view and phase pair is found to draw indirectly and, with occlusion culling, has
  // its pyramid and previous-view offset. It decides whether the reset and build groups are made
  // at all.
  bool any_indirect = false;
  // Results are collected here and inserted after the query's scope has closed, because adding a
  // component to an entity can move it in storage while the query is still walking it.
  std::vector<std::pair<fw::Entity, PreprocessBindGroups>> made;
  std::vector<render::RetainedViewEntity> views;
  {
    using Views = std::tuple<fw::Entity, const render::ExtractedView&>;
    auto state = w.query<Views>();
    fw::Query<Views> query(w, state, {}, w.change_tick());
    for (auto [entity, extracted] : query) {
      // Recorded before any phase is skipped, so the list holds each extracted view, including
      // those that end up without a single group. The job stage uses it to tell living views from
      // vanished ones.
      views.push_back(extracted.retained_view_entity);
      PreprocessBindGroups groups;
      const auto* pyramid = w.get<render_passes::ViewDepthPyramid>(entity);
      const auto* previous_offset = w.get<render_passes::PreviousViewUniformOffset>(entity);
      for (const auto& [phase, instances] : buffers->phases) {
        const auto& output = instances.output_slots.buffer();
        const auto item_it = instances.work_item_buffers.find(extracted.retained_view_entity);
        // Without the indirect map this is a default-constructed iterator, which must not be
        // compared with a real one. The condition below tests `!indirect` first and
        // short-circuits, so that order has to stay. Direct views pass through the same test and
        // also need an entry for the phase in the indirect map.
        const auto phase_indirect = indirect ? indirect->phases.find(phase) : decltype(indirect->phases.end()){};
        if (!output || !indirect || phase_indirect == indirect->phases.end() || item_it == instances.work_item_buffers.end())
          continue;
        const render::ViewWorkItemBuffers& items = item_it->second;
        PhasePreprocessBindGroupSet set;
        if (const render::DirectWorkItemBuffers* direct = items.direct()) {
          // An empty list would be a zero-sized binding: no group, and
          // nothing to dispatch either.
          if (!s.view || !direct->items.buffer() || direct->items.size() == 0) continue;
          // A direct set needs just the five base entries and a single group, as its work items
          // are not split into indexed and non-indexed lists.
          set.kind = PhasePreprocessBindGroupSet::Kind::Direct;
          set.direct = make(reuse, *device, *cache, pipelines->direct, "preprocess_direct_bind_group",
                            base_entries(s, *direct->items.buffer(), work_item_binding_size(direct->items.size(), 0), *output));
          groups.phases[phase] = std::move(set);
          continue;
        }
        // A work-item buffer that is not direct is taken to be indirect, so the pointer is
        // dereferenced without a check.
        const render::IndirectWorkItemBuffers& ind = *items.indirect();
        const bool occlusion = ind.occlusion.has_value();
        // The occlusion groups bind the depth pyramid and a window at the previous view's offset.
        // A view lacking either gets no entry for this phase, and the pointers can be used freely
        // further down when occlusion is on.
        if (occlusion && (!pyramid || !previous_offset)) continue;
        any_indirect = true;
        // The kind is set before the groups are attempted, and the set is stored even if both mesh
        // classes are skipped. A set can therefore name its kind while its groups are empty.
        set.kind = occlusion ? PhasePreprocessBindGroupSet::Kind::IndirectOcclusionCulling
                             : PhasePreprocessBindGroupSet::Kind::IndirectFrustumCulling;
        if (s.culling && s.visibility && s.view) {
          for (const bool indexed : {true, false}) {
            const auto& list = indexed ? ind.indexed : ind.non_indexed;
            const auto& metadata = phase_indirect->second.of(indexed).metadata.buffer;
            const std::uint64_t size = work_item_binding_size(list.size(), list.tail);
            // Skips just this mesh class. A phase with indexed meshes and no non-indexed ones
            // still gets its indexed group.
            if (!metadata || !list.buffer || size == 0) continue;
            // Bindings 7, 9 and 10 follow the base entries, which completes the frustum-culling
            // group. Occlusion culling adds 2 and 11, giving the shared order 0, 3, 4, 5, 6, 7, 9,
            // 10, 2, 11.
            std::vector<Entry> e = base_entries(s, *list.buffer, size, *output);
            e.push_back(whole(7, *metadata));
            e.push_back(whole(9, *s.culling));
            e.push_back(whole(10, *s.visibility));
            if (!occlusion) {
              (indexed ? set.indexed : set.non_indexed) =
                  make(reuse, *device, *cache, pipelines->frustum_culling,
                       indexed ? "preprocess_gpu_indexed_frustum_culling_bind_group"
                               : "preprocess_gpu_non_indexed_frustum_culling_bind_group",
                       std::move(e));
              continue;
            }
            // The late work items are bound twice: at binding 12 of the early group, next to the
            // early items, and at binding 5 of the late group, in place of them. That is how the
            // late pass comes to work on the list belonging to the early one.
            const auto& late_items = indexed ? ind.occlusion->late_indexed : ind.occlusion->late_non_indexed;
            const auto& dispatch = (indexed ? instances.late_indexed_dispatch : instances.late_non_indexed_dispatch).buffer();
            const std::uint32_t record = indexed ? ind.occlusion->late_indexed_dispatch_index
                                                 : ind.occlusion->late_non_indexed_dispatch_index;
            // Early and late groups are made together or not at all for a mesh class, as both bind
            // the late items and the late dispatch buffer.
            if (!s.previous_view || !late_items.buffer() || late_items.len == 0 || !dispatch) continue;
            // The previous view's offset is fixed in the group through the window instead of being
            // left to the pass. If the offset moves, a different group is needed.
            e.push_back(part(2, *s.previous_view, previous_offset->offset, render_passes::PREVIOUS_VIEW_DATA_SIZE));
            e.push_back({11, {&pyramid->all_mips_view.object}});
            // The copy is taken here because the two groups part ways at this point: the early one
            // gains bindings 12 and 13, the late one gains just 13. Copying after the next push
            // would carry binding 12 into the late group.
            std::vector<Entry> late = e;
            e.push_back(part(12, *late_items.buffer(), 0, work_item_binding_size(late_items.len, 0)));
            e.push_back(part(13, *dispatch, 0, late_dispatch_binding_size(record)));
            (indexed ? set.early_indexed : set.early_non_indexed) =
                make(reuse, *device, *cache, pipelines->early_occlusion_culling,
                     indexed ? "preprocess_early_indexed_gpu_occlusion_culling_bind_group"
                             : "preprocess_early_non_indexed_gpu_occlusion_culling_bind_group",
                     std::move(e));
            // Index 3 is binding 5: the base order is 0, 3, 4, 5, 6, so counting from zero the
            // fourth entry holds the work items. Reordering the base entries would make this
            // replace some other binding.
            late[3] = part(5, *late_items.buffer(), 0, work_item_binding_size(late_items.len, 0));
            late.push_back(part(13, *dispatch, 0, late_dispatch_binding_size(record)));
            (indexed ? set.late_indexed : set.late_non_indexed) =
                make(reuse, *device, *cache, pipelines->late_occlusion_culling,
                     indexed ? "preprocess_late_indexed_gpu_occlusion_culling_bind_group"
                             : "preprocess_late_non_indexed_gpu_occlusion_culling_bind_group",
                     std::move(late));
          }
        }
        groups.phases[phase] = std::move(set);
      }
      made.emplace_back(entity, std::move(groups));
    }
  }
  for (auto& [entity, groups] : made) w.insert(entity, std::move(groups));

  // The reset and build groups, when some view draws indirectly.
  const auto* jobs = w.get_resource<render::IndirectParametersBuildJobs>();
  // One reset and build group set per phase serves the early, late and main builds alike, since
  // each build reads this same resource. The groups are therefore made from one slot's layout, and
  // the layouts of the other build phases have to match it.
  if (any_indirect && indirect) {
    IndirectParametersBuildBindGroups build;
    for (const auto& [phase, classes] : indirect->phases) {
      // Creates the entry even when no group can be made, so a phase is present with empty
      // optionals. Reset needs just the batch sets, while a build group also needs the jobs,
      // metadata and data buffers.
      PhaseBuildBindGroups& g = build.phases[phase];
      for (const bool indexed : {true, false}) {
        const render::MeshClassIndirectBuffers& c = classes.of(indexed);
        if (c.batch_sets.buffer()) {
          (indexed ? g.reset_indexed : g.reset_non_indexed) =
              make(reuse, *device, *cache, pipelines->early_phase.reset,
                   indexed ? "reset_indexed_indirect_batch_sets_bind_group" : "reset_non_indexed_indirect_batch_sets_bind_group",
                   {whole(0, *c.batch_sets.buffer())});
        }
        if (jobs && jobs->jobs.buffer() && c.metadata.buffer && c.data.buffer() && c.batch_sets.buffer()) {
          (indexed ? g.build_indexed : g.build_non_indexed) =
              make(reuse, *device, *cache, indexed ? pipelines->frustum_culling_build_indexed : pipelines->frustum_culling_build_non_indexed,
                   indexed ? "build_indexed_indirect_parameters_bind_group" : "build_non_indexed_indirect_parameters_bind_group",
                   {whole(0, *s.current), whole(1, *c.metadata.buffer), whole(3, *c.batch_sets.buffer()),
                    part(4, *jobs->jobs.buffer(), 0, 256), whole(5, *c.data.buffer())});
        }
      }
    }
    // Inserting replaces the whole resource, so phases that have left the indirect map do not
    // linger in it.
    w.insert_resource(std::move(build));
  }

  // The bin-unpacking and uniform-allocation jobs.
  const auto* metadata = w.get_resource<render::PreprocessingMetadataBuffers>();
  auto* unpacking = writable<BinUnpackingBindGroups>(w);
  auto* allocation = writable<UniformAllocationBindGroups>(w);
  // Both job maps must exist already; they are created at render startup and not here.
  if (!metadata || !unpacking || !allocation || !indirect || indirect->phases.empty()) return;
  const auto& unpack_meta = metadata->bin_unpacking_metadata.buffer();
  const auto& alloc_meta = metadata->uniform_allocation_metadata.buffer();
  if (!unpack_meta || !alloc_meta) return;
  for (const render::RetainedViewEntity& view : views) {
    for (const auto& [phase, classes] : indirect->phases) {
      const auto instances = buffers->phases.find(phase);
      if (instances == buffers->phases.end()) continue;
      const auto items = instances->second.work_item_buffers.find(view);
      const auto sets = metadata->jobs.find(render::MultidrawJobKey{view, phase});
      if (items == instances->second.work_item_buffers.end() || sets == metadata->jobs.end()) continue;
      PreprocessJobLists<BinUnpackingJob> unpack_lists;
      PreprocessJobLists<UniformAllocationJob> alloc_lists;
      for (const bool indexed : {true, false}) {
        // A pointer to an optional buffer, so there are two ways to have no target: no list for
        // this class, or a list without a GPU buffer. A direct view has one list, which is paired
        // with the indexed jobs; for the non-indexed class the pointer stays null.
        const std::optional<render::Buffer>* target = nullptr;
        if (const auto* direct = items->second.direct()) {
          if (indexed) target = &direct->items.buffer();
        } else {
          target = indexed ? &items->second.indirect()->indexed.buffer : &items->second.indirect()->non_indexed.buffer;
        }
        const auto& list = indexed ? sets->second.indexed : sets->second.non_indexed;
        // Each batching job can give one unpacking and one allocation job, decided independently.
        // Unpacking needs a work-item target and allocation needs the class's metadata buffer, so
        // one can be made without the other. Both keep the full metadata index beside the group,
        // because the group binds just a 256-byte window starting at the offset derived from that
        // index.
        for (const render::MultidrawComputeJob& job : list) {
          if (target && *target) {
            (indexed ? unpack_lists.indexed : unpack_lists.non_indexed)
                .push_back(BinUnpackingJob{
                    make(reuse, *device, *cache, pipelines->bin_unpacking,
                         indexed ? "bin unpacking indexed bind group" : "bin unpacking non-indexed bind group",
                         {part(0, *unpack_meta, metadata_binding_offset(job.bin_unpacking_metadata_index), 256),
                          whole(1, job.render_bin_entries), whole(2, **target), whole(3, job.bin_metadata),
                          whole(4, job.bin_index_to_bin_metadata_index)}),
                    job.bin_unpacking_metadata_index, job.binned_instance_count});
          }
          // The group is made with the local-scan slot's layout. A job carries this single group
          // for the whole allocation, so the global-scan and fan steps must be able to use the
          // same layout.
          if (const auto& m = classes.of(indexed).metadata.buffer) {
            (indexed ? alloc_lists.indexed : alloc_lists.non_indexed)
                .push_back(UniformAllocationJob{
                    make(reuse, *device, *cache, pipelines->allocate_local_scan,
                         indexed ? "uniform allocation indexed bind group" : "uniform allocation non-indexed bind group",
                         {part(0, *alloc_meta, metadata_binding_offset(job.uniform_allocation_metadata_index), 256),
                          whole(1, job.bin_metadata), whole(2, *m), whole(3, job.fan_buffer)}),
                    job.uniform_allocation_metadata_index, job.bin_count});
          }
        }
      }
      // Assigned even when the lists are empty, which overwrites the jobs this pair had in an
      // earlier frame.
      unpacking->jobs[render::MultidrawJobKey{view, phase}] = std::move(unpack_lists);
      allocation->jobs[render::MultidrawJobKey{view, phase}] = std::move(alloc_lists);
    }
  }
  // Pairs of vanished views go, so no pass dispatches a stale job.
  auto live = [&](const render::MultidrawJobKey& k) {
    // Compares just the view half of the key. A linear search is made for each stored pair, so the
    // cost is stored pairs times views.
    for (const auto& v : views)
      if (v == k.view) return true;
    return false;
  };
  std::erase_if(unpacking->jobs, [&](const auto& e) { return !live(e.first); });
  std::erase_if(allocation->jobs, [&](const auto& e) { return !live(e.first); });
}

// Gives the render library's clearing a system of its own in this module, scheduled in
// PrepareResources.
void clear_gpu_unpacking_metadata(fw::World& w) { render::clear_gpu_preprocessing_metadata(w); }

void flush_mesh_culling_data_buffer(fw::World& w) {
  auto* inputs = writable<MeshInputBuffers>(w);
  const auto* device = w.get_resource<render::RenderDevice>();
  const auto* queue = w.get_resource<render::RenderQueue>();
  const auto* cache = w.get_resource<render::PipelineCache>();
  if (!inputs || !device || !queue || !cache) return;
  // The buffer first (made or grown, then the whole list or the changed
  // records staged), then the scatter of what was staged: without the
  // first step the culling bounds never reach the GPU and no view gets
  // its culling bind groups.
  inputs->culling.write_buffer(*device, *queue);
  auto* jobs = writable<render::SparseBufferUpdateJobs>(w);
  auto* groups = writable<render::SparseBufferUpdateBindGroups>(w);
  const auto* pipeline = w.get_resource<render::SparseBufferUpdatePipeline>();
  // When one of the scatter resources is missing, the same call is made with empty local objects.
  // They are gone at the return, so whatever is put into them reaches no later system.
  if (!jobs || !groups || !pipeline) {
    render::SparseBufferUpdateJobs no_jobs;
    render::SparseBufferUpdateBindGroups no_groups;
    const render::SparseBufferUpdatePipeline none;
    (void)inputs->culling.dispatch_sparse_updates(*device, *cache, no_jobs, no_groups, none);
    return;
  }
  (void)inputs->culling.dispatch_sparse_updates(*device, *cache, *jobs, *groups, *pipeline);
}

namespace {

// The views a pass walks: the current one, then its shadow views.
std::vector<PreprocessPassView> collect_views(fw::World& w, fw::Entity current, bool with_lights) {
  // The entries hold pointers to components inside the world, so the list is meant for one pass
  // and must not outlive a structural change such as inserting or removing components.
  std::vector<PreprocessPassView> out;
  out.reserve(8);
  auto add = [&](fw::Entity e) {
    const auto* extracted = w.get<render::ExtractedView>(e);
    PreprocessPassView v;
    // An entity without an extracted view still gets an entry, with a default key and the flag
    // off. The pass has to test the flag before using the key.
    v.extracted = extracted != nullptr;
    if (extracted) v.key = extracted->retained_view_entity;
    v.skip = w.get<SkipGpuPreprocess>(e) != nullptr;
    v.no_indirect_drawing = w.get<render::NoIndirectDrawing>(e) != nullptr;
    v.occlusion_culling = w.get<render::OcclusionCulling>(e) != nullptr;
    v.bind_groups = w.get<PreprocessBindGroups>(e);
    // Left empty when the component is missing, because 0 is a valid offset and could not be told
    // apart from none.
    if (const auto* o = w.get<render::ViewUniformOffset>(e)) v.view_uniform_offset = o->offset;
    out.push_back(v);
  };
  // The current view comes first, and the late pass relies on that by taking element 0. Without
  // lights the list has exactly one entry.
  add(current);
  if (with_lights)
    if (const auto* lights = w.get<ViewLightEntities>(current))
      for (fw::Entity e : lights->lights) add(e);
  return out;
}

// A recorder that counts dispatches into the summary as it records.
class CountingRecorder final : public PreprocessPassRecorder {
public:
  // The counter may be null, in which case recording goes on uncounted. Everything else is
  // forwarded unchanged to the recorder it owns, whose open pass and span end with this object.
  CountingRecorder(render::RenderContext& context, const render::PipelineCache& cache, std::uint32_t* counter)
      : inner_(context, cache), counter_(counter) {}
  bool compiled(const PreprocessPipelineSlot& s) const override { return inner_.compiled(s); }
  void begin(std::string_view l, std::optional<std::string_view> s) override { inner_.begin(l, s); }
  void end() override { inner_.end(); }
  void set_pipeline(const PreprocessPipelineSlot& s) override { inner_.set_pipeline(s); }
  void set_bind_group(const render::BindGroup& g, std::span<const std::uint32_t> o) override { inner_.set_bind_group(g, o); }
  void set_immediate(std::uint32_t v) override { inner_.set_immediate(v); }
  // Counted after the inner call, so a dispatch that throws is not included. The count is of
  // dispatch calls and not of workgroups: dispatch(40) adds one.
  void dispatch(std::uint32_t x) override {
    inner_.dispatch(x);
    if (counter_) ++*counter_;
  }
  // Adds one as well, whatever workgroup count the GPU later reads from the buffer.
  void dispatch_indirect(const render::Buffer& b, std::uint64_t o) override {
    inner_.dispatch_indirect(b, o);
    if (counter_) ++*counter_;
  }

private:
  ComputePassRecorder inner_;
  std::uint32_t* counter_;
};

// Picks one count by member pointer. The summary is read as const, but the counts sit behind a
// pointer it holds, so they can still be written. Null without a summary, which the counting
// recorder accepts.
std::uint32_t* counter(fw::World& w, std::uint32_t GpuPreprocessCounts::*field) {
  const auto* s = w.get_resource<GpuPreprocessSummary>();
  return s ? &((*s->counts).*field) : nullptr;
}

using PreprocessView = render::ViewQuery<std::tuple<const render::ExtractedView&>, fw::Without<SkipGpuPreprocess>>;

// Missing resources end the pass silently, before a recorder exists. The pipeline cache is fetched
// with `resource` instead of the checked lookup, so it must be present whenever the passes run.
void run_uniform_allocation_pass(fw::World& w, PreprocessView view, render::RenderContext context) {
  const auto* p = w.get_resource<MeshPreprocessPipelines>();
  const auto* buffers = w.get_resource<render::MeshInstanceBuffers>();
  const auto* jobs = w.get_resource<UniformAllocationBindGroups>();
  if (!p || !buffers || !jobs) return;
  const auto views = collect_views(w, view.entity(), true);
  // The recorder refers to the by-value context parameter and is destroyed before it, so the
  // encoder outlives the recorded pass.
  CountingRecorder out(context, w.resource<render::PipelineCache>(), counter(w, &GpuPreprocessCounts::allocation));
  record_uniform_allocation_pass(*p, views, *buffers, *jobs, out);
}

void run_bin_unpacking_pass(fw::World& w, PreprocessView view, render::RenderContext context) {
  const auto* p = w.get_resource<MeshPreprocessPipelines>();
  const auto* buffers = w.get_resource<render::MeshInstanceBuffers>();
  const auto* jobs = w.get_resource<BinUnpackingBindGroups>();
  if (!p || !buffers || !jobs) return;
  const auto views = collect_views(w, view.entity(), true);
  CountingRecorder out(context, w.resource<render::PipelineCache>(), counter(w, &GpuPreprocessCounts::unpacking));
  record_bin_unpacking_pass(*p, views, *buffers, *jobs, out);
}

// Takes no job map, unlike the two passes before it: its groups travel with the views, as the
// component that the preparation step attached to each one.
void run_early_mesh_preprocessing_pass(fw::World& w, PreprocessView view, render::RenderContext context) {
  const auto* p = w.get_resource<MeshPreprocessPipelines>();
  const auto* buffers = w.get_resource<render::MeshInstanceBuffers>();
  if (!p || !buffers) return;
  const auto views = collect_views(w, view.entity(), true);
  CountingRecorder out(context, w.resource<render::PipelineCache>(), counter(w, &GpuPreprocessCounts::early));
  record_early_mesh_preprocessing_pass(*p, views, *buffers, out);
}

using LateView = render::ViewQuery<std::tuple<const render::ExtractedView&, const PreprocessBindGroups&,
                                              const render::ViewUniformOffset&>,
                                   fw::With<render::OcclusionCulling>, fw::With<render_passes::DepthPrepass>,
                                   fw::Without<render::NoIndirectDrawing>, fw::Without<SkipGpuPreprocess>>;

// The query filters of LateView are the check the recording function expects from its caller:
// occlusion culling and a depth prepass present, no direct-only drawing, no skip marker. Shadow
// views are not gathered here.
void run_late_mesh_preprocessing_pass(fw::World& w, LateView view, render::RenderContext context) {
  const auto* p = w.get_resource<MeshPreprocessPipelines>();
  const auto* buffers = w.get_resource<render::MeshInstanceBuffers>();
  if (!p || !buffers) return;
  const auto views = collect_views(w, view.entity(), false);
  CountingRecorder out(context, w.resource<render::PipelineCache>(), counter(w, &GpuPreprocessCounts::late));
  // The warning flag is shared by the whole process, so one view's warning silences all later
  // ones.
  record_late_mesh_preprocessing_pass(*p, views[0], *buffers, late_preprocess_warning_flag(), out);
}

enum class BuildPhase { Early, Late, Main };

// Common to the camera builds and the shadow-view builds, which is why it takes an entity instead
// of a view query. The bind groups and indirect buffers are passed as pointers that may be null
// and are left to the recording function; the dispatches are required here. All these builds add
// to one count.
void run_build(fw::World& w, fw::Entity entity, render::RenderContext& context, std::string_view label, BuildPhase phase) {
  const auto* p = w.get_resource<MeshPreprocessPipelines>();
  const auto* extracted = w.get<render::ExtractedView>(entity);
  const auto* dispatches = w.get_resource<render::IndirectParametersBuildDispatches>();
  if (!p || !extracted || !dispatches) return;
  const PhaseBuildPipelines& pipelines =
      phase == BuildPhase::Early ? p->early_phase : phase == BuildPhase::Late ? p->late_phase : p->main_phase;
  CountingRecorder out(context, w.resource<render::PipelineCache>(), counter(w, &GpuPreprocessCounts::builds));
  record_build_indirect_parameters_pass(label, pipelines, extracted->retained_view_entity,
                                        w.get_resource<IndirectParametersBuildBindGroups>(),
                                        w.get_resource<render::IndirectParametersBufferMap>(), *dispatches, out);
}

using BuildView = render::ViewQuery<std::tuple<const render::ExtractedView&>>;
using MainBuildView = render::ViewQuery<std::tuple<const render::ExtractedView&>, fw::Without<ShadowView>>;

void early_prepass_build(fw::World& w, BuildView view, render::RenderContext context) {
  run_build(w, view.entity(), context, "early_prepass_indirect_parameters_building", BuildPhase::Early);
}
void late_prepass_build(fw::World& w, BuildView view, render::RenderContext context) {
  run_build(w, view.entity(), context, "late_prepass_indirect_parameters_building", BuildPhase::Late);
}
// Unlike the two prepass builds, this one leaves out entities that carry ShadowView.
void main_build(fw::World& w, MainBuildView view, render::RenderContext context) {
  run_build(w, view.entity(), context, "main_indirect_parameters_building", BuildPhase::Main);
}

// The three view conditions.
using ConditionData = std::tuple<fw::Has<render_passes::DepthPrepass>, fw::Has<render_passes::NormalPrepass>,
                                 fw::Has<render_passes::MotionVectorPrepass>, fw::Has<render_passes::DeferredPrepass>,
                                 fw::Has<ShadowView>, fw::Has<render::OcclusionCulling>>;
using ConditionViews = fw::Query<ConditionData, fw::With<PreprocessBindGroups>, fw::Without<SkipGpuPreprocess>,
                                 fw::Without<render::NoIndirectDrawing>>;
// Yields {a, b, c}: a is true if some prepared view draws indirectly, b if such a view also has a
// prepass or is a shadow view, c if that same view has occlusion culling too. So c implies b and b
// implies a. With one view that has just a depth prepass and another that has just occlusion
// culling, the result is {true, true, false}, because no single view has both.
std::array<bool, 3> evaluate_conditions(ConditionViews& views) {
  std::array<bool, 3> out{false, false, false};
  for (auto [depth, normal, motion, deferred, shadow, occlusion] : views) {
    out[0] = true;
    const bool prepass = depth || normal || motion || deferred || shadow;
    out[1] = out[1] || prepass;
    out[2] = out[2] || (prepass && occlusion);
  }
  return out;
}
// Each condition walks the views again and looks at all of them, not at the view being rendered.
// One qualifying view is enough to let the gated build run for the others. Condition a gates the
// main build, b the early one and c the late one.
bool condition_a(ConditionViews views) { return evaluate_conditions(views)[0]; }
bool condition_b(ConditionViews views) { return evaluate_conditions(views)[1]; }
bool condition_c(ConditionViews views) { return evaluate_conditions(views)[2]; }

// The mesh draw command's readiness, and the frame it first held.
void note_ready(fw::World& w) {
  const auto* s = w.get_resource<GpuPreprocessSummary>();
  const auto* p = w.get_resource<MeshPreprocessPipelines>();
  const auto* cache = w.get_resource<render::PipelineCache>();
  auto* published = writable<GpuPreprocessingPipelines>(w);
  if (!s || !p || !cache) return;
  GpuPreprocessCounts& c = *s->counts;
  // Incremented before the readiness test, so the first run is frame 1 and 0 can stand for "not
  // ready yet". If the pipelines are first ready in the third run, ready_frame becomes 3 and keeps
  // that value.
  ++c.frames;
  const bool ready = preprocess_pipelines_ready(*p, *cache, s->support_mode);
  // Follows the current state each frame and can go back to false, unlike the recorded ready
  // frame.
  if (published) published->ready = ready;
  if (c.ready_frame == 0 && ready) c.ready_frame = c.frames;
}

void reset_counts(fw::World& w) {
  if (const auto* s = w.get_resource<GpuPreprocessSummary>()) {
    GpuPreprocessCounts& c = *s->counts;
    // Clears just the five per-frame counts; the frame total and the first ready frame run on. The
    // status line therefore shows the dispatches since the latest reset.
    c.allocation = c.unpacking = c.early = c.late = c.builds = 0;
  }
}

}  // namespace

// Evaluates the conditions outside the schedule by building the same filtered query by hand. The
// order of the result is main build, early build, late build.
std::array<bool, 3> preprocess_view_conditions(fw::World& w) {
  auto state = w.query<ConditionData, fw::With<PreprocessBindGroups>, fw::Without<SkipGpuPreprocess>,
                       fw::Without<render::NoIndirectDrawing>>();
  ConditionViews views(w, state, {}, w.change_tick());
  return evaluate_conditions(views);
}

// Called through a function pointer for one shadow view, so neither the schedule's run conditions
// nor its skip filter apply. The skip test is handed over beside it, for the caller to make.
void run_early_view_shadow_indirect_parameters_building(fw::World& w, fw::Entity shadow_view, render::RenderContext& context) {
  run_build(w, shadow_view, context, "early_view_shadow_indirect_parameters_building", BuildPhase::Early);
}
void run_late_view_shadow_indirect_parameters_building(fw::World& w, fw::Entity shadow_view, render::RenderContext& context) {
  run_build(w, shadow_view, context, "late_view_shadow_indirect_parameters_building", BuildPhase::Late);
}

// The disabled case returns before the counts are touched. A ready frame of 0 gives the "not ready
// after" wording with the number of frames seen, and 3 gives "ready at frame 3".
std::string gpu_preprocess_line(const GpuPreprocessSummary& summary) {
  if (!summary.enabled) return "GPU preprocessing: off (support level " + std::to_string(summary.support_mode) + ")";
  const GpuPreprocessCounts& c = *summary.counts;
  std::string out = c.ready_frame != 0 ? "GPU preprocessing: ready at frame " + std::to_string(c.ready_frame)
                                       : "GPU preprocessing: not ready after " + std::to_string(c.frames) + " frames";
  return out + "; per frame allocation " + std::to_string(c.allocation) + ", unpacking " + std::to_string(c.unpacking) +
         ", early " + std::to_string(c.early) + ", late " + std::to_string(c.late) + ", builds " + std::to_string(c.builds);
}

// Stores the shaders whatever the support level, which is not read until `finish`. They have to be
// in the embedded store before render startup, when the pipelines resource loads them.
void GpuMeshPreprocessPlugin::build(fw::App& app) {
  for (const render::EmbeddedShader& m : gpu_preprocess_shader_library()) render::store_embedded_shader(app, m);
}

void GpuMeshPreprocessPlugin::finish(fw::App& app) {
  fw::SubApp* sub = app.get_sub_app(fw::label<fw::RenderApp>());
  // Without a render app there is no summary either, as nothing has been inserted at this point.
  if (!sub) return;
  fw::World& render_world = sub->world();
  // MeshRenderPlugin's finish, which runs before this one, puts the
  // device's support on record; a world without it (no adapter) counts as
  // no support.
  const auto* support = render_world.get_resource<render::GpuPreprocessingSupport>();
  const std::uint8_t mode = support ? support->max_supported_mode : GPU_PREPROCESSING_NONE_MODE;
  GpuPreprocessSummary summary;
  summary.support_mode = mode;
  summary.enabled = gpu_mesh_uniform_building && mode != GPU_PREPROCESSING_NONE_MODE;
  // Inserted before the enabled test, so the main world can report "off" together with the support
  // level. The render world gets its copy just when preprocessing is on, and without it the
  // counting and readiness systems do nothing.
  app.world().insert_resource(summary);
  // From here on nothing is registered when preprocessing is off: no startup resources, no prepare
  // systems and no passes.
  if (!summary.enabled) return;
  render_world.insert_resource(summary);
  // The shadow passes' builds, handed down to the module below.
  render_world.insert_resource(ShadowIndirectParametersBuilding{
      &run_early_view_shadow_indirect_parameters_building, &run_late_view_shadow_indirect_parameters_building,
      [](const fw::World& w, fw::Entity e) { return w.contains<SkipGpuPreprocess>(e); }});

  // Wraps a factory into a startup system that inserts its result. The inner lambda captures the
  // factory by value, since it runs long after this function has returned. The systems are
  // declared free of ordering conflicts, and each inserts a resource of its own.
  auto startup = [&](const std::string& name, auto make) {
    sub->add_systems(render::RenderStartup{},
                     fw::SystemConfigs(fw::system(PREFIX + name, [make](fw::World& w) { w.insert_resource(make(w)); }))
                         .ambiguous_with_all());
  };
  // Inserted at once instead of at startup; the readiness system writes its flag each frame.
  render_world.insert_resource(GpuPreprocessingPipelines{});
  startup("init_bin_unpacking_bind_groups", [](fw::World&) { return BinUnpackingBindGroups{}; });
  startup("init_uniform_allocation_bind_groups", [](fw::World&) { return UniformAllocationBindGroups{}; });
  startup("init_mesh_preprocess_pipelines", [](fw::World& w) { return MeshPreprocessPipelines::from_world(w); });
  startup("init_mesh_preprocess_pipeline_cache", [](fw::World&) { return MeshPreprocessPipelineCache{}; });
  startup("init_reset_indirect_batch_sets_pipeline_cache", [](fw::World&) { return ResetIndirectBatchSetsPipelineCache{}; });
  startup("init_build_indirect_parameters_pipeline_cache", [](fw::World&) { return BuildIndirectParametersPipelineCache{}; });
  startup("init_bin_unpacking_pipeline_cache", [](fw::World&) { return BinUnpackingPipelineCache{}; });
  startup("init_allocate_local_scan_pipeline_cache", [](fw::World&) { return AllocateLocalScanPipelineCache{}; });
  startup("init_allocate_global_scan_pipeline_cache", [](fw::World&) { return AllocateGlobalScanPipelineCache{}; });
  startup("init_allocate_fan_pipeline_cache", [](fw::World&) { return AllocateFanPipelineCache{}; });

  // Bind-group preparation is ordered after pipeline preparation and runs just while the instance
  // buffers resource exists. The culling flush sits in PrepareResourcesFlush.
  sub->add_systems(
      render::Render{},
      fw::SystemConfigs(fw::system(PREFIX + "clear_gpu_unpacking_metadata", &clear_gpu_unpacking_metadata))
          .in_set(render::RenderSystems::PrepareResources),
      fw::SystemConfigs(fw::system(PREFIX + "prepare_preprocess_pipelines", &prepare_preprocess_pipelines))
          .in_set(render::RenderSystems::Prepare),
      fw::SystemConfigs(fw::system(PREFIX + "prepare_preprocess_bind_groups", &prepare_preprocess_bind_groups))
          .in_set(render::RenderSystems::PrepareBindGroups)
          .after(fw::system(PREFIX + "prepare_preprocess_pipelines", &prepare_preprocess_pipelines))
          .run_if(fw::resource_exists<render::MeshInstanceBuffers>()),
      fw::SystemConfigs(fw::system(PREFIX + "flush_mesh_culling_data_buffer", &flush_mesh_culling_data_buffer))
          .in_set(render::RenderSystems::PrepareResourcesFlush));
  // The frame's batched buffers, read by every pass of the frame, are
  // emptied once the frame is done; the hand-over gives them back to their
  // phases next frame (allocations and GPU buffers kept).
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system("volmar_render::batching::gpu_preprocessing::clear_batched_gpu_instance_buffers",
                                                [](fw::World& w) {
                                                  // The pointer is null when the resource is missing,
                                                  // and the clearing function is handed it as it is.
                                                  render::gpu_preprocessing::clear_batched_gpu_instance_buffers(
                                                      writable<render::MeshInstanceBuffers>(w));
                                                }))
                       .in_set(render::RenderSystems::Cleanup));
  // The counts of the game's line: reset as the frame's work begins, the
  // readiness noted once the pipelines are specialised.
  sub->add_systems(render::Render{},
                   fw::SystemConfigs(fw::system(PREFIX + "reset_gpu_preprocess_counts", &reset_counts))
                       .in_set(render::RenderSystems::PrepareBindGroups)
                       .ambiguous_with_all(),
                   fw::SystemConfigs(fw::system(PREFIX + "note_gpu_preprocess_ready", &note_ready))
                       .in_set(render::RenderSystems::Prepare)
                       .after(fw::system(PREFIX + "prepare_preprocess_pipelines", &prepare_preprocess_pipelines)));

  using render_passes::Core3d;
  // The prepass systems belong to another module, so they are addressed by that module's path and
  // not by the prefix used above.
  const std::string prepass = "volmar_core_pipeline::prepass::node::";
  // The first three passes of the early chain have no run condition; just the builds do. The late
  // chain waits for the early depth downsample because its groups bind the depth pyramid. The main
  // build follows the late deferred prepass: the builds go through the same bind groups, so
  // running it sooner could replace draw parameters that the late passes still read.
  sub->add_systems(
      Core3d{},
      fw::chain(fw::system(PREFIX + "run_uniform_allocation_pass", &run_uniform_allocation_pass),
                fw::system(PREFIX + "run_bin_unpacking_pass", &run_bin_unpacking_pass),
                fw::system(PREFIX + "run_early_mesh_preprocessing_pass", &run_early_mesh_preprocessing_pass),
                fw::SystemConfigs(fw::system(PREFIX + "early_prepass_indirect_parameters_building", &early_prepass_build))
                    .run_if(fw::system("preprocess_view_condition_b", &condition_b)))
          .before(fw::system(prepass + "early_prepass", &render_passes::early_prepass)),
      fw::chain(fw::system(PREFIX + "run_late_mesh_preprocessing_pass", &run_late_mesh_preprocessing_pass),
                fw::SystemConfigs(fw::system(PREFIX + "late_prepass_indirect_parameters_building", &late_prepass_build))
                    .run_if(fw::system("preprocess_view_condition_c", &condition_c)))
          .after(fw::system("volmar_core_pipeline::mip_generation::experimental::depth::early_downsample_depth",
                            &render_passes::early_downsample_depth))
          .before(fw::system(prepass + "late_prepass", &render_passes::late_prepass)),
      fw::SystemConfigs(fw::system(PREFIX + "main_indirect_parameters_building", &main_build))
          .run_if(fw::system("preprocess_view_condition_a", &condition_a))
          .after(fw::system(PREFIX + "late_prepass_indirect_parameters_building", &late_prepass_build))
          .after(fw::system("volmar_core_pipeline::deferred::node::late_deferred_prepass", &render_passes::late_deferred_prepass))
          .before(render_passes::Core3dPassSet::MainPass));
}

}  // namespace kelvo::lit_renderer
