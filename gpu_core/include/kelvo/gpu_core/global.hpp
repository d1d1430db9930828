#pragma once
// The GPU core's global state: registries of every object kind, the back end,
// and every operation the front end calls. All calls are safe from any thread
// (one lock guards the registries; callbacks run after it is released, on the
// calling thread). Creation always returns an id, with an error when refused;
// the id is then invalid and every later use of it fails. Drops tolerate
// invalid and already dropped ids. Objects used by submitted work stay alive
// until that work completes (at the next poll), whatever was dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/commands.hpp"
#include "kelvo/gpu_core/error.hpp"
#include "kelvo/gpu_core/id.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

template <class I>
struct Created {
  I id;
  std::optional<CoreError> error;
};

using SubmissionIndex = std::uint64_t;
using MapCallback = std::function<void(std::optional<CoreError>)>;  // nullopt: success
using WorkDoneCallback = std::function<void()>;
using CompactCallback = std::function<void(std::optional<CoreError>)>;

// One scripted acquisition of a virtual surface.
struct AcquireScriptEntry {
  SurfaceStatus status = SurfaceStatus::Good;
  bool with_texture = true;                // Suboptimal without a texture is possible
  std::optional<CoreError> error;          // an acquisition that fails outright
};

struct SurfaceOutput {
  SurfaceStatus status = SurfaceStatus::Good;
  std::optional<TextureId> texture;
};

struct StagingBuffer {
  StagingBufferId id;
  std::span<std::byte> memory;  // exactly the requested size
};

struct Global;

class Core {
public:
  // A core with the software back end and these adapters (the pinned default
  // when empty). `host_memory_budget_bytes` bounds buffers and textures.
  static std::shared_ptr<Core> create_software(std::vector<AdapterConfig> adapters = {},
                                               std::uint64_t host_memory_budget_bytes = 1ull << 32,
                                               InstanceDescriptor descriptor = {});
  static std::shared_ptr<Core> create(std::unique_ptr<Backend> backend, InstanceDescriptor descriptor = {});
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The back end's own name: "software", "vulkan".
  std::string backend_name() const;

  // ---- adapters and devices
  fw::Expected<AdapterId, RequestAdapterError> request_adapter(const RequestAdapterOptions& options,
                                                               std::uint32_t backends = ALL_BACKENDS_MASK);
  std::vector<AdapterId> enumerate_adapters(std::uint32_t backends);
  AdapterInfo adapter_get_info(AdapterId id);
  Features adapter_features(AdapterId id);
  Limits adapter_limits(AdapterId id);
  DownlevelCapabilities adapter_downlevel_capabilities(AdapterId id);
  std::pair<std::uint32_t, std::uint32_t> adapter_texture_format_features(AdapterId id, TextureFormat format);
  bool adapter_is_surface_supported(AdapterId adapter, SurfaceId surface);
  fw::Expected<std::pair<DeviceId, QueueId>, RequestDeviceError> adapter_request_device(AdapterId id,
                                                                                         const DeviceDescriptor& desc);
  Features device_features(DeviceId id);
  Limits device_limits(DeviceId id);
  AdapterInfo device_adapter_info(DeviceId id);
  void device_set_device_lost_callback(DeviceId id, DeviceLostCallback callback);
  // Test trigger: the device is lost; its callback runs once on this thread.
  void device_lose(DeviceId id, DeviceLostReason reason, std::string message);
  fw::Expected<PollStatus, PollError> device_poll(DeviceId id, const PollRequest& request);

  // ---- creation (device scope)
  Created<BufferId> device_create_buffer(DeviceId device, const BufferDescriptor& desc);
  Created<TextureId> device_create_texture(DeviceId device, const TextureDescriptor& desc);
  Created<TextureViewId> texture_create_view(TextureId texture, const TextureViewDescriptor& desc);
  Created<SamplerId> device_create_sampler(DeviceId device, const SamplerDescriptor& desc);
  Created<BindGroupLayoutId> device_create_bind_group_layout(DeviceId device, const BindGroupLayoutDescriptor& desc);
  Created<BindGroupId> device_create_bind_group(DeviceId device, const BindGroupDescriptor& desc);
  Created<PipelineLayoutId> device_create_pipeline_layout(DeviceId device, const PipelineLayoutDescriptor& desc);
  Created<ShaderModuleId> device_create_shader_module(DeviceId device, const ShaderModuleDescriptor& desc);
  Created<RenderPipelineId> device_create_render_pipeline(DeviceId device, const RenderPipelineDescriptor& desc);
  Created<ComputePipelineId> device_create_compute_pipeline(DeviceId device, const ComputePipelineDescriptor& desc);
  Created<PipelineCacheId> device_create_pipeline_cache(DeviceId device, const PipelineCacheDescriptor& desc);
  Created<QuerySetId> device_create_query_set(DeviceId device, const QuerySetDescriptor& desc);
  Created<CommandEncoderId> device_create_command_encoder(DeviceId device, const CommandEncoderDescriptor& desc);
  struct CreatedBlas {
    BlasId id;
    std::optional<std::uint64_t> handle;
    std::optional<CoreError> error;
  };
  CreatedBlas device_create_blas(DeviceId device, const BlasDescriptor& desc);
  Created<TlasId> device_create_tlas(DeviceId device, const TlasDescriptor& desc);

  // The bind-group layout at `index` of a pipeline's layout, under a fresh
  // id (every call gives another id of the same layout). A pipeline made
  // without an explicit layout has the layouts derived from its shaders'
  // bindings; bind groups made with them fit that pipeline. An index past
  // the layout's groups, or an empty slot of an explicit layout, is a
  // validation error; an unused group below the highest used one of a
  // derived layout is an empty layout.
  Created<BindGroupLayoutId> render_pipeline_get_bind_group_layout(RenderPipelineId pipeline, std::uint32_t index);
  Created<BindGroupLayoutId> compute_pipeline_get_bind_group_layout(ComputePipelineId pipeline, std::uint32_t index);

  std::optional<std::vector<std::uint8_t>> pipeline_cache_get_data(PipelineCacheId id);
  std::vector<EntryPointInfo> shader_module_entry_points(ShaderModuleId id);

  // ---- buffers and mapping
  // Refused requests return their error and never call `callback`; accepted
  // ones call it exactly once, from the next poll or submit of the device.
  std::optional<CoreError> buffer_map_async(BufferId id, MapMode mode, std::uint64_t offset, std::uint64_t size,
                                            MapCallback callback);
  fw::Expected<std::span<std::byte>, CoreError> buffer_get_mapped_range(BufferId id, std::uint64_t offset,
                                                                        std::uint64_t size);
  std::optional<CoreError> buffer_unmap(BufferId id);
  std::optional<CoreError> buffer_destroy(BufferId id);
  // Test access to a buffer's memory regardless of its mapping state.
  std::vector<std::byte> debug_read_buffer(BufferId id);
  std::vector<std::byte> debug_read_texture(TextureId id, std::uint32_t mip_level = 0, std::uint32_t layer = 0);

  // ---- queue
  std::optional<CoreError> queue_write_buffer(QueueId queue, BufferId buffer, std::uint64_t offset,
                                              std::span<const std::byte> data);
  std::optional<CoreError> queue_validate_write_buffer(QueueId queue, BufferId buffer, std::uint64_t offset,
                                                       std::uint64_t size);
  fw::Expected<StagingBuffer, CoreError> queue_create_staging_buffer(QueueId queue, std::uint64_t size);
  std::optional<CoreError> queue_write_staging_buffer(QueueId queue, BufferId buffer, std::uint64_t offset,
                                                      StagingBufferId staging);
  std::optional<CoreError> queue_write_texture(QueueId queue, const TexelCopyTextureInfo& destination,
                                               std::span<const std::byte> data, const TexelCopyBufferLayout& layout,
                                               const Extent3d& size);
  std::pair<SubmissionIndex, std::optional<CoreError>> queue_submit(QueueId queue,
                                                                    std::span<const CommandBufferId> command_buffers);
  void queue_on_submitted_work_done(QueueId queue, WorkDoneCallback callback);
  float queue_get_timestamp_period(QueueId queue);
  std::optional<CoreError> queue_present(QueueId queue, SurfaceId surface);
  CreatedBlas queue_compact_blas(QueueId queue, BlasId blas);

  // ---- command encoders (state errors are returned at once; everything else
  // invalidates the encoder and comes out of finish)
  std::optional<CoreError> command_encoder_copy_buffer_to_buffer(CommandEncoderId e, BufferId src, std::uint64_t src_offset,
                                                                 BufferId dst, std::uint64_t dst_offset,
                                                                 std::optional<std::uint64_t> size);
  std::optional<CoreError> command_encoder_copy_texture_to_buffer(CommandEncoderId e, const TexelCopyTextureInfo& src,
                                                                  const TexelCopyBufferInfo& dst, const Extent3d& size);
  std::optional<CoreError> command_encoder_copy_buffer_to_texture(CommandEncoderId e, const TexelCopyBufferInfo& src,
                                                                  const TexelCopyTextureInfo& dst, const Extent3d& size);
  std::optional<CoreError> command_encoder_copy_texture_to_texture(CommandEncoderId e, const TexelCopyTextureInfo& src,
                                                                   const TexelCopyTextureInfo& dst, const Extent3d& size);
  std::optional<CoreError> command_encoder_clear_buffer(CommandEncoderId e, BufferId buffer, std::uint64_t offset,
                                                        std::optional<std::uint64_t> size);
  std::optional<CoreError> command_encoder_resolve_query_set(CommandEncoderId e, QuerySetId set, std::uint32_t first,
                                                             std::uint32_t count, BufferId dst, std::uint64_t dst_offset);
  std::optional<CoreError> command_encoder_write_timestamp(CommandEncoderId e, QuerySetId set, std::uint32_t index);
  std::optional<CoreError> command_encoder_push_debug_group(CommandEncoderId e, const std::string& label);
  std::optional<CoreError> command_encoder_pop_debug_group(CommandEncoderId e);
  std::optional<CoreError> command_encoder_transition_resources(CommandEncoderId e, std::span<const BufferTransition> buffers,
                                                                std::span<const TextureTransition> textures);
  std::optional<CoreError> command_encoder_build_acceleration_structures(CommandEncoderId e,
                                                                         std::span<const BlasBuildEntry> blas,
                                                                         std::span<const TlasBuildEntry> tlas);
  std::optional<CoreError> command_encoder_mark_acceleration_structures_built(CommandEncoderId e,
                                                                              std::span<const BlasId> blas,
                                                                              std::span<const TlasId> tlas);
  std::pair<ComputePassState, std::optional<CoreError>> command_encoder_begin_compute_pass(
      CommandEncoderId e, const ComputePassDescriptor& desc);
  std::pair<RenderPassState, std::optional<CoreError>> command_encoder_begin_render_pass(
      CommandEncoderId e, const RenderPassDescriptor& desc);
  // The command buffer id and, when the encoder was invalid, its error.
  std::pair<CommandBufferId, std::optional<CoreError>> command_encoder_finish(CommandEncoderId e, const std::string& label);

  // ---- pass commands (nullopt on success, else a pass-state error)
  std::optional<CoreError> compute_pass_record(ComputePassState& pass, PassCommand command);
  std::optional<CoreError> compute_pass_end(ComputePassState& pass);
  std::optional<CoreError> render_pass_record(RenderPassState& pass, PassCommand command);
  std::optional<CoreError> render_pass_end(RenderPassState& pass);

  // ---- acceleration structures
  std::optional<CoreError> blas_prepare_compact_async(BlasId id, CompactCallback callback);
  fw::Expected<bool, CoreError> blas_ready_for_compaction(BlasId id);

  // ---- surfaces
  fw::Expected<SurfaceId, CreateSurfaceError> instance_create_surface(const SurfaceTarget& target);
  fw::Expected<SurfaceCapabilities, CoreError> surface_get_capabilities(SurfaceId surface, AdapterId adapter);
  std::optional<CoreError> surface_configure(SurfaceId surface, DeviceId device, const SurfaceConfiguration& config);
  fw::Expected<SurfaceOutput, CoreError> surface_get_current_texture(SurfaceId surface);
  std::optional<CoreError> surface_texture_discard(SurfaceId surface);
  std::optional<CoreError> surface_texture_release(SurfaceId surface);
  // Scripts of the virtual surface: capabilities per adapter (all adapters
  // when none), and the statuses the next acquisitions return, in order
  // (after the script runs out every acquisition is Good with a texture).
  void surface_set_capabilities(SurfaceId surface, SurfaceCapabilities caps);
  void surface_script_acquisitions(SurfaceId surface, std::vector<AcquireScriptEntry> script);
  std::uint64_t surface_presented_count(SurfaceId surface);

  // ---- host kernels: dispatches of this (module, entry point) run `kernel`
  // on the bound storage of group 0 at submit. The kernel runs while the
  // core's lock is held: it must not call back into the core.
  void register_host_kernel(ShaderModuleId module, const std::string& entry_point, HostKernel kernel);

  // ---- drops (invalid or dropped ids are tolerated and logged)
  void adapter_drop(AdapterId id);
  void device_drop(DeviceId id);
  void queue_drop(QueueId id);
  void buffer_drop(BufferId id);
  void texture_drop(TextureId id);
  void texture_view_drop(TextureViewId id);
  void sampler_drop(SamplerId id);
  void bind_group_layout_drop(BindGroupLayoutId id);
  void bind_group_drop(BindGroupId id);
  void pipeline_layout_drop(PipelineLayoutId id);
  void shader_module_drop(ShaderModuleId id);
  void render_pipeline_drop(RenderPipelineId id);
  void compute_pipeline_drop(ComputePipelineId id);
  void pipeline_cache_drop(PipelineCacheId id);
  void query_set_drop(QuerySetId id);
  void command_encoder_drop(CommandEncoderId id);
  void command_buffer_drop(CommandBufferId id);
  void blas_drop(BlasId id);
  void tlas_drop(TlasId id);
  void surface_drop(SurfaceId id);
  void staging_buffer_drop(StagingBufferId id);

  // ---- recording (recording.hpp)
  // From now on every call is written to `path` until `last_frame` frames
  // have ended (`mark_frame_end`), when the file is closed. Call it before
  // any other thread uses the core. The error text when the file cannot be
  // made, or a recording already runs.
  std::optional<std::string> start_recording(const std::string& path, std::uint64_t last_frame);
  // The program ended a frame: a frame mark in the recording, nothing else.
  void mark_frame_end();
  // Whether a recording is being written.
  bool recording() const;

  // ---- fault injection and inspection
  // The next `times` calls of the named operation (the call-log name, e.g.
  // "device_create_buffer", "queue_submit", "buffer_map_async") fail with
  // `error`; creation calls still return an (invalid) id.
  void inject_fault(const std::string& operation, CoreError error, std::uint32_t times = 1);
  // Accepted map requests of this buffer complete with a failure.
  void fail_next_mapping(BufferId id);
  // One line per call, "operation arguments -> result", in call order.
  std::vector<std::string> call_log() const;
  void clear_call_log();
  // The log keeps the latest 65536 lines by default, so a long run stays
  // bounded; 0 turns logging off.
  void set_call_log_limit(std::size_t lines);
  // Objects whose memory is still held (registered or kept by work).
  std::size_t live_objects(ObjectKind kind) const;
  std::uint64_t memory_in_use() const;
  bool is_valid(ObjectKind kind, std::uint64_t raw_id) const;
  SubmissionIndex last_successful_submission(QueueId queue) const;

private:
  // The calls themselves; the public ones (core_recording.cpp) add the
  // recording hook around them.
  Created<BufferId> device_create_buffer_unrecorded(DeviceId device, const BufferDescriptor& desc);
  Created<TextureId> device_create_texture_unrecorded(DeviceId device, const TextureDescriptor& desc);
  Created<TextureViewId> texture_create_view_unrecorded(TextureId texture, const TextureViewDescriptor& desc);
  Created<SamplerId> device_create_sampler_unrecorded(DeviceId device, const SamplerDescriptor& desc);
  Created<BindGroupLayoutId> device_create_bind_group_layout_unrecorded(DeviceId device, const BindGroupLayoutDescriptor& desc);
  Created<BindGroupId> device_create_bind_group_unrecorded(DeviceId device, const BindGroupDescriptor& desc);
  Created<PipelineLayoutId> device_create_pipeline_layout_unrecorded(DeviceId device, const PipelineLayoutDescriptor& desc);
  Created<ShaderModuleId> device_create_shader_module_unrecorded(DeviceId device, const ShaderModuleDescriptor& desc);
  Created<RenderPipelineId> device_create_render_pipeline_unrecorded(DeviceId device, const RenderPipelineDescriptor& desc);
  Created<ComputePipelineId> device_create_compute_pipeline_unrecorded(DeviceId device, const ComputePipelineDescriptor& desc);
  Created<PipelineCacheId> device_create_pipeline_cache_unrecorded(DeviceId device, const PipelineCacheDescriptor& desc);
  Created<QuerySetId> device_create_query_set_unrecorded(DeviceId device, const QuerySetDescriptor& desc);
  Created<CommandEncoderId> device_create_command_encoder_unrecorded(DeviceId device, const CommandEncoderDescriptor& desc);
  fw::Expected<AdapterId, RequestAdapterError> request_adapter_unrecorded(const RequestAdapterOptions& options, std::uint32_t backends);
  fw::Expected<std::pair<DeviceId, QueueId>, RequestDeviceError> adapter_request_device_unrecorded(AdapterId id, const DeviceDescriptor& desc);
  fw::Expected<StagingBuffer, CoreError> queue_create_staging_buffer_unrecorded(QueueId queue, std::uint64_t size);
  std::pair<SubmissionIndex, std::optional<CoreError>> queue_submit_unrecorded(QueueId queue, std::span<const CommandBufferId> command_buffers);
  std::pair<CommandBufferId, std::optional<CoreError>> command_encoder_finish_unrecorded(CommandEncoderId e, const std::string& label);
  fw::Expected<SurfaceId, CreateSurfaceError> instance_create_surface_unrecorded(const SurfaceTarget& target);
  fw::Expected<SurfaceOutput, CoreError> surface_get_current_texture_unrecorded(SurfaceId surface);
  Created<BindGroupLayoutId> render_pipeline_get_bind_group_layout_unrecorded(RenderPipelineId pipeline, std::uint32_t index);
  Created<BindGroupLayoutId> compute_pipeline_get_bind_group_layout_unrecorded(ComputePipelineId pipeline, std::uint32_t index);
  fw::Expected<std::span<std::byte>, CoreError> buffer_get_mapped_range_unrecorded(BufferId id, std::uint64_t offset, std::uint64_t size);
  explicit Core(std::unique_ptr<Backend> backend, InstanceDescriptor descriptor);
  // A command for a pass that could not begin or has ended: logged and refused.
  CoreError refuse_pass_command(bool ended, PassCommand::Op op, const char* kind);
  std::unique_ptr<Global> g_;
};

// Recording touches only the caller's pass: no lock, and inline, since a
// frame records a command per draw.
inline std::optional<CoreError> Core::compute_pass_record(ComputePassState& pass, PassCommand command) {
  if (!pass.valid || pass.ended) [[unlikely]] return refuse_pass_command(pass.ended, command.op, "ComputePass");
  pass.commands.push_back(std::move(command));
  return std::nullopt;
}

inline std::optional<CoreError> Core::render_pass_record(RenderPassState& pass, PassCommand command) {
  if (!pass.valid || pass.ended) [[unlikely]] return refuse_pass_command(pass.ended, command.op, "RenderPass");
  pass.commands.push_back(std::move(command));
  return std::nullopt;
}

}  // namespace kelvo::gpu_core
