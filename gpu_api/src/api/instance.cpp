/*
 * Builds the front-end objects from the instance down to device and queue, wrapping each id the
 * core returns in a shared record that also holds the context. An instance creates or adopts a
 * core, adapters and surfaces come from that instance, and an adapter yields a device and queue
 * pair. Core requests are answered before the call returns, so the futures are made with their
 * result already inside. Entry points that would wrap driver-level Vulkan objects return an error.
 * The handle for error scopes pops its scope once, by pop or by its destructor.
 */
#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

Instance Instance::create(InstanceDescriptor descriptor) {
  auto context = std::make_shared<ContextWebvaneCore>();
  context->core = gpu_core::Core::create_software({}, 1ull << 32, descriptor);
  return Instance(std::move(context));
}

// The core is shared with the caller, so several instances may stand on the same one, each with
// its own context.
Instance Instance::from_core(std::shared_ptr<gpu_core::Core> core) {
  auto context = std::make_shared<ContextWebvaneCore>();
  context->core = std::move(core);
  return Instance(std::move(context));
}

fw::Expected<Instance, std::string> Instance::from_core_instance(const RawVulkanInstance&) {
  return fw::unexpected(std::string("Wrapping a driver-level Vulkan instance is ") + UNSUPPORTED_PLATFORM);
}

fw::Expected<RawVulkanInstance, std::string> Instance::create_raw_vulkan_instance(
    const InstanceDescriptor&, std::span<const VulkanInstanceCallback>) {
  // The caller falls back to Instance::create with the same descriptor.
  return fw::unexpected(std::string("Creating a driver-level Vulkan instance is ") + UNSUPPORTED_PLATFORM);
}

ReadyFuture<fw::Expected<Adapter, RequestAdapterError>> Instance::request_adapter(
    const RequestAdapterOptions& options) const {
  gpu_core::RequestAdapterOptions core_options;
  core_options.power_preference = options.power_preference;
  core_options.force_fallback_adapter = options.force_fallback_adapter;
  // The surface is named by its core id; without one the field keeps its default and no surface
  // takes part in the choice.
  if (options.compatible_surface) core_options.compatible_surface = options.compatible_surface->id();
  core_options.apply_limit_buckets = false;
  auto id = core().request_adapter(core_options, gpu_core::ALL_BACKENDS_MASK);
  using Result = fw::Expected<Adapter, RequestAdapterError>;
  // Failure travels inside the future as an unexpected value, so callers look for it in the
  // result.
  if (!id) return ReadyFuture<Result>(Result(fw::unexpected(id.error())));
  return ReadyFuture<Result>(Result(Adapter(std::make_shared<const CoreAdapter>(context(), *id))));
}

ReadyFuture<std::vector<Adapter>> Instance::enumerate_adapters(std::uint32_t backends) const {
  std::vector<Adapter> out;
  for (auto id : core().enumerate_adapters(backends)) {
    // Each adapter gets its own record, but all share this instance's context. No match gives an
    // empty vector, not an error.
    out.emplace_back(std::make_shared<const CoreAdapter>(context(), id));
  }
  return ReadyFuture<std::vector<Adapter>>(std::move(out));
}

fw::Expected<Surface, CreateSurfaceError> Instance::create_surface_unsafe(const SurfaceTarget& target) const {
  // Only window targets reach the core. The kind is tested first, so a refused target creates no
  // surface there.
  if (target.kind != SurfaceTarget::Kind::Window) {
    // Composition visuals, surface handles and swap-chain panels are
    // Direct3D 12 presentation targets; no such back end runs here.
    return fw::unexpected(CreateSurfaceError{std::string("Direct3D 12 surface targets are ") + UNSUPPORTED_PLATFORM});
  }
  auto id = core().instance_create_surface(target);
  if (!id) return fw::unexpected(CreateSurfaceError{id.error().message});
  return Surface(std::make_shared<CoreSurface>(context(), *id));
}

namespace {
// One new sink goes to both records, so errors from the device and from its queue meet the same
// handlers and error scopes. A second request makes another sink and shares nothing with the
// first.
std::pair<Device, Queue> make_device_pair(const Context& context, gpu_core::DeviceId device, gpu_core::QueueId queue,
                                          gpu_core::Features requested) {
  auto sink = std::make_shared<ErrorSink>();
  auto core_device = std::make_shared<const CoreDevice>(context, device, sink, requested);
  auto core_queue = std::make_shared<const CoreQueue>(context, queue, sink);
  return {Device(std::move(core_device)), Queue(std::move(core_queue))};
}
}  // namespace

ReadyFuture<fw::Expected<std::pair<Device, Queue>, RequestDeviceError>> Adapter::request_device(
    const DeviceDescriptor& descriptor) const {
  using Result = fw::Expected<std::pair<Device, Queue>, RequestDeviceError>;
  auto ids = inner_->core().adapter_request_device(inner_->id, descriptor);
  if (!ids) return ReadyFuture<Result>(Result(fw::unexpected(ids.error())));
  // The features recorded with the device are those the descriptor required, not everything the
  // adapter offers.
  return ReadyFuture<Result>(
      Result(make_device_pair(inner_->context, ids->first, ids->second, descriptor.required_features)));
}

fw::Expected<std::pair<Device, Queue>, RequestDeviceError> Adapter::create_device_from_core(
    const RawVulkanDevice&, const DeviceDescriptor&) const {
  return fw::unexpected(RequestDeviceError{
      gpu_core::validation_error(std::string("Wrapping a driver-level Vulkan device is ") + UNSUPPORTED_PLATFORM)});
}

bool Adapter::is_surface_supported(const Surface& surface) const {
  return inner_->core().adapter_is_surface_supported(inner_->id, surface.id());
}
DownlevelCapabilities Adapter::get_downlevel_capabilities() const {
  return inner_->core().adapter_downlevel_capabilities(inner_->id);
}
std::pair<std::uint32_t, std::uint32_t> Adapter::get_texture_format_features(TextureFormat format) const {
  return inner_->core().adapter_texture_format_features(inner_->id, format);
}
AdapterInfo Adapter::get_info() const { return inner_->core().adapter_get_info(inner_->id); }
Features Adapter::features() const { return inner_->core().adapter_features(inner_->id); }
Limits Adapter::limits() const { return inner_->core().adapter_limits(inner_->id); }

// Pops the scope if nobody did and drops the result. Popping can raise a fatal stop, hence
// noexcept(false); during unwinding a second exception would leave the destructor and terminate
// the program, so there the stop is caught and ends the process with its own message.
ErrorScopeHandle::~ErrorScopeHandle() noexcept(false) {
  if (!popped_ && device_) {
    popped_ = true;
    if (fw::is_unwinding()) {
      try {
        (void)device_->error_sink->pop_error_scope(index_);
      } catch (const fw::Fatal& f) {
        fw::fatal_abort(f.what());
      }
    } else {
      (void)device_->error_sink->pop_error_scope(index_);
    }
  }
  device_.reset();
}

ReadyFuture<std::optional<Error>> ErrorScopeHandle::pop() && {
  // Marked before the sink is called, so the destructor will not pop the same scope again even if
  // this call throws. The handle must still hold its device, which it gives up afterwards, and so
  // is used up by this call.
  popped_ = true;
  auto future = device_->error_sink->pop_error_scope(index_);
  device_.reset();
  return future;
}

namespace util {
// Builds a key from the decimal vendor and device numbers: vendor 1 and device 2 give
// "webvane_pipeline_cache_vulkan_1_2". Other back ends get no key. Driver versions play no part,
// so two drivers for one device share a key.
std::optional<std::string> pipeline_cache_key(const AdapterInfo& info) {
  if (info.backend != gpu_core::BackendKind::Vulkan) return std::nullopt;
  return "webvane_pipeline_cache_vulkan_" + std::to_string(info.vendor) + "_" + std::to_string(info.device);
}
}  // namespace util

}  // namespace kelvo::gpu_api
