/*
 * Creates device objects by translating public descriptors into core ones, calling the core and
 * wrapping the returned id in a handle. Errors do not come back from the create functions: they go
 * to the device's shared sink with the label and call site, and when that returns the caller still
 * receives a handle around the id. Most creations share wrap for this, while shader modules,
 * encoders, views and Blas objects report and build their records themselves. Bind groups and
 * pipelines need the most translation. Device::poll is different, as it returns timeouts and wrong
 * submission indices to the caller.
 */
#include <algorithm>
#include <array>
#include <map>

#include "fw/core/log.hpp"
#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

namespace {

constexpr const char* LOG_TARGET = "kelvo::gpu_api";
constexpr const char* CORE_PROJECT_ADDRESS = "https://kelvo.invalid/gpu_core/issues";

// Does nothing without an error, so creation code can call it unconditionally. The label names the
// object in the report.
void report(const Device& device, const std::optional<gpu_core::CoreError>& error, std::string_view label,
            const char* operation, CallSite site) {
  if (!error) return;
  handle_error(*device.error_sink(), error->error_class, *error, label, operation, site);
}

gpu_core::ProgrammableStage to_core_stage(const ProgrammableStage& stage) {
  gpu_core::ProgrammableStage out;
  // A null module leaves the default id in place for the core to deal with.
  if (stage.module) out.module = stage.module->id();
  out.entry_point = stage.entry_point;
  out.zero_initialize_workgroup_memory = stage.zero_initialize_workgroup_memory;
  // A name given twice keeps the later value.
  std::map<std::string, double> constants;
  // The map also sorts by name, so the core gets a fixed order: b=1, a=2, b=3 becomes a=2, b=3.
  for (const auto& [name, value] : stage.constants) constants[name] = value;
  out.constants.assign(constants.begin(), constants.end());
  return out;
}

// Keeps a missing layout distinct from any real id, so the core sees that none was given.
std::optional<gpu_core::PipelineLayoutId> layout_id(const PipelineLayout* layout) {
  if (!layout) return std::nullopt;
  return layout->id();
}
std::optional<gpu_core::PipelineCacheId> cache_id(const PipelineCache* cache) {
  if (!cache) return std::nullopt;
  return cache->id();
}

// Exactly MAX_VERTEX_BUFFERS is accepted; one more stops with a fatal error before the core is
// called.
void check_vertex_buffer_count(std::size_t count) {
  if (count > MAX_VERTEX_BUFFERS) fw::fatal("insufficient capacity");
}

// A translator failure is logged before it is routed. The core's internal
// error names no stage, so the stages of the pipeline being made stand in.
void log_translation_error(const gpu_core::CoreError& error, const char* stages) {
  // Other kinds of error pass by silently here, as the normal report covers them.
  if (error.kind != gpu_core::ErrorKind::Internal) return;
  FW_ERROR(LOG_TARGET, "Shader translation error for stage {}: {}", stages, error.message);
  FW_ERROR(LOG_TARGET, "Please report it to {}", CORE_PROJECT_ADDRESS);
}

// What a vertex and a mesh pipeline hand the core alike: primitive,
// depth, multisample and fragment state, views and cache.
template <class Descriptor>
void copy_raster_state(const Descriptor& desc, gpu_core::RenderPipelineDescriptor& core_desc) {
  core_desc.primitive_topology = desc.primitive_topology;
  core_desc.strip_index_format = desc.strip_index_format;
  core_desc.front_face = desc.front_face;
  core_desc.cull_mode = desc.cull_mode;
  core_desc.unclipped_depth = desc.unclipped_depth;
  core_desc.depth_stencil = desc.depth_stencil;
  core_desc.sample_count = desc.sample_count;
  core_desc.alpha_to_coverage = desc.alpha_to_coverage;
  // Without a fragment stage, fragment and targets keep the defaults of the core descriptor.
  if (desc.fragment) {
    core_desc.fragment = to_core_stage(desc.fragment->stage);
    core_desc.targets = desc.fragment->targets;
  }
  core_desc.multiview = desc.multiview;
  core_desc.cache = cache_id(desc.cache);
}

}  // namespace

// Common tail of most create functions: report the error, then build a shared record around the
// id. with_sink is true for objects whose own methods may report errors later, such as
// Texture::create_view; for the others the record holds a null sink, so code working on them must
// not expect one.
template <class Record, class IdT>
std::shared_ptr<const Record> Device::wrap(const gpu_core::Created<IdT>& created, std::string_view label,
                                           const char* operation, CallSite site, bool with_sink) const {
  report(*this, created.error, label, operation, site);
  return std::make_shared<const Record>(inner_->context, created.id, with_sink ? inner_->error_sink : nullptr);
}

Features Device::features() const { return inner_->core().device_features(inner_->id); }
Limits Device::limits() const { return inner_->core().device_limits(inner_->id); }
AdapterInfo Device::adapter_info() const { return inner_->core().device_adapter_info(inner_->id); }
void Device::set_device_lost_callback(gpu_core::DeviceLostCallback callback) const {
  inner_->core().device_set_device_lost_callback(inner_->id, std::move(callback));
}
// Replaces the handler in the sink that this device's objects share, so it also affects objects
// created earlier that hold that sink.
void Device::set_error_handler(std::shared_ptr<const UncapturedErrorHandler> handler) const {
  inner_->error_sink->set_handler(std::move(handler));
}
// The sink's index goes into the handle, so the handle can refer to this very scope even when
// others are pushed after it.
ErrorScopeHandle Device::push_error_scope(ErrorScopeFilter filter) const {
  const std::uint32_t index = inner_->error_sink->push_error_scope(filter);
  return ErrorScopeHandle(inner_, index);
}

// Splits failures in two: those the caller can act on are returned as values, while a device
// failure goes to the fatal handler.
fw::Expected<PollStatus, DevicePollError> Device::poll(const DevicePollRequest& request, CallSite site) const {
  auto r = inner_->core().device_poll(inner_->id, request);
  if (r) return *r;
  const auto& e = r.error();
  switch (e.kind) {
    case gpu_core::PollError::Kind::Timeout:
      return fw::unexpected(DevicePollError{DevicePollError::Kind::Timeout, 0, 0});
    case gpu_core::PollError::Kind::WrongSubmissionIndex:
      // Carries both the index that was asked for and the last successful one, so the caller can
      // see how far off the request was. A timeout has no such numbers and leaves both at 0.
      return fw::unexpected(DevicePollError{DevicePollError::Kind::WrongSubmissionIndex, e.requested, e.last_successful});
    case gpu_core::PollError::Kind::Device:
      break;
  }
  // There is no value to return past this point, so the handler must not return. If the core
  // attached no device error, a device-lost error stands in.
  handle_fatal_error(e.device_error ? *e.device_error : gpu_core::device_lost_error("device poll failed"),
                     "Device::poll", site);
}

Buffer Device::create_buffer(const BufferDescriptor& desc, CallSite site) const {
  auto created = inner_->core().device_create_buffer(inner_->id, desc);
  auto record = wrap<CoreBuffer>(created, desc.label, "Device::create_buffer", site, true);
  auto map_context = std::make_shared<MapContext>();
  // A buffer mapped at creation starts with its whole range marked as mapped: size 256 gives the
  // pair (0, 256). No lock is taken, because the context is not shared with anyone yet. This must
  // match what the core was told through the same descriptor.
  if (desc.mapped_at_creation) map_context->get_mut().ignore_poison()->mapped_range = std::make_pair(0ull, desc.size);
  return Buffer(std::move(record), std::move(map_context), desc.size, desc.usage);
}

Texture Device::create_texture(const TextureDescriptor& desc, CallSite site) const {
  auto created = inner_->core().device_create_texture(inner_->id, desc);
  auto record = wrap<CoreTexture>(created, desc.label, "Device::create_texture", site, true);
  // The core has already had the full descriptor. The copy kept with the handle drops the label
  // and view formats, so neither can be read back from it.
  TextureDescriptor kept = desc;
  kept.label.clear();
  kept.view_formats.clear();
  return Texture(std::move(record), std::move(kept));
}

// Here inner_ is the texture's record, not the device's. Its sink is set because create_texture
// asks wrap for one. The view also receives this texture, so its handle can give access to what it
// was made from.
TextureView Texture::create_view(const TextureViewDescriptor& desc, CallSite site) const {
  auto created = inner_->core().texture_create_view(inner_->id, desc);
  if (created.error) {
    handle_error(*inner_->error_sink, created.error->error_class, *created.error, desc.label, "Texture::create_view",
                 site);
  }
  return TextureView(std::make_shared<const CoreTextureView>(inner_->context, created.id), *this);
}

Sampler Device::create_sampler(const SamplerDescriptor& desc, CallSite site) const {
  auto created = inner_->core().device_create_sampler(inner_->id, desc);
  return Sampler(wrap<CoreSampler>(created, desc.label, "Device::create_sampler", site, false));
}

BindGroupLayout Device::create_bind_group_layout(const gpu_core::BindGroupLayoutDescriptor& desc,
                                                 CallSite site) const {
  auto created = inner_->core().device_create_bind_group_layout(inner_->id, desc);
  return BindGroupLayout(wrap<CoreBindGroupLayout>(created, desc.label, "Device::create_bind_group_layout", site, false));
}

// Works in two passes over the entries. The first gathers array members into one flat list per
// kind, the second cuts those lists up again. Both must visit entries in the same order and test
// the same feature flags, otherwise a slice would take the wrong members or run past the end of
// its list.
BindGroup Device::create_bind_group(const BindGroupDescriptor& desc, CallSite site) const {
  using Kind = gpu_core::BindingResource::Kind;
  const Features& f = inner_->requested_features;
  // Taken from the features requested for the device. This flag governs sampler arrays as well as
  // texture view arrays.
  const bool texture_arrays = (f.native & gpu_core::feature::TEXTURE_BINDING_ARRAY) != 0;
  const bool buffer_arrays = (f.native & gpu_core::feature::BUFFER_BINDING_ARRAY) != 0;
  const bool tlas_arrays = (f.native & gpu_core::feature::ACCELERATION_STRUCTURE_BINDING_ARRAY) != 0;
  // A null buffer becomes a default id, so the core decides what to do with it. Views, samplers
  // and Tlas pointers get no such treatment and must be non-null.
  auto to_binding = [](const BufferBinding& b) {
    return gpu_core::BufferBinding{b.buffer ? b.buffer->id() : gpu_core::BufferId{}, b.offset, b.size};
  };

  // First pass: the members of every array, one list per kind, in entry order.
  std::vector<gpu_core::TextureViewId> views;
  std::vector<gpu_core::SamplerId> samplers;
  std::vector<gpu_core::BufferBinding> buffers;
  std::vector<gpu_core::TlasId> tlases;
  for (const auto& e : desc.entries) {
    // Single resources match none of these branches; they are translated directly in the second
    // pass and do not move a cursor.
    if (auto* a = std::get_if<std::vector<const TextureView*>>(&e.resource.value); a && texture_arrays) {
      for (auto* v : *a) views.push_back(v->id());
    } else if (auto* s = std::get_if<std::vector<const Sampler*>>(&e.resource.value); s && texture_arrays) {
      for (auto* x : *s) samplers.push_back(x->id());
    } else if (auto* b = std::get_if<std::vector<BufferBinding>>(&e.resource.value); b && buffer_arrays) {
      for (const auto& x : *b) buffers.push_back(to_binding(x));
    } else if (auto* t = std::get_if<std::vector<const Tlas*>>(&e.resource.value); t && tlas_arrays) {
      for (auto* x : *t) tlases.push_back(x->id());
    }
  }

  // Second pass: each entry takes the next n members of its list. Without the
  // matching feature the members pass as given and the core refuses them.
  std::size_t view_at = 0, sampler_at = 0, buffer_at = 0, tlas_at = 0;
  gpu_core::BindGroupDescriptor core_desc;
  core_desc.label = desc.label;
  // Without a layout the default id is sent, and the core sees it.
  if (desc.layout) core_desc.layout = desc.layout->id();
  core_desc.entries.reserve(desc.entries.size());
  for (const auto& e : desc.entries) {
    gpu_core::BindingResource r;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, BufferBinding>) {
            r.kind = Kind::Buffer;
            r.buffers.push_back(to_binding(v));
          } else if constexpr (std::is_same_v<T, std::vector<BufferBinding>>) {
            r.kind = Kind::BufferArray;
            if (buffer_arrays) {
              // The slice must be copied before the cursor moves, as both of its ends are measured
              // from the old position. An empty array copies nothing and leaves the cursor where
              // it was.
              r.buffers.assign(buffers.begin() + buffer_at, buffers.begin() + buffer_at + v.size());
              buffer_at += v.size();
            } else {
              for (const auto& x : v) r.buffers.push_back(to_binding(x));
            }
          } else if constexpr (std::is_same_v<T, const Sampler*>) {
            r.kind = Kind::Sampler;
            r.samplers.push_back(v->id());
          } else if constexpr (std::is_same_v<T, std::vector<const Sampler*>>) {
            r.kind = Kind::SamplerArray;
            if (texture_arrays) {
              r.samplers.assign(samplers.begin() + sampler_at, samplers.begin() + sampler_at + v.size());
              sampler_at += v.size();
            } else {
              for (auto* x : v) r.samplers.push_back(x->id());
            }
          } else if constexpr (std::is_same_v<T, const TextureView*>) {
            r.kind = Kind::TextureView;
            r.views.push_back(v->id());
          } else if constexpr (std::is_same_v<T, std::vector<const TextureView*>>) {
            r.kind = Kind::TextureViewArray;
            if (texture_arrays) {
              r.views.assign(views.begin() + view_at, views.begin() + view_at + v.size());
              view_at += v.size();
            } else {
              for (auto* x : v) r.views.push_back(x->id());
            }
          } else if constexpr (std::is_same_v<T, const Tlas*>) {
            r.kind = Kind::AccelerationStructure;
            r.acceleration_structures.push_back(v->id());
          } else {
            // Takes whatever alternative is left, which is the array of Tlas pointers. A type
            // added to the variant would land here, so give it a branch of its own above.
            r.kind = Kind::AccelerationStructureArray;
            if (tlas_arrays) {
              r.acceleration_structures.assign(tlases.begin() + tlas_at, tlases.begin() + tlas_at + v.size());
              tlas_at += v.size();
            } else {
              for (auto* x : v) r.acceleration_structures.push_back(x->id());
            }
          }
        },
        e.resource.value);
    // The binding number is carried along unchanged; entries are neither sorted nor checked for
    // duplicates here.
    core_desc.entries.push_back(gpu_core::BindGroupEntry{e.binding, std::move(r)});
  }
  auto created = inner_->core().device_create_bind_group(inner_->id, core_desc);
  return BindGroup(wrap<CoreBindGroup>(created, desc.label, "Device::create_bind_group", site, false));
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc, CallSite site) const {
  // Compared with the fixed MAX_BIND_GROUPS, not with the limits this device reports. A count
  // equal to it passes; one above stops before the core is called.
  if (desc.bind_group_layouts.size() > MAX_BIND_GROUPS) {
    fw::fatal("Bind group layout count " + std::to_string(desc.bind_group_layouts.size()) +
              " exceeds device bind group limit " + std::to_string(MAX_BIND_GROUPS));
  }
  gpu_core::PipelineLayoutDescriptor core_desc;
  core_desc.label = desc.label;
  core_desc.immediate_size = desc.immediate_size;
  for (const BindGroupLayout* l : desc.bind_group_layouts) {
    // A null layout leaves a gap and keeps later groups in place: {A, null, B} still puts B at
    // group 2.
    core_desc.bind_group_layouts.push_back(l ? std::optional(l->id()) : std::nullopt);
  }
  auto created = inner_->core().device_create_pipeline_layout(inner_->id, core_desc);
  return PipelineLayout(wrap<CorePipelineLayout>(created, desc.label, "Device::create_pipeline_layout", site, false));
}

// Uses default-constructed runtime checks; create_shader_module_trusted differs in passing on the
// caller's choice. The two share make_shader_module, so error handling is the same.
ShaderModule Device::create_shader_module(ShaderModuleDescriptor desc, CallSite site) const {
  return make_shader_module(std::move(desc), gpu_core::ShaderRuntimeChecks{}, site);
}

ShaderModule Device::create_shader_module_trusted(ShaderModuleDescriptor desc, gpu_core::ShaderRuntimeChecks checks,
                                                  CallSite site) const {
  return make_shader_module(std::move(desc), checks, site);
}

ShaderModule Device::make_shader_module(ShaderModuleDescriptor desc, gpu_core::ShaderRuntimeChecks checks,
                                        CallSite site) const {
  // The dummy kind has no source to compile, so it counts as a programming error and not as a
  // reportable one.
  if (desc.kind == ShaderSourceKind::Dummy) fw::fatal("found `ShaderSource::Dummy`");
  // The source text is moved out of desc here, so later steps must read it from core_desc. The
  // label is copied and remains usable in desc.
  gpu_core::ShaderModuleDescriptor core_desc{desc.label, std::move(desc.wgsl), checks};
  auto created = inner_->core().device_create_shader_module(inner_->id, core_desc);
  CompilationInfo info;
  if (created.error) {
    const auto& e = *created.error;
    // The class is decided again here instead of being taken from the core. A parse error ends as
    // Validation, a Generation error as Internal, and device loss or lack of memory keeps the
    // class it came with.
    ErrorClass cls = ErrorClass::Validation;
    if (e.kind == gpu_core::ErrorKind::ShaderModule && e.shader && e.shader->kind == gpu_core::ShaderErrorKind::Generation) {
      cls = ErrorClass::Internal;
    } else if (e.kind == gpu_core::ErrorKind::DeviceLost || e.kind == gpu_core::ErrorKind::OutOfMemory) {
      cls = e.error_class;
    }
    // handle_error takes over the error it is given, while from_error still has to read it
    // afterwards, hence the copy.
    gpu_core::CoreError duplicate = e;
    handle_error(*inner_->error_sink, cls, std::move(duplicate), desc.label, "Device::create_shader_module", site);
    info = CompilationInfo::from_error(e, core_desc.wgsl);
  }
  // The messages are stored with the module, so they can be read later without asking the core
  // again. Without an error the list is empty.
  return ShaderModule(std::make_shared<const CoreShaderModule>(inner_->context, created.id, std::move(info)));
}

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& desc, CallSite site) const {
  // Checked before any translation, so an oversized list stops early.
  check_vertex_buffer_count(desc.vertex.buffers.size());
  gpu_core::RenderPipelineDescriptor core_desc;
  core_desc.label = desc.label;
  core_desc.layout = layout_id(desc.layout);
  core_desc.vertex = to_core_stage(desc.vertex.stage);
  core_desc.vertex_buffers = desc.vertex.buffers;
  copy_raster_state(desc, core_desc);
  auto created = inner_->core().device_create_render_pipeline(inner_->id, core_desc);
  // Has to come before wrap, whose report may not return if the sink treats the error as fatal.
  // The stage text follows the descriptor: a pipeline without a fragment stage is logged as
  // VERTEX.
  if (created.error) log_translation_error(*created.error, desc.fragment ? "VERTEX | FRAGMENT" : "VERTEX");
  return RenderPipeline(wrap<CoreRenderPipeline>(created, desc.label, "Device::create_render_pipeline", site, true));
}

RenderPipeline Device::create_mesh_pipeline(const MeshPipelineDescriptor& desc, CallSite site) const {
  gpu_core::RenderPipelineDescriptor core_desc;
  core_desc.label = desc.label;
  // Mesh pipelines share the core's render pipeline descriptor and create call; this flag is what
  // tells them apart.
  core_desc.is_mesh_pipeline = true;
  core_desc.layout = layout_id(desc.layout);
  if (desc.task) core_desc.task = to_core_stage(*desc.task);
  // The mesh stage travels in the vertex slot, so that slot must be read together with
  // is_mesh_pipeline. No vertex buffers are set.
  core_desc.vertex = to_core_stage(desc.mesh);
  copy_raster_state(desc, core_desc);
  auto created = inner_->core().device_create_render_pipeline(inner_->id, core_desc);
  if (created.error) log_translation_error(*created.error, desc.task ? "TASK | MESH | FRAGMENT" : "MESH | FRAGMENT");
  return RenderPipeline(wrap<CoreRenderPipeline>(created, desc.label, "Device::create_render_pipeline", site, true));
}

ComputePipeline Device::create_compute_pipeline(const ComputePipelineDescriptor& desc, CallSite site) const {
  gpu_core::ComputePipelineDescriptor core_desc;
  core_desc.label = desc.label;
  core_desc.layout = layout_id(desc.layout);
  core_desc.stage = to_core_stage(desc.stage);
  core_desc.cache = cache_id(desc.cache);
  auto created = inner_->core().device_create_compute_pipeline(inner_->id, core_desc);
  if (created.error) log_translation_error(*created.error, "COMPUTE");
  return ComputePipeline(wrap<CoreComputePipeline>(created, desc.label, "Device::create_compute_pipeline", site, true));
}

PipelineCache Device::create_pipeline_cache(const PipelineCacheDescriptor& desc, CallSite site) const {
  gpu_core::PipelineCacheDescriptor core_desc{desc.label, desc.data, desc.fallback};
  auto created = inner_->core().device_create_pipeline_cache(inner_->id, core_desc);
  return PipelineCache(
      wrap<CorePipelineCache>(created, desc.label, "Device::device_create_pipeline_cache_init", site, false));
}

// An empty optional from the core is passed on as it is, so callers must be ready for a cache that
// has no data to give.
std::optional<std::vector<std::uint8_t>> PipelineCache::get_data() const {
  return inner()->core().pipeline_cache_get_data(id());
}

// Each encoder starts with its own fresh actions object, so deferred maps and callbacks of
// different encoders do not mix. The label is given to the core and also kept by the encoder,
// which needs it if finish fails.
CommandEncoder Device::create_command_encoder(const std::string& label, CallSite site) const {
  auto created = inner_->core().device_create_command_encoder(inner_->id, gpu_core::CommandEncoderDescriptor{label});
  report(*this, created.error, label, "Device::create_command_encoder", site);
  return CommandEncoder(CoreCommandEncoder(inner_->context, created.id, inner_->error_sink), label,
                        std::make_shared<CommandBufferActions>());
}

QuerySet Device::create_query_set(const QuerySetDescriptor& desc, CallSite site) const {
  auto created = inner_->core().device_create_query_set(inner_->id, desc);
  // Reported with an empty label. Count and type are kept in the handle, so they can be known
  // without a core call.
  return QuerySet(wrap<CoreQuerySet>(created, {}, "Device::create_query_set", site, false), desc.count, desc.type);
}

// Does not go through wrap, because the core also returns a handle that goes into the Blas beside
// the record. The sink is set, as preparing and querying compaction report through it.
Blas Device::create_blas(const BlasDescriptor& desc, CallSite site) const {
  gpu_core::BlasDescriptor core_desc{desc.label, desc.flags, desc.update_mode, desc.triangles, desc.aabbs};
  auto created = inner_->core().device_create_blas(inner_->id, core_desc);
  report(*this, created.error, desc.label, "Device::create_blas", site);
  return Blas(created.handle, std::make_shared<const CoreBlas>(inner_->context, created.id, inner_->error_sink));
}

// The same max_instances reaches the core and the Tlas handle, so both sides work from one limit.
Tlas Device::create_tlas(const gpu_core::TlasDescriptor& desc, CallSite site) const {
  auto created = inner_->core().device_create_tlas(inner_->id, desc);
  return Tlas(wrap<CoreTlas>(created, desc.label, "Device::create_tlas", site, false), desc.max_instances);
}

}  // namespace kelvo::gpu_api
