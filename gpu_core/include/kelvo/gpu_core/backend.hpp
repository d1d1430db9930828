#pragma once
// The seam between the object model (registries, validation, state machines)
// and the hardware. The software back end keeps memory on the host and runs
// copies, clears and query writes itself; a Vulkan back end would allocate
// device memory and record the same executable command lists into Vulkan.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/commands.hpp"
#include "kelvo/gpu_core/error.hpp"
#include "kelvo/gpu_core/types.hpp"

namespace kelvo::gpu_core {

// What one adapter offers. The software back end takes these as given.
struct AdapterConfig {
  AdapterInfo info;
  Features features;
  Limits limits;
  DownlevelCapabilities downlevel;
  bool is_fallback = false;
  bool can_present = true;  // false: no surface is supported on it
};

// Pinned mid-range desktop defaults: Vulkan, discrete GPU, vendor 0x10DE,
// device 0x2487, 16384² textures, 8 bind groups, 16 vertex buffers, 256-byte
// uniform and storage offset alignment, 128 bytes of immediates, 1 GiB
// buffers, timestamp queries and BC compression, binding arrays, pipeline
// caches, multi-draw-indirect-count, ray queries.
AdapterConfig default_adapter_config();

// Memory of one buffer or texture. Host bytes in the software back end.
class DeviceMemory {
public:
  virtual ~DeviceMemory() = default;
  virtual std::span<std::byte> bytes() = 0;
};

// Reflection of a compiled module, or its refusal.
struct ShaderModuleInfo {
  std::vector<EntryPointInfo> entry_points;
  std::uint32_t max_group_index = 0;
  bool uses_groups = false;
};

// A kernel run on host memory in place of a dispatch (tests only). It gets
// the bound buffers of group 0 by binding number and the workgroup counts.
struct KernelBinding {
  std::uint32_t binding = 0;
  std::span<std::byte> bytes;
};
using HostKernel = std::function<void(std::span<const KernelBinding>, std::uint32_t x, std::uint32_t y, std::uint32_t z)>;

class Backend {
public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  virtual std::vector<AdapterConfig> adapters() const = 0;
  // nullptr when the memory budget is exhausted (an out-of-memory error).
  virtual std::shared_ptr<DeviceMemory> allocate(std::uint64_t bytes) = 0;
  virtual std::uint64_t bytes_in_use() const = 0;
  virtual float timestamp_period_ns() const = 0;
  // Next timestamp tick; the software back end counts up by a fixed step.
  virtual std::uint64_t next_timestamp() = 0;
  // The back end's shader translator: parse and validate WGSL for a device
  // with these features and limits.
  virtual fw::Expected<ShaderModuleInfo, CoreError> compile_shader(const std::string& wgsl, const Features& features,
                                                                   const Limits& limits) = 0;
};

}  // namespace kelvo::gpu_core
