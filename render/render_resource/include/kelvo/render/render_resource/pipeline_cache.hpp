#pragma once
// The render world's registry of GPU pipelines.
//
// Renderers queue render, compute and mesh-shading pipeline descriptions
// from any thread and get an id at once (the entry's position for ever).
// Once a frame process_queue moves queued entries into the list and starts
// their creation: on the async compute task pool by default, or on the
// calling thread when compilation is synchronous. Callers look a pipeline up
// by id each frame until it is ready; a shader change puts every pipeline
// using it back into the queue.
//
// The cache also deduplicates bind-group layouts (equal descriptions share
// one GPU layout and id) and pipeline layouts (by layout ids in order and
// immediate size), and holds the base shader definitions every shader gets.
//
// Locks: new_pipelines (poison ignored), the bind-group-layout cache, the
// shader cache and the pipeline-layout cache (poison fatal). Creation tasks
// take the shader cache, then the pipeline-layout cache, and compile with no
// lock held; the render thread holds only the bind-group-layout cache while
// it starts a task, which tasks never take.
//
// Lifetime: a creation the cache started never outlives it. Dropping the
// cache (or moving another over it) waits for creations already running on
// the pool and skips those that have not started, and a creation a shader
// change replaced is kept until it ends. A creation left running would go on
// compiling on a pool thread (the pools live until process exit) after the
// app is gone and into the static destructors at exit, whose tables the
// shader translator is still reading. The wait costs at most the creations
// in flight, each one shader compile.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "fw/asset/asset_event.hpp"
#include "fw/core/mutex.hpp"
#include "fw/ecs/messages.hpp"
#include "fw/ecs/world.hpp"
#include "fw/core/task.hpp"
#include "kelvo/render/render_resource/driver_pipeline_cache.hpp"
#include "kelvo/render/render_resource/pipeline_descriptor.hpp"
#include "kelvo/render/render_resource/render_device.hpp"
#include "kelvo/render/shader/shader_cache.hpp"

namespace kelvo::render {

struct CachedRenderPipelineId {
  std::size_t id = 0;
  friend bool operator==(CachedRenderPipelineId, CachedRenderPipelineId) = default;
};
struct CachedComputePipelineId {
  std::size_t id = 0;
  friend bool operator==(CachedComputePipelineId, CachedComputePipelineId) = default;
};

using PipelineDescriptor = std::variant<std::unique_ptr<RenderPipelineDescriptor>,
                                        std::unique_ptr<ComputePipelineDescriptor>,
                                        std::unique_ptr<MeshPipelineDescriptor>>;

// A created pipeline: render, compute, or mesh-shading render.
struct CreatedPipeline {
  enum class Kind : std::uint8_t { Render, Compute, MeshShading };
  Kind kind = Kind::Render;
  std::optional<RenderPipeline> render;
  std::optional<ComputePipeline> compute;
};

using PipelineResult = fw::Expected<CreatedPipeline, ShaderCacheError>;

namespace pipeline_state {
struct Queued {};
struct Creating {
  fw::Task<PipelineResult> task;
  // Set when a shader change replaced the creation: if it has not started
  // it does nothing when it runs.
  std::shared_ptr<std::atomic<bool>> superseded;
};
using Ok = CreatedPipeline;
using Err = ShaderCacheError;
}  // namespace pipeline_state

using CachedPipelineState =
    std::variant<pipeline_state::Queued, pipeline_state::Creating, pipeline_state::Ok, pipeline_state::Err>;

struct CachedPipeline {
  PipelineDescriptor descriptor;
  CachedPipelineState state;
};

// Bind-group layouts by description.
class BindGroupLayoutCache {
public:
  BindGroupLayout get(const RenderDevice& device, const BindGroupLayoutDescriptor& descriptor);
  std::size_t len() const { return layouts_.size(); }

private:
  std::unordered_map<BindGroupLayoutDescriptor, BindGroupLayout, BindGroupLayoutDescriptorHash> layouts_;
};

// Pipeline layouts by (bind-group layout ids in order, immediate size).
class PipelineLayoutCache {
public:
  gpu_api::PipelineLayout get(const RenderDevice& device, const std::vector<BindGroupLayout>& layouts,
                              std::uint32_t immediate_size);
  std::size_t len() const { return layouts_.size(); }

private:
  struct Key {
    std::vector<std::uint32_t> ids;
    std::uint32_t immediate_size = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  std::unordered_map<Key, gpu_api::PipelineLayout, KeyHash> layouts_;
};

// The shared handles a creation task owns.
struct PipelineCreationShared {
  RenderDevice device;
  std::shared_ptr<fw::Mutex<ShaderCache>> shader_cache;
  std::shared_ptr<fw::Mutex<PipelineLayoutCache>> layout_cache;
  std::shared_ptr<DriverPipelineCache> driver_cache;
};

// One creation, self-contained so it can run on any thread.
struct PipelineCreationJob {
  CachedPipelineId id = 0;
  PipelineDescriptor descriptor;  // a copy; the entry keeps its own
  std::vector<BindGroupLayout> layouts;
  PipelineCreationShared shared;
};

// Runs a job to completion (never waits on anything).
PipelineResult create_pipeline(PipelineCreationJob job);

// The cache's pipeline list and the lifetime of the creations it started:
// dropping the list, or moving another over it, first settles them (see
// Lifetime above). Kept apart from the cache so the cache's own members move
// by default and none can be left out of a hand-written move.
struct PipelineList {
  std::vector<CachedPipeline> entries;
  // Creations whose entry a shader change re-queued, until they end.
  std::vector<fw::Task<PipelineResult>> superseded;
  // Set once the list is going: a creation that starts after it does
  // nothing. Null once moved from.
  std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);

  PipelineList() = default;
  PipelineList(PipelineList&&) noexcept = default;
  PipelineList& operator=(PipelineList&& other) noexcept;
  PipelineList(const PipelineList&) = delete;
  PipelineList& operator=(const PipelineList&) = delete;
  ~PipelineList() { settle(); }

  // Stops creations from starting and waits for the running ones; their
  // results are released on this thread.
  void settle() noexcept;
};

// Counts of pipelines by state, for reports.
struct PipelineStateCounts {
  std::size_t queued = 0, creating = 0, ok = 0, err = 0;
};

class PipelineCache {
public:
  PipelineCache(RenderDevice device, bool synchronous);
  // Also opens the driver pipeline cache from the environment.
  static PipelineCache create(gpu_api::Device device, bool synchronous) {
    return PipelineCache(RenderDevice{std::move(device)}, synchronous);
  }
  // Dropping the cache or moving another over it settles this cache's
  // creations (its PipelineList does).
  PipelineCache(PipelineCache&&) noexcept = default;
  PipelineCache& operator=(PipelineCache&&) noexcept = default;
  PipelineCache(const PipelineCache&) = delete;
  PipelineCache& operator=(const PipelineCache&) = delete;
  ~PipelineCache() = default;

  // Any thread. The id is the count of entries plus queued ones before it.
  CachedRenderPipelineId queue_render_pipeline(RenderPipelineDescriptor descriptor) const;
  CachedComputePipelineId queue_compute_pipeline(ComputePipelineDescriptor descriptor) const;
  CachedRenderPipelineId queue_mesh_pipeline(MeshPipelineDescriptor descriptor) const;

  // Any thread; equal descriptions give the same layout and id.
  BindGroupLayout get_bind_group_layout(const BindGroupLayoutDescriptor& descriptor) const;

  // The pipeline when the entry exists, is ready and of that kind.
  const RenderPipeline* get_render_pipeline(CachedRenderPipelineId id) const;
  const ComputePipeline* get_compute_pipeline(CachedComputePipelineId id) const;
  const CachedPipeline* pipeline(std::size_t id) const {
    return id < pipelines_.entries.size() ? &pipelines_.entries[id] : nullptr;
  }
  std::size_t len() const { return pipelines_.entries.size(); }

  // Processes the queue first when the id is not in the list yet; waits for
  // a running creation.
  void block_on_render_pipeline(CachedRenderPipelineId id);

  // Once a frame, exclusive.
  void process_queue();

  // Exclusive; re-queue every pipeline using the shader.
  void set_shader(fw::AssetId<Shader> id, Shader shader);
  void remove_shader(fw::AssetId<Shader> id);

  const ShaderDefs& base_shader_defs() const { return base_shader_defs_; }
  // Adds definitions every shader gets from now on, after the device's; one
  // of an existing name replaces it in place. Plugins call it while the app
  // finishes: shaders are handed over with the base definitions at their
  // intake, so one already taken in keeps what it was given.
  void add_base_shader_defs(const ShaderDefs& defs);
  bool synchronous_pipeline_compilation() const { return synchronous_; }
  const gpu_api::Device& device() const { return device_.device; }
  const RenderDevice& render_device() const { return device_; }
  const std::shared_ptr<DriverPipelineCache>& driver_cache() const { return shared_.driver_cache; }
  std::size_t shader_count() const;
  // A copy of the shader the cache holds under `id`, as it was handed over.
  std::optional<Shader> shader(fw::AssetId<Shader> id) const;
  PipelineStateCounts state_counts() const;

  // Set at creation; the first shader extraction hands over every shader
  // and clears it.
  bool load_all_shaders_pending = true;

  // ExtractSchedule: keeps the cache's shaders in step with the main world.
  static void extract_shaders(fw::World& render_world);
  // Render set of Render: once a frame.
  static void process_pipeline_queue_system(fw::World& render_world);

  // Tests: the cache with an explicit driver cache record.
  PipelineCache(RenderDevice device, bool synchronous, std::shared_ptr<DriverPipelineCache> driver_cache);

private:
  void start_creation(CachedPipelineId id, CachedPipeline& entry);
  std::size_t push_new(PipelineDescriptor descriptor) const;
  // Re-queues an entry; a running creation moves to the superseded list.
  void requeue(CachedPipelineId id);

  RenderDevice device_;
  bool synchronous_ = false;
  ShaderDefs base_shader_defs_;
  PipelineCreationShared shared_;
  std::shared_ptr<fw::Mutex<BindGroupLayoutCache>> bind_group_layout_cache_;
  std::unordered_set<CachedPipelineId> waiting_pipelines_;
  std::unique_ptr<fw::Mutex<std::vector<CachedPipeline>>> new_pipelines_;
  // Position in the main world's shader events.
  fw::MessageCursor<fw::AssetEvent<Shader>> shader_events_;
  // Last, so that a drop settles the creations before anything else goes.
  // A move assigns it after the other members: what a creation uses it owns
  // itself (its PipelineCreationShared), so the order is safe there too.
  PipelineList pipelines_;
};

// Base definitions from the device limits: AVAILABLE_STORAGE_BUFFER_BINDINGS
// (unsigned n), __GE_3, __GE_4 and __GE_6 (booleans), in that order. __GE_4
// is the visibility-range table's threshold: the render core's buffer, the
// mesh view layout and the shader declaration all switch to storage there.
ShaderDefs base_shader_defs_for(const gpu_core::Limits& limits);

// "1" and other values than "", "0" and "false" ask for the failing
// pipeline's stages in the log.
bool verbose_shader_error_requested(const fw::EnvValue& value);

// The verbose log's context of a pipeline: one stage alone, or "vertex
// {}\n\nfragment {}" (mesh variants join their stages the same way).
std::string describe_pipeline(const PipelineDescriptor& descriptor);

// The cache's shader-module loader: a validation error scope around the
// module's creation; an error caught at once is returned with its
// description.
fw::Expected<gpu_api::ShaderModule, std::string> load_shader_module(const gpu_api::Device& device,
                                                                    const std::string& wgsl, bool validate);

}  // namespace kelvo::render
