#pragma once
// Which GPU the renderer uses and what it can do; filled by
// `discover_render_device` once the render core publishes its adapter and
// device, and read by the recommended-profile rule and camera lighting.

#include <cstdint>
#include <limits>
#include <string>

#include "fw/core/text.hpp"
#include "kelvo/engine/core/dynamic_quality_controller.hpp"
#include "kelvo/engine/core/gpu_backend.hpp"
#include "kelvo/engine/core/render_device_info.hpp"

namespace kelvo::engine {

enum class DeviceState : std::uint8_t { NotProbed = 0, Present = 1, Lost = 2 };
FW_ENUM_NAMES(DeviceState, NotProbed, Present, Lost)

enum class DeviceClass : std::uint8_t { Other = 0, Integrated = 2, Discrete = 3 };
FW_ENUM_NAMES(DeviceClass, Other, Integrated, Discrete)

GpuBackend map_backend(AdapterBackend b);
DeviceClass map_device_class(AdapterDeviceType t);

struct DeviceCapabilities {
  std::string adapter_name = "not probed";
  std::uint64_t revision = 0;  // counts writes; saturates
  std::uint32_t max_texture_dimension_2d = 2048;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_storage_textures_per_shader_stage = 0;
  bool compute_shaders = false;
  bool timestamp_queries = false;
  DeviceState state = DeviceState::NotProbed;
  DeviceClass device_class = DeviceClass::Other;
  GpuBackend backend = GpuBackend::Unknown;
  // Read only by the recommended-profile rule; nothing writes it after the
  // default, so every discrete device that meets the limits rates Power.
  GpuBackend backend_hint = GpuBackend::Dx12;

  // Never Ultra; Balanced until a device is present.
  QualityProfile recommended_profile() const;
};

// What one run of discovery did, for the caller's change marking.
struct DiscoveryOutcome {
  bool capabilities_changed = false;
  bool controller_changed = false;
};

// One run of `discover_render_device`. `adapter`/`device` are null while the
// render core has not published them; `resources_changed` says whether either
// resource changed (or appeared) since the last run.
DiscoveryOutcome discover_render_device_step(const RenderAdapter* adapter, const RenderDevice* device,
                                             bool resources_changed, DeviceCapabilities& caps,
                                             DynamicQualityController& controller);

}  // namespace kelvo::engine
