#pragma once
// What a Vulkan surface offers, in the core's terms, and the Vulkan choices
// a surface configuration stands for. Plain functions of the values the
// driver reported, so they are tested without a window.

#include <cstdint>
#include <optional>
#include <span>

#include "kelvo/gpu_core/error.hpp"
#include "kelvo/gpu_core/types.hpp"
#include "vk_functions.hpp"

namespace kelvo::gpu_core::vulkan {

// The core's format of a presentable Vulkan format in the sRGB colour
// space; none for the others.
std::optional<TextureFormat> presentable_format(const VkSurfaceFormatKHR& format);

// Formats in the driver's order (its first is its preference), present and
// alpha modes, and usages. Frame images are cleared by transfers, so a
// surface whose images take no transfer writes has no usages at all.
SurfaceCapabilities describe_surface(const VkSurfaceCapabilitiesKHR& caps, std::span<const VkSurfaceFormatKHR> formats,
                                     std::span<const VkPresentModeKHR> modes);

// The mode a configuration asks for; the automatic ones pick the first
// supported of FifoRelaxed, Fifo (vsync) or Immediate, Mailbox, Fifo (no
// vsync). Fifo is always supported.
VkPresentModeKHR swapchain_present_mode(PresentMode wanted, std::span<const VkPresentModeKHR> supported);
// Auto picks Opaque, else Inherit, else the first supported mode.
VkCompositeAlphaFlagBitsKHR swapchain_alpha(CompositeAlphaMode wanted, VkCompositeAlphaFlagsKHR supported);
// The configured usages plus the transfer uses the back end itself needs
// (zeroing a fresh frame, clears, copies), where supported.
VkImageUsageFlags swapchain_usage(std::uint32_t usage, VkImageUsageFlags supported);
// The window's own size where it has one, else the configured size, kept
// within what the surface allows.
VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height);
// One image more than the frames that may be queued, within the surface's range.
std::uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t frame_latency);

// An acquisition's result as the core's status, or its error (a lost
// device, exhausted memory, anything else the driver reports).
struct AcquireOutcome {
  SurfaceStatus status = SurfaceStatus::Good;
  std::optional<CoreError> error;
};
AcquireOutcome acquire_outcome(VkResult result);
// An out-of-date surface whose window has no area (minimised) is Occluded:
// no configuration fits it until it is shown again.
SurfaceStatus outdated_status(const VkSurfaceCapabilitiesKHR& caps);

}  // namespace kelvo::gpu_core::vulkan
