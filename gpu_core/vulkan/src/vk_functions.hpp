/*
 * Turns three lists of Vulkan names into three tables of function pointers, one table per loading
 * level. Each list is a macro that applies its argument X to every name, so the same list can
 * declare the members here and drive the lookups elsewhere without the two drifting apart. The
 * tables are filled in order: global functions create the instance, instance functions create the
 * device and supply vkGetDeviceProcAddr, and that in turn finds the device functions. The pointers
 * start as null and must be loaded before use.
 */
#pragma once
// The Vulkan entry points the back end calls, loaded from the loader at run
// time (the program links no Vulkan library). One list per level: global
// calls need no instance, instance calls come from vkGetInstanceProcAddr,
// device calls from vkGetDeviceProcAddr (they skip the loader's dispatch).

#include <vulkan/vulkan.h>

// These are looked up with a null instance, the only lookups Vulkan allows before one exists.
// vkGetInstanceProcAddr is left out because it does the looking up.
#define KELVO_VK_GLOBAL_FUNCTIONS(X) \
  X(vkCreateInstance)                \
  X(vkEnumerateInstanceVersion)      \
  X(vkEnumerateInstanceLayerProperties) \
  X(vkEnumerateInstanceExtensionProperties)

// vkGetDeviceProcAddr belongs here although it serves devices: it is needed before the first
// device function can be found.
#define KELVO_VK_INSTANCE_FUNCTIONS(X)          \
  X(vkDestroyInstance)                          \
  X(vkEnumeratePhysicalDevices)                 \
  X(vkGetPhysicalDeviceProperties)              \
  X(vkGetPhysicalDeviceProperties2)             \
  X(vkGetPhysicalDeviceFeatures2)               \
  X(vkGetPhysicalDeviceMemoryProperties)        \
  X(vkGetPhysicalDeviceQueueFamilyProperties)   \
  X(vkGetPhysicalDeviceFormatProperties)        \
  X(vkEnumerateDeviceExtensionProperties)       \
  X(vkCreateDevice)                             \
  X(vkGetDeviceProcAddr)

// A name must be spelt exactly as in Vulkan, since type, member and lookup string all come from
// it. Some, such as vkWaitSemaphores and vkCmdBeginRendering, are core names without the KHR
// suffix, so they are found only on a device whose Vulkan version includes them.
#define KELVO_VK_DEVICE_FUNCTIONS(X)  \
  X(vkDestroyDevice)                  \
  X(vkGetDeviceQueue)                 \
  X(vkDeviceWaitIdle)                 \
  X(vkAllocateMemory)                 \
  X(vkFreeMemory)                     \
  X(vkMapMemory)                      \
  X(vkUnmapMemory)                    \
  X(vkCreateBuffer)                   \
  X(vkDestroyBuffer)                  \
  X(vkGetBufferMemoryRequirements)    \
  X(vkBindBufferMemory)               \
  X(vkCreateImage)                    \
  X(vkDestroyImage)                   \
  X(vkGetImageMemoryRequirements)     \
  X(vkBindImageMemory)                \
  X(vkCreateCommandPool)              \
  X(vkDestroyCommandPool)             \
  X(vkAllocateCommandBuffers)         \
  X(vkFreeCommandBuffers)             \
  X(vkBeginCommandBuffer)             \
  X(vkEndCommandBuffer)               \
  X(vkQueueSubmit)                    \
  X(vkCreateSemaphore)                \
  X(vkDestroySemaphore)               \
  X(vkWaitSemaphores)                 \
  X(vkGetSemaphoreCounterValue)       \
  X(vkCmdCopyBuffer)                  \
  X(vkCmdCopyBufferToImage)           \
  X(vkCmdCopyImageToBuffer)           \
  X(vkCmdCopyImage)                   \
  X(vkCmdFillBuffer)                  \
  X(vkCmdPipelineBarrier)             \
  X(vkCmdClearColorImage)             \
  X(vkCmdClearDepthStencilImage)      \
  X(vkCreateImageView)                \
  X(vkDestroyImageView)               \
  X(vkCreateSampler)                  \
  X(vkDestroySampler)                 \
  X(vkCreateDescriptorSetLayout)      \
  X(vkDestroyDescriptorSetLayout)     \
  X(vkCreateDescriptorPool)           \
  X(vkDestroyDescriptorPool)          \
  X(vkAllocateDescriptorSets)         \
  X(vkUpdateDescriptorSets)           \
  X(vkCreatePipelineLayout)           \
  X(vkDestroyPipelineLayout)          \
  X(vkCreateShaderModule)             \
  X(vkDestroyShaderModule)            \
  X(vkCreatePipelineCache)            \
  X(vkDestroyPipelineCache)           \
  X(vkGetPipelineCacheData)           \
  X(vkCreateComputePipelines)         \
  X(vkCreateGraphicsPipelines)        \
  X(vkDestroyPipeline)                \
  X(vkCmdBeginRendering)              \
  X(vkCmdEndRendering)                \
  X(vkCmdBindPipeline)                \
  X(vkCmdBindDescriptorSets)          \
  X(vkCmdPushConstants)               \
  X(vkCmdBindVertexBuffers)           \
  X(vkCmdBindIndexBuffer)             \
  X(vkCmdSetViewport)                 \
  X(vkCmdSetScissor)                  \
  X(vkCmdSetBlendConstants)           \
  X(vkCmdSetStencilReference)         \
  X(vkCmdDraw)                        \
  X(vkCmdDrawIndexed)                 \
  X(vkCmdDrawIndirect)                \
  X(vkCmdDrawIndexedIndirect)         \
  X(vkCmdDrawIndirectCount)           \
  X(vkCmdDrawIndexedIndirectCount)    \
  X(vkCmdDispatch)                    \
  X(vkCmdDispatchIndirect)           \
  X(vkCreateQueryPool)                \
  X(vkDestroyQueryPool)               \
  X(vkCmdResetQueryPool)              \
  X(vkCmdWriteTimestamp)              \
  X(vkCmdBeginQuery)                  \
  X(vkCmdEndQuery)                    \
  X(vkCmdCopyQueryPoolResults)

namespace kelvo::gpu_core::vulkan {

// X(vkCreateBuffer) becomes the member PFN_vkCreateBuffer vkCreateBuffer, set to null. The macro
// is undefined again after the tables, so surface_functions.hpp can define its own under the same
// name.
#define KELVO_VK_MEMBER(name) PFN_##name name = nullptr;

struct GlobalFunctions {
  // The root of all loading: every other pointer is reached through it, directly or by way of
  // vkGetDeviceProcAddr.
  PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
  KELVO_VK_GLOBAL_FUNCTIONS(KELVO_VK_MEMBER)
};

// Valid for the one instance they were looked up with.
struct InstanceFunctions {
  KELVO_VK_INSTANCE_FUNCTIONS(KELVO_VK_MEMBER)
  PFN_vkCreateDebugUtilsMessengerEXT vkCreateDebugUtilsMessengerEXT = nullptr;
  // Like the create call above, this comes from the VK_EXT_debug_utils extension and is no core
  // function, so it can be null on a working instance.
  PFN_vkDestroyDebugUtilsMessengerEXT vkDestroyDebugUtilsMessengerEXT = nullptr;
};

// Valid only for the device they were loaded from, so a second device needs a table of its own.
struct DeviceFunctions {
  KELVO_VK_DEVICE_FUNCTIONS(KELVO_VK_MEMBER)
};

#undef KELVO_VK_MEMBER

}  // namespace kelvo::gpu_core::vulkan
