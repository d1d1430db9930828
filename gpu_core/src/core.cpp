/*
 * Builds a Core over a backend and serves creation of query sets, command encoders and
 * acceleration structures, the drops, and the inspection calls. The state sits in one Global
 * behind g_: registries map ids to shared objects and are reached here under g_->mutex, while the
 * call log has its own log_mutex. Creations pass a build lambda to create_object, which finds the
 * device, takes an injected fault, runs the lambda and registers the result. A failed creation
 * therefore still yields an id, whose entry holds no object and which is_valid reports as false.
 */
#include <algorithm>
#include <cstring>

#include "core_creation.hpp"
#include "global_state.hpp"
#include "kelvo/gpu_core/wgsl/overrides.hpp"
#include "pipeline_layouts.hpp"
#include "software_backend.hpp"

namespace kelvo::gpu_core {

// Turns a lost device into an error, so callers have one thing to test: the result is null
// whenever `err` is set, even if the device was found. Callers dereference the pointer without a
// further check once `err` is empty. Call it with g.mutex held, as create_object does, since it
// reads the registry and the lost flag.
std::shared_ptr<DeviceObj> device_of(Global& g, DeviceId id, std::optional<CoreError>& err) {
  auto dev = g.lookup(g.devices, id, err);
  // An error that is already set is kept, so the first cause is the one reported.
  if (dev && dev->lost && !err) err = device_lost_error("Parent device is lost: " + dev->lost_message);
  return (err ? nullptr : dev);
}

Core::Core(std::unique_ptr<Backend> backend, InstanceDescriptor descriptor) : g_(std::make_unique<Global>()) {
  g_->backend = std::move(backend);
  g_->descriptor = descriptor;
}

// The destructor is defined here because the unique_ptr to Global can delete it only where Global
// is a complete type, which global_state.hpp provides.
Core::~Core() = default;

std::shared_ptr<Core> Core::create_software(std::vector<AdapterConfig> adapters, std::uint64_t budget,
                                            InstanceDescriptor descriptor) {
  // An empty list is filled with the default configuration, so the software backend starts with at
  // least one adapter.
  if (adapters.empty()) adapters.push_back(default_adapter_config());
  return create(std::make_unique<SoftwareBackend>(std::move(adapters), budget), descriptor);
}

// The software factory ends here too. The backend must not be null, because its name is read for
// the first log line.
std::shared_ptr<Core> Core::create(std::unique_ptr<Backend> backend, InstanceDescriptor descriptor) {
  std::shared_ptr<Core> core(new Core(std::move(backend), descriptor));
  core->g_->write_log("create_global webvane backend=" + core->g_->backend->name());
  return core;
}

// The lambda runs inside create_object with the global lock held and with `q` made but not yet
// registered. Returning an error from it leaves an invalid entry under the new id. The checks come
// before the backend call, so a rejected descriptor creates no native set.
Created<QuerySetId> Core::device_create_query_set_unrecorded(DeviceId device, const QuerySetDescriptor& desc) {
  Global& g = *g_;
  return create_object<QuerySetObj, ObjectKind::QuerySet>(
      g, g.query_sets, device, desc.label, "device_create_query_set", [&](DeviceObj& dev, QuerySetObj& q) -> std::optional<CoreError> {
        // Both ends count: 1 and 4096 pass, 0 and 4097 fail.
        if (desc.count == 0 || desc.count > 4096) return validation_error("Query set count must be in 1..=4096");
        if (desc.type == QueryType::Timestamp && (dev.features.webgpu & feature::TIMESTAMP_QUERY) == 0) {
          return validation_error("Timestamp queries need the TIMESTAMP_QUERY feature");
        }
        // This feature bit lives in the native mask, while the timestamp bit above lives in the
        // webgpu mask; testing the wrong mask would read an unrelated bit.
        if (desc.type == QueryType::PipelineStatistics && (dev.features.native & feature::PIPELINE_STATISTICS_QUERY) == 0) {
          return validation_error("Pipeline statistics queries need the PIPELINE_STATISTICS_QUERY feature");
        }
        // The mask needs at least one bit set and no bit outside ALL, so a mix of known and
        // unknown statistics is rejected as a whole.
        if (desc.type == QueryType::PipelineStatistics &&
            (desc.pipeline_statistics == 0 || (desc.pipeline_statistics & ~pipeline_statistic::ALL) != 0)) {
          return validation_error("Pipeline statistics must name at least one known statistic");
        }
        q.desc = desc;
        // Results start as zeros, with query_result_words values for each query: 10 queries of 2
        // words take 20 slots. The cast to size_t keeps the product from being computed in a
        // narrower type.
        q.values.assign(static_cast<std::size_t>(desc.count) * query_result_words(desc), 0);
        q.native = g.backend->create_query_set(desc);
        return std::nullopt;
      });
}

Created<CommandEncoderId> Core::device_create_command_encoder_unrecorded(DeviceId device, const CommandEncoderDescriptor& desc) {
  Global& g = *g_;
  return create_object<CommandEncoderObj, ObjectKind::CommandEncoder>(
      g, g.encoders, device, desc.label, "device_create_command_encoder",
      [&](DeviceObj&, CommandEncoderObj& e) -> std::optional<CoreError> {
        // The command list comes from the pool in Global. command_encoder_finish later moves it on
        // into the command buffer.
        e.commands = g.spare_command_lists.take();
        return std::nullopt;
      });
}

Core::CreatedBlas Core::device_create_blas(DeviceId device, const BlasDescriptor& desc) {
  // The recorder gets only the name of this call, not its arguments, and gets it before the checks
  // run.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"device_create_blas"});
  Global& g = *g_;
  auto r = create_object<BlasObj, ObjectKind::Blas>(
      g, g.blases, device, desc.label, "device_create_blas", [&](DeviceObj& dev, BlasObj& b) -> std::optional<CoreError> {
        if ((dev.features.native & feature::EXPERIMENTAL_RAY_QUERY) == 0) return validation_error("Acceleration structures need the EXPERIMENTAL_RAY_QUERY feature");
        if (!desc.triangles.empty() && !desc.aabbs.empty()) return validation_error("A bottom-level structure holds triangles or boxes, not both");
        // The check above leaves at least one of the two lists empty, so the sum is the length of
        // the list in use.
        if (desc.triangles.size() + desc.aabbs.size() > dev.limits.max_blas_geometry_count) return validation_error("Too many geometries");
        b.desc = desc;
        // The operators % and * bind equally and from left to right, so the low 32 bits of the id
        // are taken first and then spaced 0x100 apart. An id whose low bits are 5 gives
        // 0x1000'0500.
        b.handle = 0x1000'0000ull + b.raw % (1ull << 32) * 0x100;
        return std::nullopt;
      });
  CreatedBlas out{r.id, std::nullopt, r.error};
  // create_object returns just an id and an error, so the handle is worked out again from the id.
  // It must stay the same formula as in the lambda above and in queue_compact_blas. A failed
  // creation leaves the handle empty.
  if (!r.error) out.handle = 0x1000'0000ull + r.id.raw % (1ull << 32) * 0x100;
  return out;
}

Created<TlasId> Core::device_create_tlas(DeviceId device, const TlasDescriptor& desc) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"device_create_tlas"});
  Global& g = *g_;
  return create_object<TlasObj, ObjectKind::Tlas>(
      g, g.tlases, device, desc.label, "device_create_tlas", [&](DeviceObj& dev, TlasObj& t) -> std::optional<CoreError> {
        if ((dev.features.native & feature::EXPERIMENTAL_RAY_QUERY) == 0) return validation_error("Acceleration structures need the EXPERIMENTAL_RAY_QUERY feature");
        // max_instances is the capacity that command_encoder_build_acceleration_structures later
        // holds each build to.
        if (desc.max_instances > dev.limits.max_tlas_instance_count) return validation_error("Too many instances");
        t.desc = desc;
        return std::nullopt;
      });
}

// ---------------------------------------------------------------- drops

void Core::adapter_drop(AdapterId id) { g_->drop(g_->adapters, id, "adapter_drop"); }
void Core::device_drop(DeviceId id) {
  // The device's last submissions keep objects alive until they have run.
  {
    // The lock lasts for this block and is released before the drop starts. The progress result is
    // discarded, as the call is made for its effect on outstanding work.
    std::lock_guard<std::mutex> lock(g_->mutex);
    (void)g_->backend->work_progress(Backend::ALL_WORK);
  }
  g_->drop(g_->devices, id, "device_drop");
}
// A drop gives up the id, which need not end the object: a recorded copy, for example, holds
// shared pointers to its buffers and keeps them alive after their ids are gone.
void Core::queue_drop(QueueId id) { g_->drop(g_->queues, id, "queue_drop"); }
void Core::buffer_drop(BufferId id) {
  {
    // A pending mapping of a dropped buffer fails at the next poll.
    std::lock_guard<std::mutex> lock(g_->mutex);
    // The flag is set on the object itself, so holders of a shared pointer see it after the id is
    // gone. It has to happen before the drop, while the id can still be found; an unknown id is
    // ignored.
    if (auto b = g_->find(g_->buffers, id)) b->destroyed = true;
  }
  g_->drop(g_->buffers, id, "buffer_drop");
}
void Core::texture_drop(TextureId id) { g_->drop(g_->textures, id, "texture_drop"); }
void Core::texture_view_drop(TextureViewId id) { g_->drop(g_->views, id, "texture_view_drop"); }
void Core::sampler_drop(SamplerId id) { g_->drop(g_->samplers, id, "sampler_drop"); }
void Core::bind_group_layout_drop(BindGroupLayoutId id) { g_->drop(g_->bind_group_layouts, id, "bind_group_layout_drop"); }
void Core::bind_group_drop(BindGroupId id) { g_->drop(g_->bind_groups, id, "bind_group_drop"); }
void Core::pipeline_layout_drop(PipelineLayoutId id) { g_->drop(g_->pipeline_layouts, id, "pipeline_layout_drop"); }
void Core::shader_module_drop(ShaderModuleId id) { g_->drop(g_->shader_modules, id, "shader_module_drop"); }
void Core::render_pipeline_drop(RenderPipelineId id) { g_->drop(g_->render_pipelines, id, "render_pipeline_drop"); }
void Core::compute_pipeline_drop(ComputePipelineId id) { g_->drop(g_->compute_pipelines, id, "compute_pipeline_drop"); }
void Core::pipeline_cache_drop(PipelineCacheId id) { g_->drop(g_->pipeline_caches, id, "pipeline_cache_drop"); }
void Core::query_set_drop(QuerySetId id) { g_->drop(g_->query_sets, id, "query_set_drop"); }
void Core::command_encoder_drop(CommandEncoderId id) { g_->drop(g_->encoders, id, "command_encoder_drop"); }
void Core::command_buffer_drop(CommandBufferId id) { g_->drop(g_->command_buffers, id, "command_buffer_drop"); }
void Core::blas_drop(BlasId id) { g_->drop(g_->blases, id, "blas_drop"); }
void Core::tlas_drop(TlasId id) { g_->drop(g_->tlases, id, "tlas_drop"); }
void Core::surface_drop(SurfaceId id) { g_->drop(g_->surfaces, id, "surface_drop"); }
void Core::staging_buffer_drop(StagingBufferId id) { g_->drop(g_->staging, id, "staging_buffer_drop"); }

// ---------------------------------------------------------------- inspection

void Core::inject_fault(const std::string& operation, CoreError error, std::uint32_t times) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  g_->faults[operation] = Fault{std::move(error), times};
}

// The flag is put on the buffer object, so an id that finds no object changes nothing.
void Core::fail_next_mapping(BufferId id) {
  std::lock_guard<std::mutex> lock(g_->mutex);
  if (auto b = g_->find(g_->buffers, id)) b->fail_next_map = true;
}

// Plain lines already carry their text. Pass commands are kept as an operation with numeric
// arguments and become text here, when the log is read.
std::string Global::LogLine::to_text(const std::string& text) const {
  if (!pass_command) return text;
  using Op = PassCommand::Op;
  auto n = [&](int i) { return std::to_string(args[i]); };
  switch (op) {
    case Op::DrawIndexed:
      // base_vertex is signed but shares the argument array with the unsigned values, so it is
      // cast back: a stored 0xFFFFFFFF prints as -1.
      return "draw_indexed indices=" + n(0) + " instances=" + n(1) + " first_index=" + n(2) +
             " base_vertex=" + std::to_string(static_cast<std::int32_t>(args[3])) + " first_instance=" + n(4);
    case Op::Dispatch: return "dispatch " + n(0) + "x" + n(1) + "x" + n(2);
    // An operation other than the two above is printed as a plain draw, so a new kind of logged
    // command needs its own case.
    default: return "draw vertices=" + n(0) + " instances=" + n(1) + " first_vertex=" + n(2) + " first_instance=" + n(3);
  }
}

// The lines are copied out as strings under log_mutex, so the caller's list is not affected by
// later logging or clearing.
std::vector<std::string> Core::call_log() const {
  std::lock_guard<std::mutex> lock(g_->log_mutex);
  std::vector<std::string> out;
  out.reserve(g_->log.size());
  g_->log.for_each([&](const Global::LogLine& l, const std::string& text) { out.push_back(l.to_text(text)); });
  return out;
}

void Core::set_call_log_limit(std::size_t lines) {
  std::lock_guard<std::mutex> lock(g_->log_mutex);
  g_->log_limit = lines;
  // The new limit also applies to lines already stored, not just to later ones.
  g_->log.trim(lines);
}

void Core::clear_call_log() {
  std::lock_guard<std::mutex> lock(g_->log_mutex);
  g_->log.clear();
}

// Reads an atomic counter without the global lock, so the number can be out of date as soon as it
// is returned while other threads work. The enum's integer value is the array index.
std::size_t Core::live_objects(ObjectKind kind) const {
  return static_cast<std::size_t>(g_->live->counts[static_cast<int>(kind)].load());
}

std::uint64_t Core::memory_in_use() const { return g_->backend->bytes_in_use(); }

bool Core::is_valid(ObjectKind kind, std::uint64_t raw) const {
  std::lock_guard<std::mutex> lock(g_->mutex);
  // An entry with a null object is what a failed creation leaves behind, so finding the id is not
  // enough. The parameter is `auto&` because the registries differ in type.
  auto check = [raw](auto& reg) {
    auto it = reg.entries.find(raw);
    return it != reg.entries.end() && it->second.object != nullptr;
  };
  switch (kind) {
    case ObjectKind::Adapter: return check(g_->adapters);
    case ObjectKind::Device: return check(g_->devices);
    case ObjectKind::Queue: return check(g_->queues);
    case ObjectKind::Buffer: return check(g_->buffers);
    case ObjectKind::Texture: return check(g_->textures);
    case ObjectKind::TextureView: return check(g_->views);
    case ObjectKind::Sampler: return check(g_->samplers);
    case ObjectKind::BindGroupLayout: return check(g_->bind_group_layouts);
    case ObjectKind::BindGroup: return check(g_->bind_groups);
    case ObjectKind::PipelineLayout: return check(g_->pipeline_layouts);
    case ObjectKind::ShaderModule: return check(g_->shader_modules);
    case ObjectKind::RenderPipeline: return check(g_->render_pipelines);
    case ObjectKind::ComputePipeline: return check(g_->compute_pipelines);
    case ObjectKind::PipelineCache: return check(g_->pipeline_caches);
    case ObjectKind::QuerySet: return check(g_->query_sets);
    case ObjectKind::CommandEncoder: return check(g_->encoders);
    case ObjectKind::CommandBuffer: return check(g_->command_buffers);
    case ObjectKind::Blas: return check(g_->blases);
    case ObjectKind::Tlas: return check(g_->tlases);
    case ObjectKind::Surface: return check(g_->surfaces);
    case ObjectKind::StagingBuffer: return check(g_->staging);
  }
  // Reached when `kind` holds a value that matches none of the cases.
  return false;
}

// An unknown queue gives 0. The value is stored on the device, which the queue reaches through its
// own pointer.
SubmissionIndex Core::last_successful_submission(QueueId queue) const {
  std::lock_guard<std::mutex> lock(g_->mutex);
  auto q = g_->find(g_->queues, queue);
  return q ? q->dev->last_successful : 0;
}

void Core::register_host_kernel(ShaderModuleId module, const std::string& entry_point, HostKernel kernel) {
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(recording::Op::Unrecorded, recording::Unrecorded{"register_host_kernel"});
  std::lock_guard<std::mutex> lock(g_->mutex);
  // The kernel is stored under the raw id and entry point without looking the module up.
  // Registering the same pair again replaces the earlier kernel.
  g_->kernels[{module.raw, entry_point}] = std::move(kernel);
}

}  // namespace kelvo::gpu_core
