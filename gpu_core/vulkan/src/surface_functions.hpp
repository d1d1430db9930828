#pragma once
// The presentation entry points (VK_KHR_surface, VK_KHR_swapchain), loaded
// when the first window surface is made: runs without a window never look
// them up.

#include "vk_functions.hpp"

#define KELVO_VK_SURFACE_INSTANCE_FUNCTIONS(X) \
  X(vkDestroySurfaceKHR)                       \
  X(vkGetPhysicalDeviceSurfaceSupportKHR)      \
  X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) \
  X(vkGetPhysicalDeviceSurfaceFormatsKHR)      \
  X(vkGetPhysicalDeviceSurfacePresentModesKHR)

#define KELVO_VK_SWAPCHAIN_FUNCTIONS(X) \
  X(vkCreateSwapchainKHR)               \
  X(vkDestroySwapchainKHR)              \
  X(vkGetSwapchainImagesKHR)            \
  X(vkAcquireNextImageKHR)              \
  X(vkQueuePresentKHR)

namespace kelvo::gpu_core::vulkan {

#define KELVO_VK_MEMBER(name) PFN_##name name = nullptr;
struct SurfaceFunctions {
  KELVO_VK_SURFACE_INSTANCE_FUNCTIONS(KELVO_VK_MEMBER)
};
struct SwapchainFunctions {
  KELVO_VK_SWAPCHAIN_FUNCTIONS(KELVO_VK_MEMBER)
};
#undef KELVO_VK_MEMBER

}  // namespace kelvo::gpu_core::vulkan
