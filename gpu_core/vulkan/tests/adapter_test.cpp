#include <array>
#include <cstring>
#include <vector>

#include "instance.hpp"
#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

TEST_F(VulkanTest, adapters_describe_the_vulkan_device_within_the_cores_limits_but_storage_buffers_and_textures) {
  const AdapterInfo info = core->adapter_get_info(adapter);
  EXPECT_EQ(info.backend, BackendKind::Vulkan);
  EXPECT_FALSE(info.name.empty());
  EXPECT_FALSE(info.driver.empty());
  const Features f = core->adapter_features(adapter);
  if (info.name.find("llvmpipe") != std::string::npos) {
    EXPECT_EQ(info.device_type, DeviceType::Cpu);
    // Mesa's CPU device reports these shader features from its own
    // feature query (it has no storage reads without a format).
    EXPECT_NE(f.webgpu & feature::DUAL_SOURCE_BLENDING, 0u);
    EXPECT_NE(f.webgpu & feature::TEXTURE_FORMATS_TIER1, 0u);
    EXPECT_NE(f.native & feature::UNIFORM_BUFFER_STANDARD_LAYOUT, 0u);
  }
  const Limits l = core->adapter_limits(adapter);
  const Limits defaults;
  // Storage buffers and textures per stage may exceed the default; every other limit
  // stays within it.
  Limits others = l;
  others.max_storage_textures_per_shader_stage = defaults.max_storage_textures_per_shader_stage;
  others.max_storage_buffers_per_shader_stage = defaults.max_storage_buffers_per_shader_stage;
  EXPECT_TRUE(limits_satisfied(defaults, others))
      << "a device limit other than storage buffers and textures exceeds the core's default";
  if (info.name.find("llvmpipe") != std::string::npos) {
    // Mesa's CPU device binds the depth pyramid's 12 levels at once.
    EXPECT_GE(l.max_storage_textures_per_shader_stage, 12u);
    // ... and GPU culling's 10 storage buffers.
    EXPECT_GE(l.max_storage_buffers_per_shader_stage, 10u);
  }
  // The fixture's device was asked for every limit the adapter reports.
  EXPECT_EQ(core->device_limits(device).max_storage_textures_per_shader_stage, l.max_storage_textures_per_shader_stage);
  EXPECT_GE(l.max_texture_dimension_2d, 4096u);
  EXPECT_GE(l.max_bind_groups, 4u);
  EXPECT_EQ(l.min_uniform_buffer_offset_alignment % 256, 0u);
  EXPECT_NE(f.native & feature::IMMEDIATES, 0u);
  EXPECT_NE(core->adapter_downlevel_capabilities(adapter).flags & downlevel::COMPUTE_SHADERS, 0u);
}

// Ray queries are claimed exactly where the device has both extensions, the
// deferred host operations and the three features; the adapter of this run
// claims them as its device's own answer says.
TEST(VulkanRayQueries, are_usable_only_with_every_extension_and_feature) {
  const RayQuerySupport all{true, true, true, VK_TRUE, VK_TRUE, VK_TRUE};
  EXPECT_TRUE(all.usable());
  const auto without = [&](auto member, auto off) {
    RayQuerySupport s = all;
    s.*member = off;
    return s.usable();
  };
  EXPECT_FALSE(without(&RayQuerySupport::acceleration_structure_extension, false));
  EXPECT_FALSE(without(&RayQuerySupport::ray_query_extension, false));
  EXPECT_FALSE(without(&RayQuerySupport::deferred_host_operations_extension, false));
  EXPECT_FALSE(without(&RayQuerySupport::acceleration_structure, VkBool32{VK_FALSE}));
  EXPECT_FALSE(without(&RayQuerySupport::ray_query, VkBool32{VK_FALSE}));
  EXPECT_FALSE(without(&RayQuerySupport::buffer_device_address, VkBool32{VK_FALSE}));
  EXPECT_FALSE(RayQuerySupport{}.usable());
}

// A device that lists `extensions` and answers the feature query with
// `features` (acceleration structures, ray queries, device addresses).
struct FakeRayDevice {
  std::vector<const char*> extensions;
  std::array<VkBool32, 3> features{};
};
FakeRayDevice g_fake;

VKAPI_ATTR VkResult VKAPI_CALL fake_extensions(VkPhysicalDevice, const char*, std::uint32_t* n, VkExtensionProperties* out) {
  if (out) {
    for (std::uint32_t i = 0; i < *n && i < g_fake.extensions.size(); ++i)
      std::strncpy(out[i].extensionName, g_fake.extensions[i], VK_MAX_EXTENSION_NAME_SIZE - 1);
  }
  *n = static_cast<std::uint32_t>(g_fake.extensions.size());
  return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fake_features(VkPhysicalDevice, VkPhysicalDeviceFeatures2* f) {
  for (auto* s = static_cast<VkBaseOutStructure*>(f->pNext); s; s = s->pNext) {
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR)
      reinterpret_cast<VkPhysicalDeviceAccelerationStructureFeaturesKHR*>(s)->accelerationStructure = g_fake.features[0];
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR)
      reinterpret_cast<VkPhysicalDeviceRayQueryFeaturesKHR*>(s)->rayQuery = g_fake.features[1];
    if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES)
      reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(s)->bufferDeviceAddress = g_fake.features[2];
  }
}

TEST(VulkanRayQueries, the_support_is_read_from_the_devices_extensions_and_features) {
  InstanceFunctions fns{};
  fns.vkEnumerateDeviceExtensionProperties = &fake_extensions;
  fns.vkGetPhysicalDeviceFeatures2 = &fake_features;
  const std::vector<const char*> every = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
                                          VK_KHR_RAY_QUERY_EXTENSION_NAME,
                                          VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME};
  struct Row {
    const char* name;
    std::vector<const char*> extensions;
    std::array<VkBool32, 3> features;
    bool usable;
  };
  const Row rows[] = {
      {"everything", every, {VK_TRUE, VK_TRUE, VK_TRUE}, true},
      {"no ray-query feature", every, {VK_TRUE, VK_FALSE, VK_TRUE}, false},
      {"no device addresses", every, {VK_TRUE, VK_TRUE, VK_FALSE}, false},
      {"no extensions", {VK_KHR_SWAPCHAIN_EXTENSION_NAME}, {VK_TRUE, VK_TRUE, VK_TRUE}, false},
      {"no ray-query extension",
       {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME, VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME},
       {VK_TRUE, VK_TRUE, VK_TRUE},
       false},
  };
  for (const Row& r : rows) {
    g_fake = FakeRayDevice{r.extensions, r.features};
    EXPECT_EQ(ray_query_support(fns, VK_NULL_HANDLE).usable(), r.usable) << r.name;
  }
}

// Samplers asking for anisotropy filter trilinearly on Mesa's CPU device,
// whose elliptical footprint walk made a city frame about twenty times
// dearer; a GPU that has the feature keeps it.
TEST(VulkanAnisotropy, only_a_gpu_with_the_feature_filters_anisotropically) {
  struct Row {
    VkPhysicalDeviceType type;
    VkBool32 feature;
    bool usable;
  };
  const Row rows[] = {
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_TRUE, true},   {VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, VK_TRUE, true},
      {VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU, VK_TRUE, true},    {VK_PHYSICAL_DEVICE_TYPE_OTHER, VK_TRUE, true},
      {VK_PHYSICAL_DEVICE_TYPE_CPU, VK_TRUE, false},           {VK_PHYSICAL_DEVICE_TYPE_CPU, VK_FALSE, false},
      {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_FALSE, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "type " << r.type << ", feature " << r.feature);
    EXPECT_EQ(anisotropic_filtering_usable(r.type, r.feature), r.usable);
  }
}

TEST_F(VulkanTest, a_cpu_device_leaves_anisotropic_filtering_out_and_still_makes_anisotropic_samplers) {
  if (core->adapter_get_info(adapter).device_type != DeviceType::Cpu) GTEST_SKIP() << "not a CPU device";
  EXPECT_EQ(core->adapter_downlevel_capabilities(adapter).flags & downlevel::ANISOTROPIC_FILTERING, 0u);
  SamplerDescriptor d;
  d.mag_filter = FilterMode::Linear;
  d.min_filter = FilterMode::Linear;
  d.mipmap_filter = FilterMode::Linear;
  d.anisotropy_clamp = 16;
  const auto sampler = core->device_create_sampler(device, d);
  EXPECT_FALSE(sampler.error.has_value());
}

// The lifted storage-texture count against the Vulkan limits that bound it.
TEST(VulkanStorageTextures, the_per_stage_count_is_the_devices_within_its_layout_and_resource_totals) {
  struct Row {
    const char* name;
    std::uint32_t per_stage, per_layout, resources;
    std::uint32_t want;
  };
  // The capped other kinds: 16 sampled textures, 8 storage buffers, 12
  // uniform buffers, 8 colour attachments (44 resources).
  const Row rows[] = {
      {"Mesa's CPU device", 64, 256, 128, 64},
      {"the per-stage count decides", 12, 256, 1000, 12},
      {"half the per-layout count", 64, 40, 1000, 20},
      {"the resources the other kinds leave", 64, 256, 60, 16},
      {"below the default: the device's own", 4, 256, 1000, 4},
      {"resources tighter than the default keep the default", 64, 256, 48, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VkPhysicalDeviceLimits l{};
    l.maxPerStageDescriptorStorageImages = r.per_stage;
    l.maxDescriptorSetStorageImages = r.per_layout;
    l.maxPerStageResources = r.resources;
    EXPECT_EQ(storage_textures_per_stage(l, Limits{}), r.want);
  }
}

// The lifted storage-buffer count: GPU culling needs 10.
TEST(VulkanStorageBuffers, the_per_stage_count_is_the_devices_within_its_layout_and_resource_totals) {
  struct Row {
    const char* name;
    std::uint32_t per_stage, per_layout, resources;
    std::uint32_t want;
  };
  // The capped other kinds: 16 sampled textures, 8 storage textures, 12
  // uniform buffers, 8 colour attachments (44 resources).
  const Row rows[] = {
      {"a device with plenty", 64, 256, 1000, 64},
      {"the per-stage count decides", 10, 256, 1000, 10},
      {"half the per-layout count", 64, 24, 1000, 12},
      {"the resources the other kinds leave", 64, 256, 56, 12},
      {"below the default: the device's own", 4, 256, 1000, 4},
      {"resources tighter than the default keep the default", 64, 256, 48, 8},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VkPhysicalDeviceLimits l{};
    l.maxPerStageDescriptorStorageBuffers = r.per_stage;
    l.maxDescriptorSetStorageBuffers = r.per_layout;
    l.maxPerStageResources = r.resources;
    EXPECT_EQ(storage_buffers_per_stage(l, Limits{}), r.want);
  }
}

TEST(VulkanChoice, the_software_back_end_serves_instances_without_the_vulkan_bit) {
  InstanceDescriptor d;
  d.backends = backend_bit(BackendKind::Dx12);
  auto core = create_core(d);
  bool software = false;
  for (const auto& line : core->call_log()) software |= line.find("backend=software") != std::string::npos;
  EXPECT_TRUE(software);
}

TEST(VulkanChoice, instances_with_the_vulkan_bit_run_on_vulkan_when_a_device_exists) {
  auto probe = make_vulkan_backend();
  if (probe->adapters().empty()) GTEST_SKIP() << "no Vulkan device on this machine";
  auto core = create_core({});
  bool vulkan = false;
  for (const auto& line : core->call_log()) vulkan |= line.find("backend=vulkan") != std::string::npos;
  EXPECT_TRUE(vulkan);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
