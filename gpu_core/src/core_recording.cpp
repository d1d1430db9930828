// The recording hooks of the calls whose record needs their result (the id
// made, the submission's index): each public call runs the call itself and,
// while a recording runs, writes it. Calls that need no result carry their
// hook at the top of their own body.

#include "global_state.hpp"

namespace kelvo::gpu_core {

namespace rec = recording;

// Refuses a second recording by checking recorder_owner, not the published recorder pointer.
// mark_frame_end clears that pointer when a recording finishes but leaves the owner set, so a
// later start is refused even after the first recording has ended. A failed open returns its error
// before the owner is set, so another attempt is still possible.
std::optional<std::string> Core::start_recording(const std::string& path, std::uint64_t last_frame) {
  if (g_->recorder_owner) return "the core has made its GPU recording already";
  std::string error;
  auto recorder = Recorder::open(path, last_frame, error);
  if (!recorder) return error;
  g_->recorder_owner = std::move(recorder);
  // Publishing comes last: from this store on, the hooks can find the recorder, so it must be
  // fully opened and owned first. The release order makes its contents visible to a thread that
  // reads the pointer with acquire.
  g_->recorder.store(g_->recorder_owner.get(), std::memory_order_release);
  return std::nullopt;
}

// Closes the current frame in the recorder, then asks whether that ended the recording. The order
// matters because frame_end may be what makes the recorder inactive.
void Core::mark_frame_end() {
  Recorder* r = g_->rec();
  if (!r) [[likely]] return;
  r->frame_end();
  // A finished recording costs the calls after it nothing: the recorder
  // stays alive (a call may be inside it) but the hooks no longer see it.
  if (!r->active()) g_->recorder.store(nullptr, std::memory_order_relaxed);
}

// Tests both the published pointer and the recorder's own state, since a recorder can already be
// inactive while the pointer to it is still set.
bool Core::recording() const {
  Recorder* r = g_->rec();
  return r && r->active();
}

Created<BufferId> Core::device_create_buffer(DeviceId device, const BufferDescriptor& desc) {
  auto created = device_create_buffer_unrecorded(device, desc);
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // A buffer mapped at creation is writable without any later map call, so the recorder learns
    // of the mapping here. A failed creation has no mapping to announce, yet its record is still
    // written below with the id that came back.
    if (desc.mapped_at_creation && !created.error) r->mapping_requested(created.id, MapMode::Write);
    r->record(rec::Op::CreateBuffer, rec::CreateBuffer{device, desc, created.id});
  }
  return created;
}

// The other creations from a device and a descriptor.
#define KELVO_RECORD_CREATION(NAME, OP, DESC)                                                          \
  Created<decltype(rec::OP::result)> Core::NAME(DeviceId device, const DESC& desc) {                   \
    auto created = NAME##_unrecorded(device, desc);                                                     \
    if (Recorder* r = g_->rec()) [[unlikely]] r->record(rec::Op::OP, rec::OP{device, desc, created.id}); \
    return created;                                                                                     \
  }

// Each line defines one public method whose return type comes from the result field of its record.
// This one makes device_create_texture call device_create_texture_unrecorded, then write
// rec::CreateTexture with the device, the descriptor and the new id. The record is written whether
// or not the creation reported an error.
KELVO_RECORD_CREATION(device_create_texture, CreateTexture, TextureDescriptor)
KELVO_RECORD_CREATION(device_create_sampler, CreateSampler, SamplerDescriptor)
KELVO_RECORD_CREATION(device_create_bind_group_layout, CreateBindGroupLayout, BindGroupLayoutDescriptor)
KELVO_RECORD_CREATION(device_create_bind_group, CreateBindGroup, BindGroupDescriptor)
KELVO_RECORD_CREATION(device_create_pipeline_layout, CreatePipelineLayout, PipelineLayoutDescriptor)
KELVO_RECORD_CREATION(device_create_shader_module, CreateShaderModule, ShaderModuleDescriptor)
KELVO_RECORD_CREATION(device_create_render_pipeline, CreateRenderPipeline, RenderPipelineDescriptor)
KELVO_RECORD_CREATION(device_create_compute_pipeline, CreateComputePipeline, ComputePipelineDescriptor)
KELVO_RECORD_CREATION(device_create_pipeline_cache, CreatePipelineCache, PipelineCacheDescriptor)
KELVO_RECORD_CREATION(device_create_query_set, CreateQuerySet, QuerySetDescriptor)
KELVO_RECORD_CREATION(device_create_command_encoder, CreateCommandEncoder, CommandEncoderDescriptor)
#undef KELVO_RECORD_CREATION

Created<TextureViewId> Core::texture_create_view(TextureId texture, const TextureViewDescriptor& desc) {
  auto created = texture_create_view_unrecorded(texture, desc);
  // Written by hand because the view is made from a texture, while the macro above expects a
  // device as first argument.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(rec::Op::CreateTextureView, rec::CreateTextureView{texture, desc, created.id});
  return created;
}

Created<BindGroupLayoutId> Core::render_pipeline_get_bind_group_layout(RenderPipelineId pipeline, std::uint32_t index) {
  auto created = render_pipeline_get_bind_group_layout_unrecorded(pipeline, index);
  // Both pipeline kinds share one record template, so the Op value and the id type tell a render
  // pipeline's layout from a compute pipeline's.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(rec::Op::RenderPipelineBindGroupLayout,
              rec::PipelineBindGroupLayout<RenderPipelineId>{pipeline, index, created.id});
  return created;
}

Created<BindGroupLayoutId> Core::compute_pipeline_get_bind_group_layout(ComputePipelineId pipeline,
                                                                         std::uint32_t index) {
  auto created = compute_pipeline_get_bind_group_layout_unrecorded(pipeline, index);
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(rec::Op::ComputePipelineBindGroupLayout,
              rec::PipelineBindGroupLayout<ComputePipelineId>{pipeline, index, created.id});
  return created;
}

fw::Expected<AdapterId, RequestAdapterError> Core::request_adapter(const RequestAdapterOptions& options,
                                                                   std::uint32_t backends) {
  auto adapter = request_adapter_unrecorded(options, backends);
  // A refused request is recorded too, with a default AdapterId in place of the missing one.
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(rec::Op::RequestAdapter, rec::RequestAdapter{options, backends, adapter ? *adapter : AdapterId{}});
  return adapter;
}

fw::Expected<std::pair<DeviceId, QueueId>, RequestDeviceError> Core::adapter_request_device(
    AdapterId id, const DeviceDescriptor& desc) {
  auto device = adapter_request_device_unrecorded(id, desc);
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // Device and queue come as a pair from one request, so on failure both ids fall back to
    // default values together.
    r->record(rec::Op::RequestDevice, rec::RequestDevice{id, desc, device ? device->first : DeviceId{},
                                                         device ? device->second : QueueId{}});
  }
  return device;
}

fw::Expected<StagingBuffer, CoreError> Core::queue_create_staging_buffer(QueueId queue, std::uint64_t size) {
  auto staging = queue_create_staging_buffer_unrecorded(queue, size);
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // The record below holds just the queue, size and id, so the recorder is handed the memory
    // separately, and only when there is any.
    if (staging) r->staging_created(staging->id, staging->memory);
    r->record(rec::Op::CreateStagingBuffer, rec::CreateStagingBuffer{queue, size, staging ? staging->id : StagingBufferId{}});
  }
  return staging;
}

std::pair<SubmissionIndex, std::optional<CoreError>> Core::queue_submit(QueueId queue,
                                                                        std::span<const CommandBufferId> command_buffers) {
  auto submitted = queue_submit_unrecorded(queue, command_buffers);
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // The span merely borrows the caller's array, so the ids are copied into a vector that the
    // record owns. The submission index is written even when an error accompanies it.
    r->record(rec::Op::Submit, rec::Submit{queue, std::vector<CommandBufferId>(command_buffers.begin(), command_buffers.end()),
                                           submitted.first});
  }
  return submitted;
}

std::pair<CommandBufferId, std::optional<CoreError>> Core::command_encoder_finish(CommandEncoderId e,
                                                                                  const std::string& label) {
  auto finished = command_encoder_finish_unrecorded(e, label);
  // The command buffer id is present in the pair with or without an error, so it needs no fallback
  // value here.
  if (Recorder* r = g_->rec()) [[unlikely]] r->record(rec::Op::Finish, rec::Finish{e, label, finished.first});
  return finished;
}

fw::Expected<SurfaceId, CreateSurfaceError> Core::instance_create_surface(const SurfaceTarget& target) {
  auto surface = instance_create_surface_unrecorded(target);
  if (Recorder* r = g_->rec()) [[unlikely]]
    r->record(rec::Op::CreateSurface, rec::CreateSurface{target.kind, target.window, surface ? *surface : SurfaceId{}});
  return surface;
}

fw::Expected<SurfaceOutput, CoreError> Core::surface_get_current_texture(SurfaceId surface) {
  auto output = surface_get_current_texture_unrecorded(surface);
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // A failed call and a successful one that carries no texture both leave nullopt in the record,
    // so the record alone does not tell them apart.
    r->record(rec::Op::SurfaceGetCurrentTexture,
              rec::SurfaceGetCurrentTexture{surface, output ? output->texture : std::nullopt});
  }
  return output;
}

fw::Expected<std::span<std::byte>, CoreError> Core::buffer_get_mapped_range(BufferId id, std::uint64_t offset,
                                                                            std::uint64_t size) {
  auto range = buffer_get_mapped_range_unrecorded(id, offset, size);
  // Writes a record when the call failed or when the recorder's mapped_range returns false. When
  // it returns true, the recorder has taken charge of the range and no record is written at this
  // point.
  if (Recorder* r = g_->rec()) [[unlikely]] {
    // Ranges the program may write are taken at unmap, with their bytes.
    if (!range || !r->mapped_range(id, offset, *range))
      r->record(rec::Op::BufferMappedRange, rec::BufferMappedRange{id, offset, size});
  }
  return range;
}

}  // namespace kelvo::gpu_core
