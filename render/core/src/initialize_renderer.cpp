// Renderer creation: instance (after the creation hooks), the primary
// window's surface, adapter choice, features and limits, device and queue.

#include <algorithm>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/core/native_window.hpp"
#include "kelvo/render/core/settings.hpp"

namespace kelvo::render {
namespace {

constexpr const char* TARGET = "volmar_render::renderer";
// Where the software-rendering warning points.
constexpr const char* SOFTWARE_RENDERING_PAGE = "https://kelvo.invalid/render/software-rendering";

// Only the ASCII letters A to Z change, so the result does not depend on the locale and the bytes
// of a multi-byte character pass through untouched.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
  return s;
}

// No window, or a window without handles, gives no surface and is not an error: the renderer then
// starts without one. The same check keeps create_window_surface from reaching its own fatal error
// for missing handles.
std::optional<gpu_api::Surface> create_surface(const gpu_api::Instance& instance,
                                               const std::optional<fw::RawHandleWrapper>& window) {
  if (!window || !window->handles) return std::nullopt;
  return create_window_surface(instance, *window);
}

// The environment variable wins over the settings whenever it is set, in both directions. Empty,
// "0" and "false" turn the fallback off even if the settings ask for it; another value, such as
// "1", turns it on.
bool fallback_flag(const WebvaneSettings& settings, const gpu_core::Environment& env) {
  if (env.var) {
    if (auto v = env.var("WEBVANE_FORCE_FALLBACK_ADAPTER")) return !(v->empty() || *v == "0" || *v == "false");
  }
  return settings.force_fallback_adapter;
}

// As with the fallback flag, the environment comes before the settings. The name from the settings
// is returned in its own case, which is harmless because find_adapter_by_name lowers what it is
// given.
std::optional<std::string> wanted_adapter_name(const WebvaneSettings& settings, const gpu_core::Environment& env) {
  if (env.var) {
    if (auto v = env.var("WEBVANE_ADAPTER_NAME")) return lower(*v);
  }
  return settings.adapter_name;
}

std::string options_debug(const gpu_api::RequestAdapterOptions& o) {
  // Indexed by the numeric value of the power preference, so the order here must follow the
  // enumerators, and a new enumerator needs an entry.
  static const char* prefs[] = {"None", "LowPower", "HighPerformance"};
  return std::string("RequestAdapterOptions { power_preference: ") + prefs[static_cast<int>(o.power_preference)] +
         ", force_fallback_adapter: " + (o.force_fallback_adapter ? "true" : "false") +
         ", compatible_surface: " + (o.compatible_surface ? "Some(Surface)" : "None") +
         ", apply_limit_buckets: " + (o.apply_limit_buckets ? "true" : "false") + " }";
}

// Returns the first adapter, in enumeration order, whose name contains the wanted text, ignoring
// case: "gpu 2" finds "Test GPU 2". No match gives nullopt, and the caller goes on to an ordinary
// adapter request.
std::optional<gpu_api::Adapter> find_adapter_by_name(const gpu_api::Instance& instance,
                                                     const std::optional<gpu_api::Surface>& surface,
                                                     const WebvaneSettings& settings, const std::string& wanted) {
  // Enumeration needs an explicit set of back ends, taken from the settings and not from the
  // `backends` argument of initialize_renderer.
  if (!settings.backends)
    fw::fatal("The `backends` field of `WebvaneSettings` must be set to use a specific adapter.");
  const std::string needle = lower(wanted);
  // GCC 12 reports the vector moved out of the ready future's optional as
  // maybe uninitialised (a false positive of its flow analysis).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::vector<gpu_api::Adapter> adapters = instance.enumerate_adapters(*settings.backends).poll();
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  for (auto& adapter : adapters) {
    FW_TRACE(TARGET, "Checking adapter: {}", RenderAdapterInfo::from(adapter.get_info()).debug());
    // An adapter that cannot present to the window is passed over even when its name matches.
    // Without a surface there is nothing to check and the name alone decides.
    if (surface && !adapter.is_surface_supported(*surface)) continue;
    if (lower(adapter.get_info().name).find(needle) != std::string::npos) return adapter;
  }
  return std::nullopt;
}

}  // namespace

// Each step feeds the next: the surface needs the instance, the adapter choice needs the surface,
// and the device needs the adapter's features and limits. A step that cannot go on ends in
// fw::fatal, so the code below it relies on a valid result. The surface is a local that helps
// choose the adapter and is not part of the returned resources.
RenderResources initialize_renderer(std::uint32_t backends, std::optional<fw::RawHandleWrapper> window,
                                    const WebvaneSettings& settings, RawVulkanInitSettings hooks,
                                    const RenderPlatform& platform) {
  const gpu_core::Environment& env = platform.env;
  gpu_core::InstanceDescriptor descriptor;
  descriptor.backends = backends;
  descriptor.flags = settings.instance_flags;

  // One record is shared by the instance hooks and the device hooks and then moved into the
  // result, so what a hook notes here stays readable after start-up.
  AdditionalVulkanFeatures additional;
  // This core has no driver-level instance: the hooks run on the front end's
  // creation record, then the instance is made from the full descriptor.
  std::vector<gpu_api::VulkanInstanceCallback> no_raw;
  if (auto raw = gpu_api::Instance::create_raw_vulkan_instance(descriptor, no_raw); raw.has_value()) {
    // Unreachable on this platform; the front end refuses driver interop.
  }
  std::vector<std::string> extensions, creation_record{"webvane"};
  gpu_api::VulkanInstanceCreation instance_args{&extensions, &creation_record};
  for (const auto& hook : hooks.instance_callbacks) (*hook)(instance_args, additional);
  gpu_api::Instance instance = platform.make_instance(descriptor);

  std::optional<gpu_api::Surface> surface = create_surface(instance, window);

  gpu_api::RequestAdapterOptions options;
  options.power_preference = settings.power_preference;
  options.force_fallback_adapter = fallback_flag(settings, env);
  // A plain pointer into the local `surface`, null without a window. The optional must stay alive
  // and unmoved until the adapter request below has been polled.
  options.compatible_surface = surface ? &*surface : nullptr;
  options.apply_limit_buckets = false;

  std::optional<gpu_api::Adapter> adapter;
  if (auto wanted = wanted_adapter_name(settings, env)) adapter = find_adapter_by_name(instance, surface, settings, *wanted);
  // Reached with no adapter either because no name was wanted or because no adapter matched it, so
  // a misspelt name falls back to the general search instead of stopping the program.
  if (!adapter) {
    FW_DEBUG(TARGET, "Searching for adapter with options: {}", options_debug(options));
    auto requested = instance.request_adapter(options).poll();
    if (requested.has_value()) adapter = std::move(*requested);
  }
  if (!adapter) fw::fatal("Unable to find a GPU! Make sure you have installed required drivers!");

  // Taken before the adapter is moved into the result; the feature choice, the Vulkan check and
  // the returned resources all use this copy.
  const RenderAdapterInfo info = RenderAdapterInfo::from(adapter->get_info());
  FW_INFO(TARGET, "{}", info.debug());
  if (info.device_type == gpu_core::DeviceType::Cpu)
    FW_WARN(TARGET,
            "The selected adapter is using a driver that only supports software rendering. This is likely to be "
            "very slow. See {}",
            SOFTWARE_RENDERING_PAGE);

  // The starting point is the limits from the settings and no features. Under the Functionality
  // priority both are replaced by what the adapter offers.
  gpu_core::Limits limits = settings.limits;
  gpu_core::Features features{};
  if (settings.priority == SettingsPriority::Functionality) {
    features = adapter->features();
    // Mapping primary buffers can be slow on a discrete GPU, where the memory lies across the bus,
    // so the feature is not taken just because the adapter has it. Naming it in settings.features
    // still turns it on.
    if (info.device_type == gpu_core::DeviceType::DiscreteGpu)
      features.native &= ~gpu_core::feature::MAPPABLE_PRIMARY_BUFFERS;
    limits = adapter->limits();
  }
  // Removal comes before the additions below, so a feature that is both disabled and requested
  // ends up on. With adapter bits 0b111, disabled 0b010 and requested 0b010, the mask goes to
  // 0b101 and back to 0b111.
  if (settings.disabled_features) {
    features.native &= ~settings.disabled_features->native;
    features.webgpu &= ~settings.disabled_features->webgpu;
  }
  features.native |= settings.features.native;
  features.webgpu |= settings.features.webgpu;
  // Applied last, so that the constraint acts on whichever limits were chosen above.
  if (settings.constrained_limits) limits = constrain_limits(limits, *settings.constrained_limits);

  gpu_core::DeviceDescriptor device_descriptor{settings.device_label.value_or(""), features, limits};
  if (info.backend == gpu_core::BackendKind::Vulkan) {
    std::vector<std::string> device_extensions;
    // The hooks receive a pointer to the descriptor itself, so they must run before request_device
    // for their changes to count. Other back ends skip them.
    VulkanDeviceCreation device_args{&device_extensions, &device_descriptor};
    for (const auto& hook : hooks.device_callbacks) (*hook)(device_args, *adapter, additional);
  }
  auto device = adapter->request_device(device_descriptor).poll();
  if (!device.has_value()) fw::fatal("RequestDeviceError(" + device.error().error.full_text() + ")");
  if (settings.call_log_lines) device->first.inner()->core().set_call_log_limit(*settings.call_log_lines);

  FW_DEBUG(TARGET, "Configured webvane adapter Limits: {}", device->first.limits().max_texture_dimension_2d);
  FW_DEBUG(TARGET, "Configured webvane adapter Features: native {:#x} webgpu {:#x}", device->first.features().native,
           device->first.features().webgpu);

  // The device, queue, adapter and instance are moved out here, so code that still needs the
  // locals, such as the log lines above, has to come before this.
  RenderResources out{info,
                      RenderDevice{std::move(device->first)},
                      RenderQueue{std::move(device->second)},
                      RenderAdapter{std::move(*adapter)},
                      RenderInstance{std::move(instance)},
                      std::move(additional)};
  return out;
}

}  // namespace kelvo::render
