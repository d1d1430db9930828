#pragma once
// The core's texture formats as Vulkan formats and aspects.

#include "kelvo/gpu_core/types.hpp"
#include "vk_functions.hpp"

namespace kelvo::gpu_core::vulkan {

// VK_FORMAT_UNDEFINED for formats this back end does not offer.
VkFormat vk_format(TextureFormat format);
VkImageAspectFlags vk_aspects(TextureFormat format);

}  // namespace kelvo::gpu_core::vulkan
