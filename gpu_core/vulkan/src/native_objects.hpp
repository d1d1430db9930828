#pragma once
// The Vulkan objects beside the core's: shader code, image views, samplers,
// descriptor-set layouts, bind groups (a descriptor set from a pool of its
// own), pipeline layouts and pipelines. Each owns its handle and releases it
// with the core's object; the submission that used it has completed by then
// (submissions are waited for).

#include <memory>
#include <string>
#include <vector>

#include "device.hpp"
#include "hazards.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "resources.hpp"

namespace kelvo::gpu_core::vulkan {

// A module's code. Modules with overrides are written again for each
// pipeline with its override values (`module` is then the code for the
// defaults, or null when the defaults leave an override without a value).
class VulkanShader final : public NativeObject {
public:
  VulkanShader(std::shared_ptr<Device> d, VkShaderModule m, std::shared_ptr<const wgsl::Module> s)
      : device(std::move(d)), module(m), source(std::move(s)) {}
  ~VulkanShader() override {
    if (module != VK_NULL_HANDLE) device->fns().vkDestroyShaderModule(device->handle(), module, nullptr);
  }
  std::shared_ptr<Device> device;
  VkShaderModule module;
  std::shared_ptr<const wgsl::Module> source;
};

// The code one pipeline stage runs; `owned` keeps code written for the
// stage's override values alive until the pipeline is made. Null `module`:
// no code can be written (the pipeline skips its work).
struct StageCode {
  VkShaderModule module = VK_NULL_HANDLE;
  NativeHandle owned;
};
StageCode stage_code(const std::shared_ptr<Device>& device, const NativeStage& stage);

class VulkanView final : public NativeObject {
public:
  VulkanView(std::shared_ptr<Device> d, VkImageView v, VkFormat f, VkImageAspectFlags a, VulkanImage* i)
      : device(std::move(d)), view(v), format(f), aspects(a), image(i) {}
  ~VulkanView() override { device->fns().vkDestroyImageView(device->handle(), view, nullptr); }
  std::shared_ptr<Device> device;
  VkImageView view;
  VkFormat format;
  VkImageAspectFlags aspects;
  VulkanImage* image;  // kept alive by the core's view, which holds its texture
};

class VulkanSampler final : public NativeObject {
public:
  VulkanSampler(std::shared_ptr<Device> d, VkSampler s) : device(std::move(d)), sampler(s) {}
  ~VulkanSampler() override { device->fns().vkDestroySampler(device->handle(), sampler, nullptr); }
  std::shared_ptr<Device> device;
  VkSampler sampler;
};

class VulkanSetLayout final : public NativeObject {
public:
  VulkanSetLayout(std::shared_ptr<Device> d, VkDescriptorSetLayout l, std::vector<VkDescriptorSetLayoutBinding> b,
                  std::vector<VkDescriptorPoolSize> sizes)
      : device(std::move(d)), layout(l), bindings(std::move(b)), pool_sizes(std::move(sizes)) {}
  ~VulkanSetLayout() override { device->fns().vkDestroyDescriptorSetLayout(device->handle(), layout, nullptr); }
  std::shared_ptr<Device> device;
  VkDescriptorSetLayout layout;
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  std::vector<VkDescriptorPoolSize> pool_sizes;  // descriptors of each type one set of this layout holds
};

class VulkanBindGroup final : public NativeObject {
public:
  VulkanBindGroup(std::shared_ptr<Device> d, VkDescriptorPool p, VkDescriptorSet s) : device(std::move(d)), pool(p), set(s) {}
  ~VulkanBindGroup() override { device->fns().vkDestroyDescriptorPool(device->handle(), pool, nullptr); }
  std::shared_ptr<Device> device;
  VkDescriptorPool pool;
  VkDescriptorSet set;
  // The buffers and images the group gives shaders, with how they may be
  // accessed (the stages are those of the pass that binds it).
  std::vector<ResourceUse> uses;
};

class VulkanPipelineLayout final : public NativeObject {
public:
  VulkanPipelineLayout(std::shared_ptr<Device> d, VkPipelineLayout l, std::vector<std::shared_ptr<NativeObject>> keep,
                       std::uint32_t sets, std::uint32_t immediates)
      : device(std::move(d)), layout(l), kept(std::move(keep)), set_count(sets), immediate_size(immediates) {}
  ~VulkanPipelineLayout() override { device->fns().vkDestroyPipelineLayout(device->handle(), layout, nullptr); }
  std::shared_ptr<Device> device;
  VkPipelineLayout layout;
  std::vector<std::shared_ptr<NativeObject>> kept;  // the empty set layouts of unused slots
  std::uint32_t set_count;
  std::uint32_t immediate_size;
};

class VulkanPipelineCache final : public NativeObject {
public:
  VulkanPipelineCache(std::shared_ptr<Device> d, VkPipelineCache c) : device(std::move(d)), cache(c) {}
  ~VulkanPipelineCache() override { device->fns().vkDestroyPipelineCache(device->handle(), cache, nullptr); }
  std::shared_ptr<Device> device;
  VkPipelineCache cache;
};

class VulkanPipeline final : public NativeObject {
public:
  VulkanPipeline(std::shared_ptr<Device> d, VkPipeline p, VkPipelineBindPoint bp, VkPipelineLayout l, std::uint32_t sets,
                 std::uint32_t immediates, bool restart = false)
      : device(std::move(d)), pipeline(p), bind_point(bp), layout(l), set_count(sets), immediate_size(immediates),
        primitive_restart(restart) {}
  ~VulkanPipeline() override { device->fns().vkDestroyPipeline(device->handle(), pipeline, nullptr); }
  std::shared_ptr<Device> device;
  VkPipeline pipeline;
  VkPipelineBindPoint bind_point;
  VkPipelineLayout layout;  // owned by the pipeline layout object, which outlives every use
  std::uint32_t set_count;
  std::uint32_t immediate_size;
  bool primitive_restart;  // an indexed strip's all-ones index restarts it
};

VkCompareOp compare_op(CompareFunction f);

NativeHandle make_shader(const std::shared_ptr<Device>& device, std::span<const std::uint32_t> spirv,
                         std::shared_ptr<const wgsl::Module> source = nullptr);
NativeHandle make_view(const std::shared_ptr<Device>& device, DeviceMemory& texture, const NativeViewDesc& view);
NativeHandle make_sampler(const std::shared_ptr<Device>& device, const SamplerDescriptor& desc);
NativeHandle make_set_layout(const std::shared_ptr<Device>& device, const BindGroupLayoutDescriptor& desc);
NativeHandle make_bind_group(const std::shared_ptr<Device>& device, NativeObject* layout, std::span<const NativeBinding> bindings);
// Writes `bindings` into `group`'s descriptor set, made for `layout`, and
// its list of uses; false (the group then half written) when a binding
// names no device object. The set must not be in use by any work.
bool write_bind_group(const Device& device, const VulkanSetLayout& layout, VulkanBindGroup& group,
                      std::span<const NativeBinding> bindings);
// A driver pipeline cache seeded with `data` (a driver ignores data whose
// header names another device or driver version); null on failure.
NativeHandle make_pipeline_cache(const std::shared_ptr<Device>& device, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> pipeline_cache_bytes(const std::shared_ptr<Device>& device, NativeObject* cache);
NativeHandle make_pipeline_layout(const std::shared_ptr<Device>& device, std::span<NativeObject* const> groups,
                                  std::uint32_t immediate_size);
fw::Expected<NativeHandle, CoreError> make_compute_pipeline(const std::shared_ptr<Device>& device, VkPipelineCache cache,
                                                            const NativeComputePipeline& p);
fw::Expected<NativeHandle, CoreError> make_render_pipeline(const std::shared_ptr<Device>& device, VkPipelineCache cache,
                                                           const NativeRenderPipeline& p);

}  // namespace kelvo::gpu_core::vulkan
