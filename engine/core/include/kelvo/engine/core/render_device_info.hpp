#pragma once
// The read-only records the engine takes from the render core's adapter and
// device. The render core fills `RenderAdapter` and `RenderDevice` (main-world
// resources, absent until the renderer has started); the engine only reads the
// fields below, so these records are the whole interface between the two.

#include <cstdint>
#include <string>

#include "fw/core/text.hpp"

namespace kelvo::engine {

enum class AdapterDeviceType : std::uint8_t { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
FW_ENUM_NAMES(AdapterDeviceType, Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu)

enum class AdapterBackend : std::uint8_t { Noop, Vulkan, Metal, Dx12, Gl, BrowserWebGpu };
FW_ENUM_NAMES(AdapterBackend, Noop, Vulkan, Metal, Dx12, Gl, BrowserWebGpu)

struct AdapterInfo {
  std::string name;  // may be empty
  AdapterDeviceType device_type = AdapterDeviceType::Other;
  AdapterBackend backend = AdapterBackend::Noop;
};

struct DeviceLimits {
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_storage_textures_per_shader_stage = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
};

// Two flag words: the GPU library's own features and the standard web-GPU ones.
struct DeviceFeatures {
  static constexpr std::uint64_t TIMESTAMP_QUERY_INSIDE_ENCODERS = 0x20;  // native word
  static constexpr std::uint64_t TIMESTAMP_QUERY_INSIDE_PASSES = 0x40;    // native word
  static constexpr std::uint64_t TIMESTAMP_QUERY = 0x80;                // web-GPU word

  std::uint64_t native = 0;
  std::uint64_t webgpu = 0;

  bool has_timestamp_query() const { return (webgpu & TIMESTAMP_QUERY) != 0; }
  bool has_inner_timestamps() const {
    return (native & (TIMESTAMP_QUERY_INSIDE_ENCODERS | TIMESTAMP_QUERY_INSIDE_PASSES)) != 0;
  }
};

// Main-world resource: the adapter renderer initialisation chose.
struct RenderAdapter {
  AdapterInfo info;
  const AdapterInfo& get_info() const { return info; }
};

// Main-world resource: the render device.
struct RenderDevice {
  DeviceLimits device_limits;
  DeviceFeatures device_features;
  const DeviceLimits& limits() const { return device_limits; }
  const DeviceFeatures& features() const { return device_features; }
};

}  // namespace kelvo::engine
