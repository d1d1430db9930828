// What a physical device offers, in the core's terms. Limits are the
// device's own, capped at the core's defaults (the object model checks
// against these and the defaults are what the renderer is written for),
// with two exceptions: storage buffers and storage textures per stage, see
// storage_buffers_per_stage and storage_textures_per_stage. Features are the ones the device supports
// (anisotropic filtering only off a CPU device, see
// anisotropic_filtering_usable).

#include <algorithm>
#include <string_view>
#include <vector>

#include "formats.hpp"
#include "instance.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

DeviceType device_type(VkPhysicalDeviceType t) {
  switch (t) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return DeviceType::Cpu;
    default: return DeviceType::Other;
  }
}

template <class T, class U>
T at_most(T core_default, U device_value) {
  return static_cast<T>(std::min<std::uint64_t>(core_default, static_cast<std::uint64_t>(device_value)));
}

bool format_has(const InstanceFunctions& fns, VkPhysicalDevice d, VkFormat f, VkFormatFeatureFlags want) {
  VkFormatProperties p{};
  fns.vkGetPhysicalDeviceFormatProperties(d, f, &p);
  return (p.optimalTilingFeatures & want) == want;
}

}  // namespace

namespace {

// A per-stage count lifted to the device's own: never below the core's
// default where the device has that many; above it, bounded by half the
// layout's count (Vulkan counts a layout's descriptors once, whatever stages
// see them, while the core counts them per stage: a vertex and a fragment
// stage may each hold the per-stage count) and by the stage's resource total
// less the other kinds at their (capped) counts.
std::uint32_t lifted_per_stage(std::uint32_t core_default, std::uint32_t per_stage, std::uint32_t per_layout_total,
                               std::uint32_t stage_resources, std::uint64_t others) {
  const std::uint32_t at_default = at_most(core_default, per_stage);
  const std::uint64_t per_layout = per_layout_total / 2;
  const std::uint64_t resources_left = stage_resources > others ? stage_resources - others : 0;
  const std::uint64_t lifted = std::min({std::uint64_t{per_stage}, per_layout, resources_left});
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(at_default, lifted));
}

}  // namespace

bool anisotropic_filtering_usable(VkPhysicalDeviceType type, VkBool32 sampler_anisotropy) {
  return sampler_anisotropy == VK_TRUE && type != VK_PHYSICAL_DEVICE_TYPE_CPU;
}

std::uint32_t storage_textures_per_stage(const VkPhysicalDeviceLimits& l, const Limits& capped) {
  return lifted_per_stage(Limits{}.max_storage_textures_per_shader_stage, l.maxPerStageDescriptorStorageImages,
                          l.maxDescriptorSetStorageImages, l.maxPerStageResources,
                          std::uint64_t{capped.max_sampled_textures_per_shader_stage} +
                              capped.max_storage_buffers_per_shader_stage + capped.max_uniform_buffers_per_shader_stage +
                              capped.max_color_attachments);
}

std::uint32_t storage_buffers_per_stage(const VkPhysicalDeviceLimits& l, const Limits& capped) {
  return lifted_per_stage(Limits{}.max_storage_buffers_per_shader_stage, l.maxPerStageDescriptorStorageBuffers,
                          l.maxDescriptorSetStorageBuffers, l.maxPerStageResources,
                          std::uint64_t{capped.max_sampled_textures_per_shader_stage} +
                              capped.max_storage_textures_per_shader_stage + capped.max_uniform_buffers_per_shader_stage +
                              capped.max_color_attachments);
}

RayQuerySupport ray_query_support(const InstanceFunctions& fns, VkPhysicalDevice device) {
  RayQuerySupport s;
  std::uint32_t n = 0;
  fns.vkEnumerateDeviceExtensionProperties(device, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> exts(n);
  if (n > 0) fns.vkEnumerateDeviceExtensionProperties(device, nullptr, &n, exts.data());
  exts.resize(n);
  for (const VkExtensionProperties& e : exts) {
    const std::string_view name(e.extensionName);
    s.acceleration_structure_extension |= name == VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME;
    s.ray_query_extension |= name == VK_KHR_RAY_QUERY_EXTENSION_NAME;
    s.deferred_host_operations_extension |= name == VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME;
  }
  if (!s.acceleration_structure_extension || !s.ray_query_extension) return s;
  VkPhysicalDeviceRayQueryFeaturesKHR rq{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
  VkPhysicalDeviceAccelerationStructureFeaturesKHR as{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
  as.pNext = &rq;
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.pNext = &as;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &f12;
  fns.vkGetPhysicalDeviceFeatures2(device, &f2);
  s.acceleration_structure = as.accelerationStructure;
  s.ray_query = rq.rayQuery;
  s.buffer_device_address = f12.bufferDeviceAddress;
  return s;
}

AdapterConfig describe_physical_device(const InstanceFunctions& fns, VkPhysicalDevice device) {
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceSubgroupProperties subgroups{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES};
  driver.pNext = &subgroups;
  VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  props2.pNext = &driver;
  fns.vkGetPhysicalDeviceProperties2(device, &props2);
  const VkPhysicalDeviceProperties& p = props2.properties;
  const VkPhysicalDeviceLimits& l = p.limits;

  VkPhysicalDeviceVulkan11Features f11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f11.pNext = &f12;
  VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  f2.pNext = &f11;
  fns.vkGetPhysicalDeviceFeatures2(device, &f2);
  const VkPhysicalDeviceFeatures& f = f2.features;

  AdapterConfig c;
  c.info.name = p.deviceName;
  c.info.vendor = p.vendorID;
  c.info.device = p.deviceID;
  c.info.device_type = device_type(p.deviceType);
  c.info.driver = driver.driverName;
  c.info.driver_info = driver.driverInfo;
  c.info.backend = BackendKind::Vulkan;
  c.is_fallback = false;
  c.can_present = true;  // off-screen presentation works on every device

  std::uint64_t web = 0;
  if (f.depthClamp) web |= feature::DEPTH_CLIP_CONTROL;
  if (format_has(fns, device, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)) {
    web |= feature::DEPTH32_FLOAT_STENCIL8;
  }
  if (f.textureCompressionBC) web |= feature::TEXTURE_COMPRESSION_BC;
  if (f.textureCompressionETC2) web |= feature::TEXTURE_COMPRESSION_ETC2;
  if (f.textureCompressionASTC_LDR) web |= feature::TEXTURE_COMPRESSION_ASTC;
  if (l.timestampComputeAndGraphics) web |= feature::TIMESTAMP_QUERY;
  if (f.drawIndirectFirstInstance) web |= feature::INDIRECT_FIRST_INSTANCE;
  if (f12.shaderFloat16 && f11.storageBuffer16BitAccess) web |= feature::SHADER_F16;
  if (format_has(fns, device, VK_FORMAT_B10G11R11_UFLOAT_PACK32, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) {
    web |= feature::RG11B10_UFLOAT_RENDERABLE;
  }
  if (format_has(fns, device, VK_FORMAT_R32_SFLOAT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
    web |= feature::FLOAT32_FILTERABLE;
  }
  if (f.dualSrcBlend) web |= feature::DUAL_SOURCE_BLENDING;
  if (f.shaderStorageImageExtendedFormats) web |= feature::TEXTURE_FORMATS_TIER1;
  // Format capabilities are the device's own on every Vulkan adapter.
  std::uint64_t native = feature::IMMEDIATES | feature::PIPELINE_CACHE | feature::CLEAR_TEXTURE |
                         feature::TEXTURE_ADAPTER_SPECIFIC_FORMAT_FEATURES;
  if (f12.drawIndirectCount) native |= feature::MULTI_DRAW_INDIRECT_COUNT;
  if (f.pipelineStatisticsQuery) native |= feature::PIPELINE_STATISTICS_QUERY;
  if (l.timestampComputeAndGraphics) native |= feature::TIMESTAMP_QUERY_INSIDE_PASSES | feature::TIMESTAMP_QUERY_INSIDE_ENCODERS;
  if (f11.multiview) native |= feature::MULTIVIEW;
  if (f.shaderSampledImageArrayDynamicIndexing) native |= feature::TEXTURE_BINDING_ARRAY;
  if (f.shaderStorageBufferArrayDynamicIndexing && f.shaderUniformBufferArrayDynamicIndexing) native |= feature::BUFFER_BINDING_ARRAY;
  if (f12.descriptorBindingPartiallyBound) native |= feature::PARTIALLY_BOUND_BINDING_ARRAY;
  // WGSL's subgroup operations: every kind of them, in compute and fragment
  // shaders (the translator writes them as non-uniform group operations).
  constexpr VkSubgroupFeatureFlags WGSL_SUBGROUP_OPERATIONS =
      VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT |
      VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_SHUFFLE_BIT;
  constexpr VkShaderStageFlags WGSL_SUBGROUP_STAGES = VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  if ((subgroups.supportedOperations & WGSL_SUBGROUP_OPERATIONS) == WGSL_SUBGROUP_OPERATIONS &&
      (subgroups.supportedStages & WGSL_SUBGROUP_STAGES) == WGSL_SUBGROUP_STAGES) {
    native |= feature::SUBGROUP;
  }
  if (f.shaderStorageImageReadWithoutFormat) native |= feature::STORAGE_IMAGE_READ_WITHOUT_FORMAT;
  if (f12.uniformBufferStandardLayout) native |= feature::UNIFORM_BUFFER_STANDARD_LAYOUT;
  // A fragment reads its primitive's number through the geometry capability.
  if (f.geometryShader) native |= feature::SHADER_PRIMITIVE_INDEX;
  if (ray_query_support(fns, device).usable()) native |= feature::EXPERIMENTAL_RAY_QUERY;
  if (p.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU || p.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
    native |= feature::MAPPABLE_PRIMARY_BUFFERS;  // one memory: mapping device-local buffers costs nothing
  }
  c.features = Features{native, web};

  const Limits d;  // the core's defaults cap every limit but storage textures
  Limits& o = c.limits;
  o.max_texture_dimension_1d = at_most(d.max_texture_dimension_1d, l.maxImageDimension1D);
  o.max_texture_dimension_2d = at_most(d.max_texture_dimension_2d, l.maxImageDimension2D);
  o.max_texture_dimension_3d = at_most(d.max_texture_dimension_3d, l.maxImageDimension3D);
  o.max_texture_array_layers = at_most(d.max_texture_array_layers, l.maxImageArrayLayers);
  o.max_bind_groups = at_most(d.max_bind_groups, l.maxBoundDescriptorSets);
  o.max_bindings_per_bind_group = d.max_bindings_per_bind_group;
  o.max_dynamic_uniform_buffers_per_pipeline_layout =
      at_most(d.max_dynamic_uniform_buffers_per_pipeline_layout, l.maxDescriptorSetUniformBuffersDynamic);
  o.max_dynamic_storage_buffers_per_pipeline_layout =
      at_most(d.max_dynamic_storage_buffers_per_pipeline_layout, l.maxDescriptorSetStorageBuffersDynamic);
  o.max_sampled_textures_per_shader_stage = at_most(d.max_sampled_textures_per_shader_stage, l.maxPerStageDescriptorSampledImages);
  o.max_samplers_per_shader_stage = at_most(d.max_samplers_per_shader_stage, l.maxPerStageDescriptorSamplers);
  o.max_storage_buffers_per_shader_stage = at_most(d.max_storage_buffers_per_shader_stage, l.maxPerStageDescriptorStorageBuffers);
  o.max_uniform_buffers_per_shader_stage = at_most(d.max_uniform_buffers_per_shader_stage, l.maxPerStageDescriptorUniformBuffers);
  o.max_binding_array_elements_per_shader_stage =
      at_most(d.max_binding_array_elements_per_shader_stage, l.maxPerStageDescriptorSampledImages);
  o.max_uniform_buffer_binding_size = at_most(d.max_uniform_buffer_binding_size, l.maxUniformBufferRange);
  o.max_storage_buffer_binding_size = at_most(d.max_storage_buffer_binding_size, l.maxStorageBufferRange);
  o.max_vertex_buffers = at_most(d.max_vertex_buffers, l.maxVertexInputBindings);
  o.max_buffer_size = d.max_buffer_size;
  o.max_vertex_attributes = at_most(d.max_vertex_attributes, l.maxVertexInputAttributes);
  o.max_vertex_buffer_array_stride = at_most(d.max_vertex_buffer_array_stride, l.maxVertexInputBindingStride);
  // Alignments: the device's own when stricter than the core's.
  o.min_uniform_buffer_offset_alignment =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(d.min_uniform_buffer_offset_alignment, l.minUniformBufferOffsetAlignment));
  o.min_storage_buffer_offset_alignment =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(d.min_storage_buffer_offset_alignment, l.minStorageBufferOffsetAlignment));
  o.max_inter_stage_shader_components = at_most(d.max_inter_stage_shader_components, l.maxVertexOutputComponents);
  o.max_color_attachments = at_most(d.max_color_attachments, l.maxColorAttachments);
  o.max_color_attachment_bytes_per_sample = d.max_color_attachment_bytes_per_sample;
  o.max_compute_workgroup_storage_size = at_most(d.max_compute_workgroup_storage_size, l.maxComputeSharedMemorySize);
  o.max_compute_invocations_per_workgroup = at_most(d.max_compute_invocations_per_workgroup, l.maxComputeWorkGroupInvocations);
  o.max_compute_workgroup_size_x = at_most(d.max_compute_workgroup_size_x, l.maxComputeWorkGroupSize[0]);
  o.max_compute_workgroup_size_y = at_most(d.max_compute_workgroup_size_y, l.maxComputeWorkGroupSize[1]);
  o.max_compute_workgroup_size_z = at_most(d.max_compute_workgroup_size_z, l.maxComputeWorkGroupSize[2]);
  o.max_compute_workgroups_per_dimension =
      at_most(d.max_compute_workgroups_per_dimension,
              std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1], l.maxComputeWorkGroupCount[2]}));
  o.max_immediate_size = at_most(d.max_immediate_size, l.maxPushConstantsSize);
  // Storage buffers and textures per stage are the device's own where it
  // has more: GPU culling binds 10 storage buffers, the mip chain's
  // one-group form and the depth pyramid 12 storage textures, and these are
  // the only paths that switch on the counts above the defaults. Buffers are
  // lifted first with textures at their default, then textures with the
  // lifted buffers counted, so both fit the stage's resource total together.
  // The other limits stay capped: larger textures and buffers would change
  // how much the renderer allocates; the sampled-texture count bounds the
  // binding arrays.
  o.max_storage_buffers_per_shader_stage = storage_buffers_per_stage(l, o);
  o.max_storage_textures_per_shader_stage = storage_textures_per_stage(l, o);

  c.downlevel = DownlevelCapabilities{};
  if (!f.independentBlend) c.downlevel.flags &= ~downlevel::INDEPENDENT_BLEND;
  if (!anisotropic_filtering_usable(p.deviceType, f.samplerAnisotropy))
    c.downlevel.flags &= ~downlevel::ANISOTROPIC_FILTERING;
  if (!f.imageCubeArray) c.downlevel.flags &= ~downlevel::CUBE_ARRAY_TEXTURES;
  if (!f.fragmentStoresAndAtomics) c.downlevel.flags &= ~(downlevel::FRAGMENT_WRITABLE_STORAGE | downlevel::FRAGMENT_STORAGE);
  if (!f.vertexPipelineStoresAndAtomics) c.downlevel.flags &= ~downlevel::VERTEX_STORAGE;
  if (!f.sampleRateShading) c.downlevel.flags &= ~downlevel::MULTISAMPLED_SHADING;
  return c;
}

}  // namespace kelvo::gpu_core::vulkan
