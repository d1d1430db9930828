#pragma once
// The created renderer: instance, adapter, device and queue with the
// adapter's information, and the hooks other plugins use to extend driver
// instance and device creation.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

struct RenderInstance {
  gpu_api::Instance instance;
};

// The chosen adapter's information record, twelve fields in this order.
struct RenderAdapterInfo {
  std::string name;
  std::uint32_t vendor = 0;
  std::uint32_t device = 0;
  gpu_core::DeviceType device_type = gpu_core::DeviceType::Other;
  std::string device_pci_bus_id;
  std::string driver;
  std::string driver_info;
  gpu_core::BackendKind backend = gpu_core::BackendKind::Noop;
  std::uint32_t subgroup_min_size = 0;
  std::uint32_t subgroup_max_size = 0;
  bool transient_saves_memory = false;
  std::optional<std::string> limit_bucket;

  static RenderAdapterInfo from(const gpu_core::AdapterInfo& info);
  // "AdapterInfo { name: \"…\", vendor: …, … }" with all twelve fields.
  std::string debug() const;
};

// 128-bit type identities of optional driver features that creation hooks
// enabled; hashed by the low word.
struct FeatureIdentity {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const FeatureIdentity&, const FeatureIdentity&) = default;
};
struct FeatureIdentityHash {
  std::size_t operator()(const FeatureIdentity& f) const noexcept { return static_cast<std::size_t>(f.low); }
};
struct AdditionalVulkanFeatures {
  std::unordered_set<FeatureIdentity, FeatureIdentityHash> features;
  void insert(FeatureIdentity f) { features.insert(f); }
  bool has(FeatureIdentity f) const { return features.contains(f); }
};

// What device-creation hooks may extend before the device is opened.
struct VulkanDeviceCreation {
  std::vector<std::string>* extensions = nullptr;
  gpu_core::DeviceDescriptor* descriptor = nullptr;
};
using InstanceCreationHook = std::function<void(gpu_api::VulkanInstanceCreation&, AdditionalVulkanFeatures&)>;
using DeviceCreationHook =
    std::function<void(VulkanDeviceCreation&, const gpu_api::Adapter&, AdditionalVulkanFeatures&)>;

// Main-world resource filled by other plugins before start-up.
struct RawVulkanInitSettings {
  std::vector<std::shared_ptr<const InstanceCreationHook>> instance_callbacks;
  std::vector<std::shared_ptr<const DeviceCreationHook>> device_callbacks;
};

struct RenderResources {
  RenderAdapterInfo adapter_info;
  RenderDevice device;
  RenderQueue queue;
  RenderAdapter adapter;
  RenderInstance instance;
  AdditionalVulkanFeatures additional_vulkan_features;

  // Moves the renderer into both worlds (replacing earlier handles), makes
  // the render world's PipelineCache and installs the device's error
  // callbacks with fresh DeviceErrorSlots.
  void unpack_into(fw::World& main, fw::World& render, bool synchronous_pipeline_compilation) &&;
};

// Main-world resource: the compressed texture families the device samples.
struct CompressedImageFormatSupport {
  static constexpr std::uint32_t ASTC_LDR = 1u << 0;
  static constexpr std::uint32_t ASTC_HDR = 1u << 1;
  static constexpr std::uint32_t BC = 1u << 2;
  static constexpr std::uint32_t ETC2 = 1u << 3;
  std::uint32_t flags = 0;
  static CompressedImageFormatSupport from_features(const gpu_core::Features& f);
};

}  // namespace kelvo::render
