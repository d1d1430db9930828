#pragma once
// The Vulkan instance with its optional validation layer, and the physical
// devices it offers, described as the core's adapters.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/gpu_core/backend.hpp"
#include "loader.hpp"

namespace kelvo::gpu_core::vulkan {

struct PhysicalDevice {
  VkPhysicalDevice handle = VK_NULL_HANDLE;
  AdapterConfig config;
  std::uint32_t queue_family = 0;  // a family with graphics and compute
  std::uint32_t api_version = 0;
  float timestamp_period_ns = 1.0f;  // nanoseconds per tick of the queue's timestamps
  std::uint32_t timestamp_bits = 0;  // valid low bits of a timestamp (0: none)
};

class Instance {
public:
  // The process's instance (one with and one without validation), made on
  // first use and kept to the end: making one costs tens of milliseconds
  // with the validation layer, and drivers are not unloaded while the
  // program runs. nullptr with `why` filled when Vulkan is unavailable.
  static std::shared_ptr<Instance> shared(bool validation, std::string& why);

  // Validation errors go to every registered sink (or to the log when there
  // is none). Returns the sink's key for remove_sink.
  std::uint64_t add_sink(std::function<void(const std::string&)> sink);
  void remove_sink(std::uint64_t key);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  VkInstance handle() const { return instance_; }
  const InstanceFunctions& functions() const { return fns_; }
  const Loader& loader() const { return *loader_; }
  bool validation_enabled() const { return messenger_ != VK_NULL_HANDLE; }
  // Whether the instance was made with this extension (window surfaces).
  bool has_extension(const char* name) const;
  // Devices usable by the back end (Vulkan 1.2 with timeline semaphores and
  // a graphics+compute queue); the others are logged and left out.
  const std::vector<PhysicalDevice>& physical_devices() const { return devices_; }

  void report(const std::string& message);

private:
  Instance() = default;
  static std::shared_ptr<Instance> create(std::shared_ptr<Loader> loader, bool validation, std::string& why);
  std::shared_ptr<Loader> loader_;
  VkInstance instance_ = VK_NULL_HANDLE;
  InstanceFunctions fns_;
  VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
  std::mutex report_mutex_;
  std::vector<std::pair<std::uint64_t, std::function<void(const std::string&)>>> sinks_;
  std::uint64_t next_sink_ = 1;
  std::vector<PhysicalDevice> devices_;
  std::vector<std::string> extensions_;
};

// The core's description of one physical device: name, vendor, type (a CPU
// implementation reports DeviceType::Cpu), features, limits, down-level flags.
AdapterConfig describe_physical_device(const InstanceFunctions& fns, VkPhysicalDevice device);

// Storage textures per stage of a device whose other limits are `capped`:
// the device's per-stage count, kept within half its per-layout count and
// within the per-stage resource total the other kinds leave; never below
// the core's default capped at the device's per-stage count.
std::uint32_t storage_textures_per_stage(const VkPhysicalDeviceLimits& limits, const Limits& capped);
// The device's storage buffers per stage within its layout and resource
// totals, never below the core's default where the device has that many.
std::uint32_t storage_buffers_per_stage(const VkPhysicalDeviceLimits& limits, const Limits& capped);

// What a device has of ray queries: the acceleration-structure and
// ray-query extensions, the deferred host operations the first one needs,
// and the features that switch them on (structures are built from buffer
// device addresses). The adapter claims EXPERIMENTAL_RAY_QUERY, and the
// device is opened with all of these, exactly when every one is there.
struct RayQuerySupport {
  bool acceleration_structure_extension = false;
  bool ray_query_extension = false;
  bool deferred_host_operations_extension = false;
  VkBool32 acceleration_structure = VK_FALSE;
  VkBool32 ray_query = VK_FALSE;
  VkBool32 buffer_device_address = VK_FALSE;
  bool usable() const {
    return acceleration_structure_extension && ray_query_extension && deferred_host_operations_extension &&
           acceleration_structure == VK_TRUE && ray_query == VK_TRUE && buffer_device_address == VK_TRUE;
  }
};
// The device's own answer: its extension list and feature query (the
// features are asked only when both extensions are listed).
RayQuerySupport ray_query_support(const InstanceFunctions& fns, VkPhysicalDevice device);

// Whether samplers may filter anisotropically: on a device that has the
// feature and is not a CPU implementation. Mesa's CPU device walks the
// whole bounding box of each sample's footprint ellipse, so every
// anisotropic lookup of a surface seen at a slant costs dozens of texel
// reads; a street scene's frame became about twenty times dearer there.
// Its samplers filter trilinearly instead.
bool anisotropic_filtering_usable(VkPhysicalDeviceType type, VkBool32 sampler_anisotropy);

}  // namespace kelvo::gpu_core::vulkan
