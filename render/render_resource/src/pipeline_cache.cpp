/*
 * Turns queued pipeline descriptors into GPU pipelines, on the calling thread or as tasks on the
 * async compute pool. Queueing only adds to a mutex-guarded list; process_queue moves new entries
 * into the main list, starts creations, collects results and retries failures that a later shader
 * may cure. An id is a position in the main list, so entries have to keep their places. A creation
 * gets its modules and layout under the cache locks and calls the driver after releasing them.
 * Setting or removing a shader requeues the pipelines that the shader cache names.
 */
#include "kelvo/render/render_resource/pipeline_cache.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "fw/core/task_pool.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::render_resource::pipeline_cache";

// The alternatives are unique_ptrs and cannot be copied, so the descriptor behind the pointer is
// copied instead. The entry keeps its own, which it needs when it is requeued.
PipelineDescriptor copy_descriptor(const PipelineDescriptor& d) {
  return std::visit([](const auto& p) -> PipelineDescriptor {
    return std::make_unique<std::decay_t<decltype(*p)>>(*p);
  }, d);
}

const std::vector<BindGroupLayoutDescriptor>& layout_of(const PipelineDescriptor& d) {
  return std::visit([](const auto& p) -> const std::vector<BindGroupLayoutDescriptor>& { return p->layout; }, d);
}

gpu_api::ProgrammableStage programmable(const gpu_api::ShaderModule& module, const ShaderStageDescriptor& stage,
                                        bool zero_init) {
  gpu_api::ProgrammableStage out;
  // Only the address is kept, so the module has to outlive the stage and the creation call that
  // reads it.
  out.module = &module;
  out.entry_point = stage.entry_point;
  out.constants = stage.constants;
  out.zero_initialize_workgroup_memory = zero_init;
  return out;
}

// Holds both locks from the first module request until the layout is
// known: shader cache first, layout cache second, released in reverse.
struct CreationLocks {
  // Members are initialised in the order they are declared, so swapping these two would swap the
  // lock order. Threads that take two locks in opposite orders can deadlock.
  fw::Mutex<ShaderCache>::Guard shaders;
  fw::Mutex<PipelineLayoutCache>::Guard layouts;
  explicit CreationLocks(const PipelineCreationShared& s)
      : shaders(s.shader_cache->lock().expect("the shader cache lock is poisoned")),
        layouts(s.layout_cache->lock().expect("the pipeline layout cache lock is poisoned")) {}
};

std::optional<gpu_api::PipelineLayout> layout_for(CreationLocks& locks, const PipelineCreationJob& job,
                                                  std::uint32_t immediate_size) {
  // With no bind groups and no immediates, no layout object is made, and the callers pass a null
  // layout.
  if (job.layouts.empty() && immediate_size == 0) return std::nullopt;
  return locks.layouts->get(job.shared.device, job.layouts, immediate_size);
}

// The driver cache when it is ready (and then marked changed), else null.
const gpu_api::PipelineCache* driver_cache_for_creation(const PipelineCreationShared& s) {
  if (!s.driver_cache) return nullptr;
  const gpu_api::PipelineCache* cache = s.driver_cache->cache();
  // The creation that follows may add to the cache, so the mark tells the save worker that its
  // file may be out of date.
  if (cache) s.driver_cache->mark_changed();
  return cache;
}

// The state render and mesh-shading pipelines share: fixed-function state,
// the fragment stage, no multi-view, and the driver cache when ready.
template <class Gpu, class Desc>
void fixed_function_state(Gpu& g, const Desc& d, const std::optional<gpu_api::ShaderModule>& fragment,
                          const PipelineCreationShared& shared) {
  g.primitive_topology = d.primitive.topology;
  g.strip_index_format = d.primitive.strip_index_format;
  g.front_face = d.primitive.front_face;
  g.cull_mode = d.primitive.cull_mode;
  g.unclipped_depth = d.primitive.unclipped_depth;
  g.depth_stencil = d.depth_stencil;
  g.sample_count = d.sample_count;
  g.alpha_to_coverage = d.alpha_to_coverage;
  // The callers fetch the fragment module under this same condition, so the optional holds a value
  // whenever it is dereferenced here.
  if (d.fragment) {
    g.fragment = gpu_api::FragmentState{programmable(*fragment, d.fragment->stage, d.zero_initialize_workgroup_memory),
                                        d.fragment->targets};
  }
  g.multiview = 0;
  g.cache = driver_cache_for_creation(shared);
}

// The modules and the layout are declared outside the locked block because g points at them until
// the driver call returns. The block ends before that call, so a slow driver does not keep other
// creations from their modules and layouts. create_mesh and create_compute follow the same plan.
PipelineResult create_render(PipelineCreationJob& job, const RenderPipelineDescriptor& d) {
  std::optional<gpu_api::ShaderModule> vertex, fragment;
  std::optional<gpu_api::PipelineLayout> layout;
  {
    CreationLocks locks(job.shared);
    // The pipeline's id goes with each request, and set_shader and remove_shader on the same cache
    // later return the ids of the pipelines they affect.
    auto v = locks.shaders->get(job.id, d.vertex.stage.shader.id(), d.vertex.stage.shader_defs);
    // Returning from inside the block releases both locks. The error ends up as the entry's state,
    // and process_queue decides there whether to try again.
    if (!v) return fw::unexpected(v.error());
    vertex = std::move(*v);
    if (d.fragment) {
      auto f = locks.shaders->get(job.id, d.fragment->stage.shader.id(), d.fragment->stage.shader_defs);
      if (!f) return fw::unexpected(f.error());
      fragment = std::move(*f);
    }
    layout = layout_for(locks, job, d.immediate_size);
  }
  gpu_api::RenderPipelineDescriptor g;
  g.label = d.label;
  g.layout = layout ? &*layout : nullptr;
  g.vertex.stage = programmable(*vertex, d.vertex.stage, d.zero_initialize_workgroup_memory);
  g.vertex.buffers.assign(d.vertex.buffers.begin(), d.vertex.buffers.end());
  fixed_function_state(g, d, fragment, job.shared);
  CreatedPipeline out;
  out.kind = CreatedPipeline::Kind::Render;
  out.render = RenderPipeline::wrap(job.shared.device.device.create_render_pipeline(g));
  return out;
}

// Works as create_render does, with a mesh stage in place of the vertex stage and an optional task
// stage. The result also goes into out.render, so it is looked up through get_render_pipeline.
PipelineResult create_mesh(PipelineCreationJob& job, const MeshPipelineDescriptor& d) {
  std::optional<gpu_api::ShaderModule> mesh, fragment, task;
  std::optional<gpu_api::PipelineLayout> layout;
  {
    CreationLocks locks(job.shared);
    auto m = locks.shaders->get(job.id, d.mesh.shader.id(), d.mesh.shader_defs);
    if (!m) return fw::unexpected(m.error());
    mesh = std::move(*m);
    if (d.fragment) {
      auto f = locks.shaders->get(job.id, d.fragment->stage.shader.id(), d.fragment->stage.shader_defs);
      if (!f) return fw::unexpected(f.error());
      fragment = std::move(*f);
    }
    if (d.task) {
      auto t = locks.shaders->get(job.id, d.task->shader.id(), d.task->shader_defs);
      if (!t) return fw::unexpected(t.error());
      task = std::move(*t);
    }
    layout = layout_for(locks, job, d.immediate_size);
  }
  gpu_api::MeshPipelineDescriptor g;
  g.label = d.label;
  g.layout = layout ? &*layout : nullptr;
  if (d.task) g.task = programmable(*task, *d.task, d.zero_initialize_workgroup_memory);
  g.mesh = programmable(*mesh, d.mesh, d.zero_initialize_workgroup_memory);
  fixed_function_state(g, d, fragment, job.shared);
  CreatedPipeline out;
  out.kind = CreatedPipeline::Kind::MeshShading;
  out.render = RenderPipeline::wrap(job.shared.device.device.create_mesh_pipeline(g));
  return out;
}

PipelineResult create_compute(PipelineCreationJob& job, const ComputePipelineDescriptor& d) {
  std::optional<gpu_api::ShaderModule> module;
  std::optional<gpu_api::PipelineLayout> layout;
  {
    CreationLocks locks(job.shared);
    auto c = locks.shaders->get(job.id, d.stage.shader.id(), d.stage.shader_defs);
    if (!c) return fw::unexpected(c.error());
    module = std::move(*c);
    layout = layout_for(locks, job, d.immediate_size);
  }
  gpu_api::ComputePipelineDescriptor g;
  g.label = d.label;
  g.layout = layout ? &*layout : nullptr;
  g.stage = programmable(*module, d.stage, d.zero_initialize_workgroup_memory);
  // Compute pipelines do not pass through fixed_function_state, so the driver cache has to be set
  // here.
  g.cache = driver_cache_for_creation(job.shared);
  CreatedPipeline out;
  out.kind = CreatedPipeline::Kind::Compute;
  out.compute = ComputePipeline::wrap(job.shared.device.device.create_compute_pipeline(g));
  return out;
}

// What a creation skipped because its cache is going or a shader change
// replaced it returns; nobody reads it.
ShaderCacheError not_created(const PipelineCreationJob& job) {
  ShaderCacheError e;
  // This is one of the kinds that process_queue retries without logging an error.
  e.kind = ShaderCacheError::Kind::ShaderNotLoaded;
  e.text = "pipeline " + std::to_string(job.id) + " was not created: its cache no longer wants it";
  return e;
}

}  // namespace

PipelineResult create_pipeline(PipelineCreationJob job) {
  // The descriptor moves into a local that lives until the creation returns, while the rest of the
  // job is passed on by reference. job.descriptor must not be used after this.
  PipelineDescriptor descriptor = std::move(job.descriptor);
  if (auto* r = std::get_if<std::unique_ptr<RenderPipelineDescriptor>>(&descriptor)) return create_render(job, **r);
  if (auto* c = std::get_if<std::unique_ptr<ComputePipelineDescriptor>>(&descriptor)) return create_compute(job, **c);
  return create_mesh(job, *std::get<std::unique_ptr<MeshPipelineDescriptor>>(descriptor));
}

// Equal descriptors share one layout and thus one id. PipelineLayoutCache depends on this, since
// its key is made of ids: a fresh layout each time would never match there.
BindGroupLayout BindGroupLayoutCache::get(const RenderDevice& device, const BindGroupLayoutDescriptor& descriptor) {
  if (auto it = layouts_.find(descriptor); it != layouts_.end()) return it->second;
  gpu_core::BindGroupLayoutDescriptor core;
  core.label = descriptor.label;
  core.entries.reserve(descriptor.entries.size());
  for (const BindGroupLayoutEntry& e : descriptor.entries) core.entries.push_back(e.to_core());
  BindGroupLayout made = BindGroupLayout::wrap(device.device.create_bind_group_layout(core));
  layouts_.emplace(descriptor, made);
  return made;
}

std::size_t PipelineLayoutCache::KeyHash::operator()(const Key& k) const noexcept {
  std::size_t h = std::hash<std::uint32_t>{}(k.immediate_size);
  // Multiplying before each xor makes the order of the ids count. With an identity hash and
  // immediate_size 0, ids 1, 2 give 1000003 ^ 2 = 1000001, while 2, 1 give 2000006 ^ 1 = 2000007.
  for (std::uint32_t id : k.ids) h = h * 1000003u ^ std::hash<std::uint32_t>{}(id);
  return h;
}

gpu_api::PipelineLayout PipelineLayoutCache::get(const RenderDevice& device, const std::vector<BindGroupLayout>& layouts,
                                                 std::uint32_t immediate_size) {
  Key key;
  key.ids.reserve(layouts.size());
  for (const BindGroupLayout& l : layouts) key.ids.push_back(l.id.value());
  key.immediate_size = immediate_size;
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  gpu_api::PipelineLayoutDescriptor d;
  for (const BindGroupLayout& l : layouts) d.bind_group_layouts.push_back(&l.object);
  d.immediate_size = immediate_size;
  gpu_api::PipelineLayout made = device.device.create_pipeline_layout(d);
  layouts_.emplace(std::move(key), made);
  return made;
}

// Gives shaders the storage buffer limit both as a number and as ready-made tests. With a limit of
// 4, GE_3 and GE_4 are true and GE_6 is false.
ShaderDefs base_shader_defs_for(const gpu_core::Limits& limits) {
  const std::uint32_t n = limits.max_storage_buffers_per_shader_stage;
  return ShaderDefs{{"AVAILABLE_STORAGE_BUFFER_BINDINGS", ShaderDefValue::uint32(n)},
                    {"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_3", ShaderDefValue::boolean(n >= 3)},
                    {"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_4", ShaderDefValue::boolean(n >= 4)},
                    {"AVAILABLE_STORAGE_BUFFER_BINDINGS__GE_6", ShaderDefValue::boolean(n >= 6)}};
}

// A def whose name is already present replaces the old one in its place, so the last value given
// for a name wins and no name is added twice.
void PipelineCache::add_base_shader_defs(const ShaderDefs& defs) {
  for (const auto& def : defs) {
    auto same = std::find_if(base_shader_defs_.begin(), base_shader_defs_.end(),
                             [&](const auto& d) { return d.name == def.name; });
    if (same != base_shader_defs_.end()) {
      *same = def;
    } else {
      base_shader_defs_.push_back(def);
    }
  }
}

// A variable that is unset, empty, 0 or false means no, and any other text means yes. The
// comparison is exact, so False or no also turns it on.
bool verbose_shader_error_requested(const fw::EnvValue& value) {
  if (!value.is_value()) return false;
  const std::string& v = value.value();
  return !v.empty() && v != "0" && v != "false";
}

std::string describe_pipeline(const PipelineDescriptor& descriptor) {
  if (auto* r = std::get_if<std::unique_ptr<RenderPipelineDescriptor>>(&descriptor)) {
    const RenderPipelineDescriptor& d = **r;
    // With a single stage there is nothing to tell apart, so the stage name is left out.
    if (!d.fragment) return describe_shader_stage(d.vertex.stage);
    return "vertex " + describe_shader_stage(d.vertex.stage) + "\n\nfragment " +
           describe_shader_stage(d.fragment->stage);
  }
  if (auto* c = std::get_if<std::unique_ptr<ComputePipelineDescriptor>>(&descriptor))
    return describe_shader_stage((*c)->stage);
  const MeshPipelineDescriptor& d = *std::get<std::unique_ptr<MeshPipelineDescriptor>>(descriptor);
  std::string out;
  if (d.task) out += "task " + describe_shader_stage(*d.task) + "\n\n";
  out += "mesh " + describe_shader_stage(d.mesh);
  if (d.fragment) out += "\n\nfragment " + describe_shader_stage(d.fragment->stage);
  return out;
}

fw::Expected<gpu_api::ShaderModule, std::string> load_shader_module(const gpu_api::Device& device,
                                                                    const std::string& wgsl, bool validate) {
  // The scope has to be open before the module is created, so that a validation error is caught
  // here and returned as text. Errors of other kinds do not make this function fail.
  gpu_api::ErrorScopeHandle scope = device.push_error_scope(gpu_api::ErrorScopeFilter::Validation);
  gpu_api::ShaderModuleDescriptor d;
  d.kind = gpu_api::ShaderSourceKind::Wgsl;
  d.wgsl = wgsl;
  // Without validation the module is created with all five runtime checks turned off.
  gpu_api::ShaderModule module = validate ? device.create_shader_module(std::move(d))
                                          : device.create_shader_module_trusted(std::move(d), gpu_core::ShaderRuntimeChecks{
                                                                                                 false, false, false,
                                                                                                 false, false});
  std::optional<gpu_api::Error> error = std::move(scope).pop().poll();
  if (error && error->kind == gpu_api::Error::Kind::Validation) return fw::unexpected(error->description);
  return module;
}

PipelineCache::PipelineCache(RenderDevice device, bool synchronous)
    : PipelineCache(device, synchronous, DriverPipelineCache::open(device.device)) {}

// Every creation job copies shared_ and may use it on a pool thread, which is why both caches in
// it are shared pointers to mutex-guarded objects.
PipelineCache::PipelineCache(RenderDevice device, bool synchronous, std::shared_ptr<DriverPipelineCache> driver_cache)
    : device_(device),
      synchronous_(synchronous),
      base_shader_defs_(base_shader_defs_for(device.device.limits())),
      shared_{device, std::make_shared<fw::Mutex<ShaderCache>>(std::in_place, device.device, &load_shader_module),
              std::make_shared<fw::Mutex<PipelineLayoutCache>>(), std::move(driver_cache)},
      bind_group_layout_cache_(std::make_shared<fw::Mutex<BindGroupLayoutCache>>()),
      new_pipelines_(std::make_unique<fw::Mutex<std::vector<CachedPipeline>>>()) {}

// The id is the place the entry will have once process_queue appends the new list: with 10 entries
// in the main list and 2 waiting, the next one gets 12. Computing it and adding the entry under
// one lock keeps two callers from getting the same id. The mutex does not cover the main list, so
// queueing must not overlap with process_queue, which empties that list while it works.
std::size_t PipelineCache::push_new(PipelineDescriptor descriptor) const {
  auto guard = new_pipelines_->lock().ignore_poison();
  const std::size_t id = pipelines_.entries.size() + guard->size();
  guard->push_back(CachedPipeline{std::move(descriptor), pipeline_state::Queued{}});
  return id;
}

CachedRenderPipelineId PipelineCache::queue_render_pipeline(RenderPipelineDescriptor descriptor) const {
  return {push_new(std::make_unique<RenderPipelineDescriptor>(std::move(descriptor)))};
}
CachedComputePipelineId PipelineCache::queue_compute_pipeline(ComputePipelineDescriptor descriptor) const {
  return {push_new(std::make_unique<ComputePipelineDescriptor>(std::move(descriptor)))};
}
CachedRenderPipelineId PipelineCache::queue_mesh_pipeline(MeshPipelineDescriptor descriptor) const {
  return {push_new(std::make_unique<MeshPipelineDescriptor>(std::move(descriptor)))};
}

BindGroupLayout PipelineCache::get_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const {
  auto guard = bind_group_layout_cache_->lock().expect("the bind group layout cache lock is poisoned");
  return guard->get(device_, descriptor);
}

// Returns null while the pipeline is new, queued, being created or failed, so callers have to
// expect null and ask again later. The pointer leads into the entry itself and may dangle after
// the next process_queue or a shader change, so it should not be kept.
const RenderPipeline* PipelineCache::get_render_pipeline(CachedRenderPipelineId id) const {
  if (id.id >= pipelines_.entries.size()) return nullptr;
  const auto* ok = std::get_if<pipeline_state::Ok>(&pipelines_.entries[id.id].state);
  // An id is a bare position, so one that belongs to a compute pipeline is turned away by its
  // kind.
  if (!ok || ok->kind == CreatedPipeline::Kind::Compute || !ok->render) return nullptr;
  return &*ok->render;
}

const ComputePipeline* PipelineCache::get_compute_pipeline(CachedComputePipelineId id) const {
  if (id.id >= pipelines_.entries.size()) return nullptr;
  const auto* ok = std::get_if<pipeline_state::Ok>(&pipelines_.entries[id.id].state);
  if (!ok || ok->kind != CreatedPipeline::Kind::Compute || !ok->compute) return nullptr;
  return &*ok->compute;
}

void PipelineCache::block_on_render_pipeline(CachedRenderPipelineId id) {
  // An id beyond the list may still be among the new entries. One process_queue brings it in and
  // starts its creation.
  if (id.id >= pipelines_.entries.size()) process_queue();
  if (id.id >= pipelines_.entries.size()) return;
  CachedPipeline& entry = pipelines_.entries[id.id];
  // Only a running creation is waited for; an entry that is queued or has failed stays as it is.
  // The id remains in the waiting set, where the next process_queue drops it if the pipeline is
  // ready and deals with the error if not.
  if (auto* creating = std::get_if<pipeline_state::Creating>(&entry.state)) {
    PipelineResult r = creating->task.block();
    if (r)
      entry.state = std::move(*r);
    else
      entry.state = std::move(r.error());
  }
}

void PipelineCache::start_creation(CachedPipelineId id, CachedPipeline& entry) {
  std::vector<BindGroupLayout> layouts;
  {
    // The bind group layouts are looked up on this thread and handed to the job by value. The lock
    // is released before the job starts, so it is not held together with the two locks that
    // creation takes.
    auto guard = bind_group_layout_cache_->lock().expect("the bind group layout cache lock is poisoned");
    const auto& layout = layout_of(entry.descriptor);
    layouts.reserve(layout.size());
    for (const BindGroupLayoutDescriptor& d : layout) layouts.push_back(guard->get(device_, d));
  }
  PipelineCreationJob job{id, copy_descriptor(entry.descriptor), std::move(layouts), shared_};
  // In synchronous mode the entry leaves this function as Ok or Err and never passes through
  // Creating.
  if (synchronous_) {
    PipelineResult r = create_pipeline(std::move(job));
    if (r)
      entry.state = std::move(*r);
    else
      entry.state = std::move(r.error());
    return;
  }
  fw::TaskPool& pool = fw::AsyncComputeTaskPool::get();
  // Each creation has its own superseded flag, shared between task and entry, so one pipeline can
  // be called off alone. closing is shared by all tasks of the list.
  auto superseded = std::make_shared<std::atomic<bool>>(false);
  fw::Task<PipelineResult> task =
      pool.spawn([job = std::move(job), closing = pipelines_.closing, superseded]() mutable -> PipelineResult {
        // Read once, as the task begins. A creation already past this point runs to its end, and
        // its result is dropped.
        if (closing->load(std::memory_order_acquire) || superseded->load(std::memory_order_acquire))
          return fw::unexpected(not_created(job));
        return create_pipeline(std::move(job));
      });
  entry.state = pipeline_state::Creating{std::move(task), std::move(superseded)};
}

// Sends an entry through creation again after a shader change. A finished pipeline loses its Ok
// state at once, so lookups return null until the new one is ready. The id has to be in the main
// list already.
void PipelineCache::requeue(CachedPipelineId id) {
  CachedPipeline& entry = pipelines_.entries[id];
  if (auto* creating = std::get_if<pipeline_state::Creating>(&entry.state)) {
    // The flag lets a task that has not begun end early. The task itself is kept in the superseded
    // list, so that settle can still wait for it.
    creating->superseded->store(true, std::memory_order_release);
    pipelines_.superseded.push_back(std::move(creating->task));
  }
  entry.state = pipeline_state::Queued{};
  waiting_pipelines_.insert(id);
}

// Ends every task of the list before the list goes away or is replaced. It is noexcept, so an
// exception from a task is caught and logged here.
void PipelineList::settle() noexcept {
  if (!closing) return;  // moved from
  // Has to be set before the first block(); otherwise a creation that has not begun would be
  // carried out in full just to be thrown away.
  closing->store(true, std::memory_order_release);
  // block() runs a creation that has not started on this thread, where it
  // sees the flag and returns at once; a running one is waited for.
  auto settle_one = [](fw::Task<PipelineResult>& task) {
    try {
      (void)task.block();
    } catch (...) {
      // A creation that stopped has ended all the same.
      fw::detail::log_detached_task_stop(std::current_exception());
    }
  };
  for (CachedPipeline& entry : entries) {
    if (auto* creating = std::get_if<pipeline_state::Creating>(&entry.state)) {
      settle_one(creating->task);
      // The task has been used up by block(), so the entry must not stay in Creating.
      entry.state = pipeline_state::Queued{};
    }
  }
  for (fw::Task<PipelineResult>& task : superseded) settle_one(task);
  superseded.clear();
}

PipelineList& PipelineList::operator=(PipelineList&& other) noexcept {
  if (this == &other) return *this;
  // The tasks of the old contents have to end before the members holding them are overwritten.
  // Moving closing leaves other with a null pointer, by which settle knows a list that was moved
  // from.
  settle();
  entries = std::move(other.entries);
  superseded = std::move(other.superseded);
  closing = std::move(other.closing);
  return *this;
}

// Moves each waiting pipeline on by one step, so it has to be called again and again. An
// asynchronous creation is started in one call and collected in a later one, and finished
// pipelines leave the waiting set.
void PipelineCache::process_queue() {
  // Replaced creations that ended are let go here, on the cache's thread.
  std::erase_if(pipelines_.superseded, [](fw::Task<PipelineResult>& t) { return t.poll_once().has_value(); });
  // The old set is taken out whole, so the loop can insert into waiting_pipelines_ without
  // changing the set it walks.
  std::unordered_set<CachedPipelineId> waiting = std::exchange(waiting_pipelines_, {});
  std::vector<CachedPipeline> pipelines = std::exchange(pipelines_.entries, {});
  {
    auto guard = new_pipelines_->lock().ignore_poison();
    for (CachedPipeline& e : *guard) {
      // The size before the push is the id that push_new gave out, since both follow the order of
      // the new list.
      waiting.insert(pipelines.size());
      pipelines.push_back(std::move(e));
    }
    guard->clear();
  }
  for (const CachedPipelineId id : waiting) {
    CachedPipeline& entry = pipelines[id];
    if (std::holds_alternative<pipeline_state::Queued>(entry.state)) {
      start_creation(id, entry);
      // Also needed for a synchronous creation, which is already finished here: the next call
      // drops the id if it succeeded and handles the error if it failed.
      waiting_pipelines_.insert(id);
    } else if (auto* creating = std::get_if<pipeline_state::Creating>(&entry.state)) {
      std::optional<PipelineResult> done = creating->task.poll_once();
      if (!done) {
        waiting_pipelines_.insert(id);
      } else if (*done) {
        entry.state = std::move(**done);
      } else {
        entry.state = std::move(done->error());
        // A failure stays in the waiting set so that the next call reaches the error branch below,
        // which either retries or reports it.
        waiting_pipelines_.insert(id);
      }
    } else if (auto* err = std::get_if<pipeline_state::Err>(&entry.state)) {
      switch (err->kind) {
        // These two may pass once another shader arrives, so they are retried for as long as they
        // fail. For an asynchronous pipeline one round takes several calls: the first starts it, a
        // later one stores the error, the next sets it back to Queued and the one after starts it
        // again.
        case ShaderCacheError::Kind::ShaderNotLoaded:
        case ShaderCacheError::Kind::ShaderImportNotYetAvailable:
          FW_DEBUG(TARGET, "retry processing pipeline {}: {}", id, err->display());
          entry.state = pipeline_state::Queued{};
          waiting_pipelines_.insert(id);
          break;
        // The id is not put back in the waiting set, so this error and the next kind are logged
        // once, and the entry stays failed until a shader change requeues it.
        case ShaderCacheError::Kind::ProcessShaderError:
          if (verbose_shader_error_requested(fw::env_var("VERBOSE_SHADER_ERROR")))
            FW_ERROR(TARGET, "{}", describe_pipeline(entry.descriptor));
          FW_ERROR(TARGET, "failed to process shader error:\n{}", err->display());
          break;
        case ShaderCacheError::Kind::CreateShaderModule:
          FW_ERROR(TARGET, "failed to prepare GPU pipeline: {}", err->display());
          break;
      }
    }
  }
  // Until here the main list was empty, and a lookup by id would have found nothing.
  pipelines_.entries = std::move(pipelines);
}

// The affected ids are copied out under the lock and requeued after its release. The new creations
// start only with the next process_queue.
void PipelineCache::set_shader(fw::AssetId<Shader> id, Shader shader) {
  std::vector<CachedPipelineId> affected;
  {
    auto guard = shared_.shader_cache->lock().expect("the shader cache lock is poisoned");
    affected = guard->set_shader(id, std::move(shader));
  }
  for (const CachedPipelineId p : affected) {
    // The shader cache learns ids from creation jobs, and those are made for entries of the main
    // list, so an id beyond it means that the two have fallen out of step.
    if (p >= pipelines_.entries.size()) fw::fatal("a shader names pipeline " + std::to_string(p) + " beyond the pipeline list");
    requeue(p);
  }
}

// Pipelines already made from the shader are requeued as well and cannot be looked up until they
// have been created again.
void PipelineCache::remove_shader(fw::AssetId<Shader> id) {
  std::vector<CachedPipelineId> affected;
  {
    auto guard = shared_.shader_cache->lock().expect("the shader cache lock is poisoned");
    affected = guard->remove(id);
  }
  for (const CachedPipelineId p : affected) {
    if (p >= pipelines_.entries.size()) fw::fatal("a shader names pipeline " + std::to_string(p) + " beyond the pipeline list");
    requeue(p);
  }
}

std::size_t PipelineCache::shader_count() const {
  auto guard = shared_.shader_cache->lock().expect("the shader cache lock is poisoned");
  return guard->shader_count();
}

std::optional<Shader> PipelineCache::shader(fw::AssetId<Shader> id) const {
  auto guard = shared_.shader_cache->lock().expect("the shader cache lock is poisoned");
  const Shader* s = guard->shader(id);
  // Returns a copy because the pointer leads into the cache, which other threads may change once
  // the lock is released.
  return s ? std::optional<Shader>(*s) : std::nullopt;
}

// Counts the main list only, so pipelines queued since the last process_queue are not included.
PipelineStateCounts PipelineCache::state_counts() const {
  PipelineStateCounts c;
  for (const CachedPipeline& p : pipelines_.entries) {
    if (std::holds_alternative<pipeline_state::Queued>(p.state)) ++c.queued;
    else if (std::holds_alternative<pipeline_state::Creating>(p.state)) ++c.creating;
    else if (std::holds_alternative<pipeline_state::Ok>(p.state)) ++c.ok;
    else ++c.err;
  }
  return c;
}

}  // namespace kelvo::render
