#pragma once
// The entry into the GPU: the Instance (owner of the context), adapters, the
// Device with its Queue (one ErrorSink shared by both), resource creation,
// queue writes and submission, and the upload helpers. Creation never fails
// towards the caller: a refused descriptor yields an object with an invalid
// id, and the refusal goes once to the device's ErrorSink.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_api/acceleration_structure.hpp"
#include "kelvo/gpu_api/buffer.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/gpu_api/core_records.hpp"
#include "kelvo/gpu_api/error.hpp"
#include "kelvo/gpu_api/render_pass.hpp"
#include "kelvo/gpu_api/resources.hpp"
#include "kelvo/gpu_api/surface.hpp"
#include "kelvo/gpu_api/upload.hpp"

namespace kelvo::gpu_api {

using gpu_core::AdapterInfo;
using gpu_core::DeviceDescriptor;
using gpu_core::DownlevelCapabilities;
using gpu_core::Features;
using gpu_core::InstanceDescriptor;
using gpu_core::Limits;
using gpu_core::PollStatus;
using gpu_core::RequestAdapterError;
using gpu_core::RequestDeviceError;
using SubmissionIndex = std::uint64_t;

class Adapter;
class Device;
class Queue;

struct RequestAdapterOptions {
  gpu_core::PowerPreference power_preference = gpu_core::PowerPreference::None;
  bool force_fallback_adapter = false;
  const Surface* compatible_surface = nullptr;
  bool apply_limit_buckets = false;
};

// A driver-level Vulkan instance or device opened by the render core. Such
// interop needs a Vulkan driver; this platform's core has none, so every
// entry point that takes one answers "unsupported on this platform".
struct RawVulkanInstance {};
struct RawVulkanDevice {};

// What the instance-creation callbacks get: the extension list and creation
// record the driver instance will be made with.
struct VulkanInstanceCreation {
  std::vector<std::string>* extensions = nullptr;
  std::vector<std::string>* creation_record = nullptr;
};
using VulkanInstanceCallback = std::function<void(VulkanInstanceCreation&)>;

inline constexpr const char* UNSUPPORTED_PLATFORM = "unsupported on this platform";

class Instance {
public:
  // A new global state with the software back end and its pinned adapter.
  static Instance create(InstanceDescriptor descriptor = {});
  // Wraps a core made elsewhere (tests choose its adapters and budget).
  static Instance from_core(std::shared_ptr<gpu_core::Core> core);
  // Wraps a Vulkan instance made through the core: unsupported here.
  static fw::Expected<Instance, std::string> from_core_instance(const RawVulkanInstance& instance);
  // Creates a driver instance, running `callbacks` in order on its
  // extension list first: unsupported here (the callbacks are not run).
  static fw::Expected<RawVulkanInstance, std::string> create_raw_vulkan_instance(
      const InstanceDescriptor& descriptor, std::span<const VulkanInstanceCallback> callbacks);

  ReadyFuture<fw::Expected<Adapter, RequestAdapterError>> request_adapter(const RequestAdapterOptions& options) const;
  ReadyFuture<std::vector<Adapter>> enumerate_adapters(std::uint32_t backends) const;
  fw::Expected<Surface, CreateSurfaceError> create_surface_unsafe(const SurfaceTarget& target) const;

  const Context& context() const { return *context_; }
  gpu_core::Core& core() const { return *(*context_)->core; }

private:
  explicit Instance(Context context) : context_(std::make_shared<Context>(std::move(context))) {}
  std::shared_ptr<Context> context_;  // the instance's own shared cell
};

class Adapter {
public:
  explicit Adapter(std::shared_ptr<const CoreAdapter> inner) : inner_(std::move(inner)) {}
  gpu_core::AdapterId id() const { return inner_->id; }

  ReadyFuture<fw::Expected<std::pair<Device, Queue>, RequestDeviceError>> request_device(
      const DeviceDescriptor& descriptor) const;
  fw::Expected<std::pair<Device, Queue>, RequestDeviceError> create_device_from_core(
      const RawVulkanDevice& device, const DeviceDescriptor& descriptor) const;
  bool is_surface_supported(const Surface& surface) const;
  DownlevelCapabilities get_downlevel_capabilities() const;
  std::pair<std::uint32_t, std::uint32_t> get_texture_format_features(TextureFormat format) const;
  AdapterInfo get_info() const;
  Features features() const;
  Limits limits() const;

private:
  std::shared_ptr<const CoreAdapter> inner_;
};

class Device;

// Pops its scope when popped explicitly or dropped; keeps the device alive.
class ErrorScopeHandle {
public:
  ErrorScopeHandle(std::shared_ptr<const CoreDevice> device, std::uint32_t index)
      : device_(std::move(device)), index_(index) {}
  ErrorScopeHandle(ErrorScopeHandle&& o) noexcept
      : device_(std::move(o.device_)), index_(o.index_), popped_(std::exchange(o.popped_, true)) {}
  ErrorScopeHandle& operator=(ErrorScopeHandle&&) = delete;
  ~ErrorScopeHandle() noexcept(false);

  std::uint32_t index() const { return index_; }
  ReadyFuture<std::optional<Error>> pop() &&;

private:
  std::shared_ptr<const CoreDevice> device_;
  std::uint32_t index_;
  bool popped_ = false;
};

struct BufferInitDescriptor {
  std::string label;
  std::span<const std::byte> contents;
  std::uint32_t usage = 0;
};

struct BlasDescriptor {
  std::string label;
  std::uint32_t flags = 0;
  std::uint32_t update_mode = 0;
  std::vector<gpu_core::BlasTriangleSize> triangles;
  std::vector<gpu_core::BlasAabbSize> aabbs;
};

using DevicePollRequest = gpu_core::PollRequest;
struct DevicePollError {
  enum class Kind : std::uint8_t { Timeout, WrongSubmissionIndex };
  Kind kind = Kind::Timeout;
  SubmissionIndex requested = 0;
  SubmissionIndex last_successful = 0;
};

class Device {
public:
  explicit Device(std::shared_ptr<const CoreDevice> inner) : inner_(std::move(inner)) {}

  gpu_core::DeviceId id() const { return inner_->id; }
  const std::shared_ptr<const CoreDevice>& inner() const { return inner_; }
  const SharedErrorSink& error_sink() const { return inner_->error_sink; }
  // The features the device was requested with.
  Features requested_features() const { return inner_->requested_features; }

  Features features() const;
  Limits limits() const;
  AdapterInfo adapter_info() const;
  void set_device_lost_callback(gpu_core::DeviceLostCallback callback) const;
  void set_error_handler(std::shared_ptr<const UncapturedErrorHandler> handler) const;
  ErrorScopeHandle push_error_scope(ErrorScopeFilter filter) const;
  // Device failures are fatal; a timeout and a wrong index are returned.
  fw::Expected<PollStatus, DevicePollError> poll(const DevicePollRequest& request,
                                                 CallSite site = CallSite::current()) const;

  Buffer create_buffer(const BufferDescriptor& desc, CallSite site = CallSite::current()) const;
  Texture create_texture(const TextureDescriptor& desc, CallSite site = CallSite::current()) const;
  Sampler create_sampler(const SamplerDescriptor& desc, CallSite site = CallSite::current()) const;
  BindGroupLayout create_bind_group_layout(const gpu_core::BindGroupLayoutDescriptor& desc,
                                           CallSite site = CallSite::current()) const;
  BindGroup create_bind_group(const BindGroupDescriptor& desc, CallSite site = CallSite::current()) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& desc,
                                        CallSite site = CallSite::current()) const;
  ShaderModule create_shader_module(ShaderModuleDescriptor desc, CallSite site = CallSite::current()) const;
  ShaderModule create_shader_module_trusted(ShaderModuleDescriptor desc, gpu_core::ShaderRuntimeChecks checks,
                                            CallSite site = CallSite::current()) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& desc,
                                        CallSite site = CallSite::current()) const;
  RenderPipeline create_mesh_pipeline(const MeshPipelineDescriptor& desc, CallSite site = CallSite::current()) const;
  ComputePipeline create_compute_pipeline(const ComputePipelineDescriptor& desc,
                                          CallSite site = CallSite::current()) const;
  PipelineCache create_pipeline_cache(const PipelineCacheDescriptor& desc, CallSite site = CallSite::current()) const;
  CommandEncoder create_command_encoder(const std::string& label, CallSite site = CallSite::current()) const;
  QuerySet create_query_set(const QuerySetDescriptor& desc, CallSite site = CallSite::current()) const;
  Blas create_blas(const BlasDescriptor& desc, CallSite site = CallSite::current()) const;
  Tlas create_tlas(const gpu_core::TlasDescriptor& desc, CallSite site = CallSite::current()) const;

  // A buffer holding `contents` (size rounded up to 4, at least 4; 0 for
  // empty contents), unmapped and ready for GPU use.
  Buffer create_buffer_init(const BufferInitDescriptor& desc, CallSite site = CallSite::current()) const;
  // A texture with every mip level of every layer written through `queue`
  // from `data`, laid out in `order`.
  Texture create_texture_with_data(const Queue& queue, const TextureDescriptor& desc, TextureDataOrder order,
                                   std::span<const std::byte> data, CallSite site = CallSite::current()) const;

private:
  template <class Record, class IdT>
  std::shared_ptr<const Record> wrap(const gpu_core::Created<IdT>& created, std::string_view label,
                                     const char* operation, CallSite site, bool with_sink) const;
  ShaderModule make_shader_module(ShaderModuleDescriptor desc, gpu_core::ShaderRuntimeChecks checks,
                                  CallSite site) const;

  std::shared_ptr<const CoreDevice> inner_;
};

// Staging memory for one buffer write; the copy joins the queue's work when
// the view is dropped, so submissions made while it lives do not see it.
class StagingWriteView {
public:
  StagingWriteView(std::shared_ptr<const CoreQueue> queue, Buffer buffer, gpu_core::StagingBuffer staging,
                   std::uint64_t offset)
      : queue_(std::move(queue)), buffer_(std::move(buffer)), staging_(staging), offset_(offset) {}
  StagingWriteView(StagingWriteView&& o) noexcept
      : queue_(std::move(o.queue_)), buffer_(o.buffer_), staging_(o.staging_), offset_(o.offset_) {}
  StagingWriteView& operator=(StagingWriteView&&) = delete;
  ~StagingWriteView() noexcept(false);

  std::span<std::byte> bytes() const { return staging_.memory; }

private:
  std::shared_ptr<const CoreQueue> queue_;
  Buffer buffer_;
  gpu_core::StagingBuffer staging_;
  std::uint64_t offset_;
};

class Queue {
public:
  explicit Queue(std::shared_ptr<const CoreQueue> inner) : inner_(std::move(inner)) {}
  gpu_core::QueueId id() const { return inner_->id; }
  const std::shared_ptr<const CoreQueue>& inner() const { return inner_; }

  void write_buffer(const Buffer& buffer, std::uint64_t offset, std::span<const std::byte> data,
                    CallSite site = CallSite::current()) const;
  std::optional<StagingWriteView> write_buffer_with(const Buffer& buffer, std::uint64_t offset, std::uint64_t size,
                                                    CallSite site = CallSite::current()) const;
  void write_texture(const TexelCopyTextureInfo& destination, std::span<const std::byte> data,
                     const gpu_core::TexelCopyBufferLayout& layout, const Extent3d& size,
                     CallSite site = CallSite::current()) const;
  // Consumes the command buffers; runs their deferred work afterwards,
  // whether or not the core accepted the submission.
  SubmissionIndex submit(std::span<CommandBuffer> command_buffers, CallSite site = CallSite::current()) const;
  SubmissionIndex submit(CommandBuffer command_buffer, CallSite site = CallSite::current()) const;
  void on_submitted_work_done(SubmittedWorkDoneCallback callback) const;
  float get_timestamp_period() const;
  Blas compact_blas(const Blas& blas, CallSite site = CallSite::current()) const;
  void present(SurfaceTexture texture, CallSite site = CallSite::current()) const;

private:
  std::shared_ptr<const CoreQueue> inner_;
};

namespace util {
// "webvane_pipeline_cache_vulkan_{vendor}_{device}" for Vulkan adapters.
std::optional<std::string> pipeline_cache_key(const AdapterInfo& info);
}  // namespace util

}  // namespace kelvo::gpu_api
