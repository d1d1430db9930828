/*
 * Turns the core's descriptors into Vulkan objects, returned as handles whose destructors release
 * them through the device they share. Shader modules feed stage_code(), set layouts feed both
 * make_bind_group() and make_pipeline_layout(), and make_compute_pipeline() joins a stage's code
 * with a pipeline layout. Creation failures come back as null handles, except that the compute
 * pipeline reports a driver failure as an error and keeps null for a stage without code. Beside
 * its descriptors, a bind group records which buffers and images it exposes and whether shaders
 * may write them.
 */
#include "native_objects.hpp"

#include <algorithm>
#include <map>

#include "formats.hpp"
#include "fw/core/log.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "resources.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// Modes without a case of their own clamp to the edge.
VkSamplerAddressMode address(AddressMode m) {
  switch (m) {
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  }
}

VkFilter filter(FilterMode f) { return f == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

// `dynamic` matters only for buffers, as Vulkan has no dynamic-offset form of sampler or image
// descriptors. VK_DESCRIPTOR_TYPE_MAX_ENUM stands for "no such type", and make_set_layout()
// refuses the layout on it.
VkDescriptorType descriptor_type(BindingKind kind, bool dynamic) {
  switch (kind) {
    case BindingKind::UniformBuffer: return dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::StorageBuffer:
    case BindingKind::ReadOnlyStorageBuffer:
      return dynamic ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case BindingKind::Texture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::StorageTexture: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    default: return VK_DESCRIPTOR_TYPE_MAX_ENUM;
  }
}

}  // namespace

// Values without a case, Always among them, map to VK_COMPARE_OP_ALWAYS.
VkCompareOp compare_op(CompareFunction f) {
  switch (f) {
    case CompareFunction::Never: return VK_COMPARE_OP_NEVER;
    case CompareFunction::Less: return VK_COMPARE_OP_LESS;
    case CompareFunction::Equal: return VK_COMPARE_OP_EQUAL;
    case CompareFunction::LessEqual: return VK_COMPARE_OP_LESS_OR_EQUAL;
    case CompareFunction::Greater: return VK_COMPARE_OP_GREATER;
    case CompareFunction::NotEqual: return VK_COMPARE_OP_NOT_EQUAL;
    case CompareFunction::GreaterEqual: return VK_COMPARE_OP_GREATER_OR_EQUAL;
    default: return VK_COMPARE_OP_ALWAYS;
  }
}

// Empty `spirv` is no failure: the shader then has a null module and keeps only its source, from
// which stage_code() can write code once override values are known. A null result means that the
// driver refused the code.
NativeHandle make_shader(const std::shared_ptr<Device>& device, std::span<const std::uint32_t> spirv,
                         std::shared_ptr<const wgsl::Module> source) {
  VkShaderModule m = VK_NULL_HANDLE;
  if (!spirv.empty()) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // Vulkan wants bytes here, while the span counts 32-bit words: 5 words give 20.
    info.codeSize = spirv.size() * 4;
    info.pCode = spirv.data();
    if (device->fns().vkCreateShaderModule(device->handle(), &info, nullptr, &m) != VK_SUCCESS) return nullptr;
  }
  return std::make_shared<VulkanShader>(device, m, std::move(source));
}

StageCode stage_code(const std::shared_ptr<Device>& device, const NativeStage& stage) {
  auto* shader = static_cast<VulkanShader*>(stage.module);
  // Without override values, or without a source to write code from, the stage borrows the
  // shader's own module. That module may be null, and `owned` stays empty, so the shader must
  // outlive the use of the result.
  if (stage.constants.empty() || !shader->source) return StageCode{shader->module, nullptr};
  wgsl::SpirvOptions options;
  options.constants = stage.constants;
  // Writes the whole module again with the override values fixed in it. This happens on each call,
  // as nothing here keeps the words for a later pipeline with the same values.
  auto words = wgsl::to_spirv(*shader->source, options);
  if (!words) {
    FW_WARN("gpu_core::vulkan", "no SPIR-V for a pipeline stage: {}", words.error().message);
    return StageCode{};
  }
  NativeHandle code = make_shader(device, *words);
  if (!code) return StageCode{};
  // The raw module is valid only while `code` is held, so both travel together in the result.
  return StageCode{static_cast<VulkanShader*>(code.get())->module, code};
}

NativeHandle make_view(const std::shared_ptr<Device>& device, DeviceMemory& texture, const NativeViewDesc& view) {
  auto& img = static_cast<VulkanImage&>(texture);
  VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
  info.image = img.handle();
  switch (view.dimension) {
    case TextureViewDimension::D1: info.viewType = VK_IMAGE_VIEW_TYPE_1D; break;
    case TextureViewDimension::D2Array: info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
    case TextureViewDimension::Cube: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE; break;
    case TextureViewDimension::CubeArray: info.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
    case TextureViewDimension::D3: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    default: info.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
  }
  // The format is translated by the device and not by a fixed table here; VK_FORMAT_UNDEFINED
  // means it has no match, and no view is made.
  info.format = device->format_of(view.format);
  if (info.format == VK_FORMAT_UNDEFINED) return nullptr;
  // A sampled view of a depth-stencil texture must name one aspect: the
  // device refuses a descriptor whose view has both.
  VkImageAspectFlags aspects = vk_aspects(view.format);
  // Masking keeps an aspect only if the format has it. DepthOnly on a depth-stencil format leaves
  // the depth bit, while on a colour format it leaves 0 and the view is refused below.
  if (view.aspect == TextureAspect::DepthOnly) aspects &= VK_IMAGE_ASPECT_DEPTH_BIT;
  if (view.aspect == TextureAspect::StencilOnly) aspects &= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (aspects == 0) return nullptr;
  // Vulkan gives a 3D image a single array layer, so a D3 view covers layer 0 with count 1
  // whatever the descriptor says. Other views pass their layer range on unchanged.
  info.subresourceRange = VkImageSubresourceRange{aspects, view.base_mip, view.mip_count,
                                                  view.dimension == TextureViewDimension::D3 ? 0u : view.base_layer,
                                                  view.dimension == TextureViewDimension::D3 ? 1u : view.layer_count};
  // Vulkan allows cube views only on images created with the cube-compatible flag, which can't be
  // added later, so the view is refused before the driver sees it.
  if ((info.viewType == VK_IMAGE_VIEW_TYPE_CUBE || info.viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY) && !img.cube_compatible()) {
    return nullptr;
  }
  VkImageView v = VK_NULL_HANDLE;
  if (device->fns().vkCreateImageView(device->handle(), &info, nullptr, &v) != VK_SUCCESS) return nullptr;
  // write_bind_group() goes back from the view to its image through this pointer when it records
  // the image's use.
  return std::make_shared<VulkanView>(device, v, info.format, aspects, &img);
}

NativeHandle make_sampler(const std::shared_ptr<Device>& device, const SamplerDescriptor& d) {
  VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  info.magFilter = filter(d.mag_filter);
  info.minFilter = filter(d.min_filter);
  info.mipmapMode = d.mipmap_filter == FilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = address(d.address_mode_u);
  info.addressModeV = address(d.address_mode_v);
  info.addressModeW = address(d.address_mode_w);
  info.minLod = d.lod_min_clamp;
  info.maxLod = d.lod_max_clamp;
  // `&` binds tighter than `&&`, so this tests the flag bit and then joins the two conditions. A
  // clamp of 1 means no anisotropy; without the device flag a higher clamp quietly falls back to
  // ordinary filtering.
  const bool anisotropy = d.anisotropy_clamp > 1 && device->physical().config.downlevel.flags & downlevel::ANISOTROPIC_FILTERING;
  info.anisotropyEnable = anisotropy ? VK_TRUE : VK_FALSE;
  info.maxAnisotropy = anisotropy ? static_cast<float>(d.anisotropy_clamp) : 1.0f;
  // With `compare` set, shaders get the result of a depth comparison in place of the texel;
  // otherwise compareEnable stays zero from the initialiser.
  if (d.compare) {
    info.compareEnable = VK_TRUE;
    info.compareOp = compare_op(*d.compare);
  }
  // The border colour has an effect only where an address mode clamps to the border, so a missing
  // one can default to transparent black.
  switch (d.border_color.value_or(SamplerBorderColor::TransparentBlack)) {
    case SamplerBorderColor::OpaqueBlack: info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK; break;
    case SamplerBorderColor::OpaqueWhite: info.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE; break;
    default: info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK; break;
  }
  VkSampler s = VK_NULL_HANDLE;
  if (device->fns().vkCreateSampler(device->handle(), &info, nullptr, &s) != VK_SUCCESS) return nullptr;
  return std::make_shared<VulkanSampler>(device, s);
}

NativeHandle make_set_layout(const std::shared_ptr<Device>& device, const BindGroupLayoutDescriptor& desc) {
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const auto& e : desc.entries) {
    const VkDescriptorType t = descriptor_type(e.kind, e.has_dynamic_offset);
    if (t == VK_DESCRIPTOR_TYPE_MAX_ENUM) return nullptr;  // acceleration structures: none on this back end
    VkShaderStageFlags stages = 0;
    // Visibility is a bit set: 1 vertex, 2 fragment, 4 compute. A value of 3 makes the binding
    // visible to both vertex and fragment shaders.
    if (e.visibility & 1) stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if (e.visibility & 2) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (e.visibility & 4) stages |= VK_SHADER_STAGE_COMPUTE_BIT;
    // An entry without a count is a single descriptor, not an array.
    bindings.push_back(VkDescriptorSetLayoutBinding{e.binding, t, e.count.value_or(1), stages, nullptr});
  }
  VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  VkDescriptorSetLayout l = VK_NULL_HANDLE;
  if (device->fns().vkCreateDescriptorSetLayout(device->handle(), &info, nullptr, &l) != VK_SUCCESS) return nullptr;
  std::map<VkDescriptorType, std::uint32_t> counts;
  // Sums the descriptors by type, so that make_bind_group() can size a pool for exactly one set.
  // Two single uniform buffers and an array of 4 textures give 2 uniform-buffer and 4
  // sampled-image descriptors.
  for (const auto& b : bindings) counts[b.descriptorType] += b.descriptorCount;
  std::vector<VkDescriptorPoolSize> sizes;
  for (const auto& [t, n] : counts) sizes.push_back(VkDescriptorPoolSize{t, n});
  return std::make_shared<VulkanSetLayout>(device, l, std::move(bindings), std::move(sizes));
}

// `layout` must be a VulkanSetLayout, as the cast is unchecked. The group doesn't keep it, only
// the pool and the set made from it.
NativeHandle make_bind_group(const std::shared_ptr<Device>& device, NativeObject* layout, std::span<const NativeBinding> bindings) {
  auto* l = static_cast<VulkanSetLayout*>(layout);
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = static_cast<std::uint32_t>(l->pool_sizes.size());
  pool_info.pPoolSizes = l->pool_sizes.data();
  const DeviceFunctions& f = device->fns();
  VkDescriptorPool pool = VK_NULL_HANDLE;
  if (f.vkCreateDescriptorPool(device->handle(), &pool_info, nullptr, &pool) != VK_SUCCESS) return nullptr;
  VkDescriptorSetAllocateInfo alloc{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  alloc.descriptorPool = pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &l->layout;
  VkDescriptorSet set = VK_NULL_HANDLE;
  if (f.vkAllocateDescriptorSets(device->handle(), &alloc, &set) != VK_SUCCESS) {
    // No object owns the pool yet, so it must be destroyed by hand here.
    f.vkDestroyDescriptorPool(device->handle(), pool, nullptr);
    return nullptr;
  }
  // From here the group owns the pool, and destroying a pool frees its sets. A failed write below
  // therefore needs no cleanup of its own.
  auto group = std::make_shared<VulkanBindGroup>(device, pool, set);
  if (!write_bind_group(*device, *l, *group, bindings)) return nullptr;
  return group;
}

bool write_bind_group(const Device& device, const VulkanSetLayout& layout, VulkanBindGroup& group,
                      std::span<const NativeBinding> bindings) {
  // The records of one update, kept by the thread for its next groups (a
  // renderer writes dozens of groups a frame). Each write points into the
  // info lists, which are sized first so that they never move.
  struct Scratch {
    std::vector<VkDescriptorBufferInfo> buffer_infos;
    std::vector<VkDescriptorImageInfo> image_infos;
    std::vector<VkWriteDescriptorSet> writes;
  };
  // One scratch per thread, so groups can be written on several threads without a lock. It is
  // cleared but never shrunk, keeping the capacity of the largest update so far.
  thread_local Scratch scratch;
  std::size_t buffer_count = 0, image_count = 0;
  // Counts bindings that the layout may lack as well, so the reserved sizes are upper bounds and
  // the pushes below never reallocate.
  for (const auto& b : bindings) {
    buffer_count += b.buffers.size();
    image_count += b.samplers.size() + b.views.size();
  }
  scratch.buffer_infos.clear();
  scratch.image_infos.clear();
  scratch.writes.clear();
  scratch.buffer_infos.reserve(buffer_count);
  scratch.image_infos.reserve(image_count);
  // A rewrite replaces the old uses; leaving them would tie the group to resources it no longer
  // names.
  group.uses.clear();
  for (const auto& b : bindings) {
    // A binding number that the layout doesn't have is passed over without failing the write.
    auto lb = std::find_if(layout.bindings.begin(), layout.bindings.end(), [&](const auto& x) { return x.binding == b.binding; });
    if (lb == layout.bindings.end()) continue;
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = group.set;
    w.dstBinding = b.binding;
    // Taken from the layout and not from b.kind, because only the layout knows whether the buffer
    // was declared with a dynamic offset.
    w.descriptorType = lb->descriptorType;
    if (!b.buffers.empty()) {
      const bool uniform = b.kind == BindingKind::UniformBuffer;
      const bool writable = b.kind == BindingKind::StorageBuffer;
      // Points at the slot the next push will fill. If earlier bindings pushed 2 buffers, this
      // one's infos start at element 2.
      w.pBufferInfo = scratch.buffer_infos.data() + scratch.buffer_infos.size();
      for (std::size_t i = 0; i < b.buffers.size(); ++i) {
        const VkBuffer handle = static_cast<VulkanBuffer*>(b.buffers[i].memory)->handle();
        // Every buffer counts as read, and only a StorageBuffer also as written, so a read-only
        // storage buffer records no write access.
        group.uses.push_back(ResourceUse{handle, VK_NULL_HANDLE, 0, 0, uniform ? VK_ACCESS_UNIFORM_READ_BIT : VK_ACCESS_SHADER_READ_BIT,
                                         writable ? VkAccessFlags{VK_ACCESS_SHADER_WRITE_BIT} : VkAccessFlags{0}});
        scratch.buffer_infos.push_back(VkDescriptorBufferInfo{handle, b.buffers[i].offset, b.buffer_sizes[i]});
      }
      w.descriptorCount = static_cast<std::uint32_t>(b.buffers.size());
    } else if (!b.samplers.empty() || !b.views.empty()) {
      w.pImageInfo = scratch.image_infos.data() + scratch.image_infos.size();
      for (NativeObject* s : b.samplers) {
        if (s == nullptr) return false;
        // Vulkan ignores the image view and layout for a plain sampler descriptor. Samplers also
        // add nothing to `uses`, having no contents to synchronise.
        scratch.image_infos.push_back(VkDescriptorImageInfo{static_cast<VulkanSampler*>(s)->sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
      }
      for (NativeObject* v : b.views) {
        if (v == nullptr) return false;
        const VulkanImage& img = *static_cast<VulkanView*>(v)->image;
        // The aspects recorded are the image's own, not the possibly narrower ones of the view.
        group.uses.push_back(ResourceUse{VK_NULL_HANDLE, img.handle(), img.aspects(), 0, VK_ACCESS_SHADER_READ_BIT,
                                         b.kind == BindingKind::StorageTexture ? VkAccessFlags{VK_ACCESS_SHADER_WRITE_BIT} : VkAccessFlags{0}});
        // Sampled and storage views alike are declared in the GENERAL layout, so the image must be
        // in that layout whenever a shader reaches it through this group.
        scratch.image_infos.push_back(VkDescriptorImageInfo{VK_NULL_HANDLE, static_cast<VulkanView*>(v)->view, VK_IMAGE_LAYOUT_GENERAL});
      }
      w.descriptorCount = static_cast<std::uint32_t>(b.samplers.size() + b.views.size());
    } else {
      // A binding with no resources writes nothing and leaves what the set held at that number.
      continue;
    }
    scratch.writes.push_back(w);
  }
  // The one call that changes the set, made after the loop: a null sampler or view returns before
  // it, leaving the old descriptors but an already altered `uses`. The driver reads the scratch
  // lists only during the call.
  device.fns().vkUpdateDescriptorSets(device.handle(), static_cast<std::uint32_t>(scratch.writes.size()), scratch.writes.data(), 0,
                                      nullptr);
  return true;
}

NativeHandle make_pipeline_cache(const std::shared_ptr<Device>& device, std::span<const std::uint8_t> data) {
  VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  info.initialDataSize = data.size();
  info.pInitialData = data.empty() ? nullptr : data.data();
  VkPipelineCache c = VK_NULL_HANDLE;
  if (device->fns().vkCreatePipelineCache(device->handle(), &info, nullptr, &c) != VK_SUCCESS) return nullptr;
  return std::make_shared<VulkanPipelineCache>(device, c);
}

// An empty result covers both a driver failure and a size that kept changing through all four
// attempts, so a caller can't tell these apart.
std::vector<std::uint8_t> pipeline_cache_bytes(const std::shared_ptr<Device>& device, NativeObject* cache) {
  auto* c = static_cast<VulkanPipelineCache*>(cache);
  // The size may grow between the two calls (another thread's pipelines):
  // VK_INCOMPLETE then means the bytes are cut, so try again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::size_t size = 0;
    if (device->fns().vkGetPipelineCacheData(device->handle(), c->cache, &size, nullptr) != VK_SUCCESS) return {};
    std::vector<std::uint8_t> out(size);
    const VkResult r = device->fns().vkGetPipelineCacheData(device->handle(), c->cache, &size, out.data());
    if (r == VK_SUCCESS) {
      // The second call sets `size` to the bytes really written, which may be fewer than first
      // announced.
      out.resize(size);
      return out;
    }
    if (r != VK_INCOMPLETE) return {};
  }
  return {};
}

// The position in `groups` is the set number shaders use, so a null entry can't just be left out.
// For {A, null, B} the layout has 3 sets and B stays set 2.
NativeHandle make_pipeline_layout(const std::shared_ptr<Device>& device, std::span<NativeObject* const> groups,
                                  std::uint32_t immediate_size) {
  std::vector<std::shared_ptr<NativeObject>> kept;
  std::vector<VkDescriptorSetLayout> sets;
  for (NativeObject* g : groups) {
    if (g == nullptr) {
      // An empty slot still needs a (bindingless) set layout.
      auto empty = make_set_layout(device, BindGroupLayoutDescriptor{});
      if (!empty) return nullptr;
      sets.push_back(static_cast<VulkanSetLayout*>(empty.get())->layout);
      // Moving the handle leaves the object where it is, so the layout pushed just above stays
      // valid; the pipeline layout object then holds it for its own lifetime.
      kept.push_back(std::move(empty));
    } else {
      sets.push_back(static_cast<VulkanSetLayout*>(g)->layout);
    }
  }
  // One range from offset 0, visible to all stages, so code that pushes constants must name these
  // same stages.
  VkPushConstantRange range{VK_SHADER_STAGE_ALL, 0, immediate_size};
  VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  // Vulkan doesn't allow a push-constant range of size 0, so with no immediates the count is 0 and
  // the pointer below is ignored.
  info.pushConstantRangeCount = immediate_size > 0 ? 1 : 0;
  info.pPushConstantRanges = &range;
  VkPipelineLayout l = VK_NULL_HANDLE;
  if (device->fns().vkCreatePipelineLayout(device->handle(), &info, nullptr, &l) != VK_SUCCESS) return nullptr;
  return std::make_shared<VulkanPipelineLayout>(device, l, std::move(kept), static_cast<std::uint32_t>(sets.size()), immediate_size);
}

// There are three outcomes: a pipeline, a null handle as a success value when the stage has no
// code, and an error when the driver refuses the pipeline. Callers must check the handle as well
// as the error.
fw::Expected<NativeHandle, CoreError> make_compute_pipeline(const std::shared_ptr<Device>& device, VkPipelineCache cache,
                                                            const NativeComputePipeline& p) {
  auto* layout = static_cast<VulkanPipelineLayout*>(p.layout);
  VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  info.stage = VkPipelineShaderStageCreateInfo{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  // Held in a local until the function returns, since `code.owned` may be all that keeps the
  // module alive during vkCreateComputePipelines. Vulkan lets the module go once the pipeline
  // exists.
  const StageCode code = stage_code(device, p.stage);
  if (code.module == VK_NULL_HANDLE) return NativeHandle{};  // no code: dispatches are skipped
  info.stage.module = code.module;
  // Points into the descriptor's own string, which must stay unchanged until the create call
  // returns.
  info.stage.pName = p.stage.entry_point.c_str();
  info.layout = layout->layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult r = device->fns().vkCreateComputePipelines(device->handle(), cache, 1, &info, nullptr, &pipeline);
  if (r != VK_SUCCESS) return fw::unexpected(internal_error("vkCreateComputePipelines failed with VkResult " + std::to_string(static_cast<int>(r))));
  // The layout handle, set count and immediate size are copied from the layout object, but the
  // pipeline takes no ownership of that layout.
  return NativeHandle(std::make_shared<VulkanPipeline>(device, pipeline, VK_PIPELINE_BIND_POINT_COMPUTE, layout->layout,
                                                       layout->set_count, layout->immediate_size));
}

}  // namespace kelvo::gpu_core::vulkan
