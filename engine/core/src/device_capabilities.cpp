/*
 * Keeps DeviceCapabilities in step with the render adapter and device, and moves an Auto quality
 * controller to the tier that suits the hardware. A discovery step compares the current device
 * with the stored record, rewrites the record on a difference, and then derives the recommended
 * profile from it. The outcome flags tell the caller which of the two objects changed.
 */
#include "kelvo/engine/core/device_capabilities.hpp"

#include "fw/core/log.hpp"

namespace kelvo::engine {

namespace {

constexpr std::string_view RENDER_TARGET = "drovan_engine::render";

// The revision stops at its maximum instead of wrapping to 0, so it never goes backwards.
void bump_revision(DeviceCapabilities& caps) {
  if (caps.revision != std::numeric_limits<std::uint64_t>::max()) ++caps.revision;
}

}  // namespace

GpuBackend map_backend(AdapterBackend b) {
  switch (b) {
    case AdapterBackend::Dx12: return GpuBackend::Dx12;
    case AdapterBackend::Vulkan: return GpuBackend::Vulkan;
    case AdapterBackend::Metal: return GpuBackend::Metal;
    case AdapterBackend::BrowserWebGpu: return GpuBackend::WebGpu;
    case AdapterBackend::Gl: return GpuBackend::Gl;
    case AdapterBackend::Noop: return GpuBackend::Unknown;
  }
  return GpuBackend::Unknown;
}

DeviceClass map_device_class(AdapterDeviceType t) {
  switch (t) {
    case AdapterDeviceType::IntegratedGpu: return DeviceClass::Integrated;
    case AdapterDeviceType::DiscreteGpu: return DeviceClass::Discrete;
    case AdapterDeviceType::Other:
    case AdapterDeviceType::VirtualGpu:
    case AdapterDeviceType::Cpu: return DeviceClass::Other;
  }
  return DeviceClass::Other;
}

// The Eco test comes before the device class: a discrete GPU limited to 2048 texels gets Eco. With
// 16384 texels, compute shaders and Vulkan, a discrete GPU gets Power and an integrated one
// Balanced.
QualityProfile DeviceCapabilities::recommended_profile() const {
  if (state != DeviceState::Present) return QualityProfile::Balanced;
  if (max_texture_dimension_2d < 4096 || !compute_shaders) return QualityProfile::Eco;
  if (device_class == DeviceClass::Discrete && backend_hint != GpuBackend::WebGpu &&
      backend_hint != GpuBackend::Gl && backend_hint != GpuBackend::Unknown)
    return QualityProfile::Power;
  return QualityProfile::Balanced;
}

DiscoveryOutcome discover_render_device_step(const RenderAdapter* adapter, const RenderDevice* device,
                                             bool resources_changed, DeviceCapabilities& caps,
                                             DynamicQualityController& controller) {
  DiscoveryOutcome out;
  if (adapter == nullptr || device == nullptr) {
    // Each call without an adapter or device raises the revision and reports a change, but the
    // warning comes only on the step from Present to Lost. The other fields keep the values of the
    // last device.
    bump_revision(caps);
    out.capabilities_changed = true;
    if (caps.state == DeviceState::Present) {
      caps.state = DeviceState::Lost;
      FW_WARN(RENDER_TARGET, "Drovan render device no longer available");
    }
    return out;
  }
  // After a loss the state is not Present, so a returning device is read again even if its
  // resources are not marked changed.
  if (caps.state == DeviceState::Present && !resources_changed) return out;

  const AdapterInfo& info = adapter->get_info();
  const DeviceLimits& limits = device->limits();
  const DeviceFeatures& features = device->features();
  const GpuBackend backend = map_backend(info.backend);
  // The fallback name is chosen before the comparison, so a nameless adapter still matches its
  // stored record.
  std::string name = info.name.empty() ? std::string(fw::enum_name(backend)) : info.name;
  // Resources marked changed that show the same name, backend and texture limit count as the same
  // device, and the revision stays put.
  if (caps.state == DeviceState::Present && name == caps.adapter_name && backend == caps.backend &&
      limits.max_texture_dimension_2d == caps.max_texture_dimension_2d)
    return out;

  bump_revision(caps);
  caps.state = DeviceState::Present;
  caps.adapter_name = std::move(name);
  caps.backend = backend;
  caps.device_class = map_device_class(info.device_type);
  caps.max_texture_dimension_2d = limits.max_texture_dimension_2d;
  caps.max_storage_buffers_per_shader_stage = limits.max_storage_buffers_per_shader_stage;
  caps.max_storage_textures_per_shader_stage = limits.max_storage_textures_per_shader_stage;
  caps.compute_shaders = limits.max_compute_workgroups_per_dimension != 0;
  caps.timestamp_queries = features.has_timestamp_query();
  out.capabilities_changed = true;

  // Must follow the assignments above, since the recommendation is computed from those fields.
  const QualityProfile recommended = caps.recommended_profile();
  if (controller.selection() == QualityProfile::Auto && recommended != controller.base_profile() &&
      controller.adopt_discovered_tier(recommended)) {
    out.controller_changed = true;
    FW_INFO_F(RENDER_TARGET, {{"profile", controller.applied().profile}},
              "Drovan Auto quality rebased after device discovery");
  }
  FW_INFO_F(RENDER_TARGET, {{"gpu", caps.adapter_name}, {"backend", caps.backend}}, "Drovan render device detected");
  return out;
}

}  // namespace kelvo::engine
