/*
 * Creates the Vulkan buffers and images behind the core's DeviceMemory and gives them back. Both
 * create functions go in the same order: make the handle, ask for its memory requirements, take a
 * range from the device's allocator and bind it. Handle and range are stored in the object as soon
 * as they exist, so a failing step can return nullptr and leave the destructor to release what was
 * made so far. Swapchain images enter through presentable, which wraps a handle it does not own.
 */
#include "resources.hpp"

#include <cstring>

#include "formats.hpp"

namespace kelvo::gpu_core::vulkan {

std::shared_ptr<VulkanBuffer> VulkanBuffer::create(std::shared_ptr<Device> device, std::uint64_t bytes, VkBufferUsageFlags usage) {
  auto b = std::make_shared<VulkanBuffer>(Made{});
  // Set before anything can fail, because the destructor calls through it even for a half-built
  // buffer.
  b->device_ = device;
  b->size_ = bytes;
  VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // Only the Vulkan size is raised to 4; size_ stays 0, so bytes() is empty and the memset writes
  // nothing.
  info.size = bytes == 0 ? 4 : bytes;  // Vulkan has no empty buffers
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  const DeviceFunctions& f = device->fns();
  if (f.vkCreateBuffer(device->handle(), &info, nullptr, &b->buffer_) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req{};
  f.vkGetBufferMemoryRequirements(device->handle(), b->buffer_, &req);
  // Host-visible and coherent memory is required, since bytes() hands out the mapping and nothing
  // here flushes it.
  auto range = device->memory().allocate(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                         VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, false);
  if (!range) return nullptr;  // the destructor drops the buffer
  b->range_ = *range;
  if (f.vkBindBufferMemory(device->handle(), b->buffer_, range->memory, range->offset) != VK_SUCCESS) return nullptr;
  // Ranges are reused: a new buffer reads as zero.
  std::memset(b->range_.mapped, 0, b->size_);
  return b;
}

VulkanBuffer::~VulkanBuffer() {
  // The buffer goes before its range, which another resource may take once it is freed.
  if (buffer_ != VK_NULL_HANDLE) device_->fns().vkDestroyBuffer(device_->handle(), buffer_, nullptr);
  if (range_.memory != VK_NULL_HANDLE) device_->memory().free(range_);
}

std::shared_ptr<VulkanImage> VulkanImage::create(std::shared_ptr<Device> device, const HostTextureLayout& layout) {
  const TextureDescriptor& d = layout.desc;
  auto img = std::make_shared<VulkanImage>(Made{});
  img->device_ = device;
  img->desc_ = d;
  img->format_ = device->format_of(d.format);
  img->aspects_ = vk_aspects(d.format);
  if (img->format_ == VK_FORMAT_UNDEFINED) return nullptr;
  const FormatFacts facts = format_facts(d.format);
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = d.dimension == TextureDimension::D1 ? VK_IMAGE_TYPE_1D
                   : d.dimension == TextureDimension::D3 ? VK_IMAGE_TYPE_3D
                                                          : VK_IMAGE_TYPE_2D;
  info.format = img->format_;
  // The third size number is the depth in 3D and the layer count otherwise: 64x64x6 becomes depth
  // 6 with one layer in 3D, but depth 1 with six layers in 2D.
  info.extent = {d.size.width, d.dimension == TextureDimension::D1 ? 1u : d.size.height,
                 d.dimension == TextureDimension::D3 ? d.size.depth_or_array_layers : 1u};
  info.mipLevels = d.mip_level_count;
  info.arrayLayers = d.dimension == TextureDimension::D3 ? 1u : d.size.depth_or_array_layers;
  info.samples = d.sample_count == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  // Transfer use is added whatever the descriptor says: the first use zeroes the image with a
  // transfer write, and reading back copies out of it.
  info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if ((d.usage & texture_usage::TEXTURE_BINDING) != 0) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if ((d.usage & texture_usage::STORAGE_BINDING) != 0) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if ((d.usage & texture_usage::RENDER_ATTACHMENT) != 0) {
    info.usage |= (facts.has_depth || facts.has_stencil) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                          : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  }
  // A cube takes six square layers, so 256x256 with 12 layers qualifies and with 8 does not.
  if (d.dimension == TextureDimension::D2 && d.size.depth_or_array_layers % 6 == 0 && d.size.width == d.size.height &&
      d.sample_count == 1) {
    info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;  // cube views may be made of it
    img->cube_compatible_ = true;
  }
  // Without this flag Vulkan lets a view use only the image's own format.
  if (!d.view_formats.empty()) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  const DeviceFunctions& f = device->fns();
  if (f.vkCreateImage(device->handle(), &info, nullptr, &img->image_) != VK_SUCCESS) return nullptr;
  VkMemoryRequirements req{};
  f.vkGetImageMemoryRequirements(device->handle(), img->image_, &req);
  auto range = device->memory().allocate(req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, true);
  if (!range) return nullptr;
  img->range_ = *range;
  if (f.vkBindImageMemory(device->handle(), img->image_, range->memory, range->offset) != VK_SUCCESS) return nullptr;
  return img;
}

std::shared_ptr<VulkanImage> VulkanImage::presentable(std::shared_ptr<Device> device, VkImage image, VkFormat format,
                                                      const TextureDescriptor& desc) {
  auto img = std::make_shared<VulkanImage>(Made{});
  img->device_ = std::move(device);
  img->image_ = image;
  img->format_ = format;
  img->aspects_ = VK_IMAGE_ASPECT_COLOR_BIT;
  img->desc_ = desc;
  // Makes the destructor leave the image alone; range_ is not filled either.
  img->owned_ = false;
  return img;
}

VulkanImage::~VulkanImage() {
  if (image_ != VK_NULL_HANDLE && owned_) device_->fns().vkDestroyImage(device_->handle(), image_, nullptr);
  if (range_.memory != VK_NULL_HANDLE) device_->memory().free(range_);
}

}  // namespace kelvo::gpu_core::vulkan
