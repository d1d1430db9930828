/*
 * Translates between what a Vulkan driver reports for a window surface and the core's own types.
 * One half goes outward: describe_surface filters the driver's formats, modes, alpha bits and
 * usage bits down to what the core can name. The other half goes inward: the swapchain_ functions
 * turn a configuration back into Vulkan values when a swapchain is created, and acquire_outcome
 * and outdated_status sort the results of acquiring an image. No state is kept between calls, so
 * the functions can be called in any order.
 */
#include "surface_caps.hpp"

#include <algorithm>
#include <string>

#include "formats.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// A format missing here is not offered even when the driver reports it. The order is no
// preference, since describe_surface follows the driver's order.
constexpr TextureFormat PRESENTABLE[] = {TextureFormat::Bgra8Unorm,   TextureFormat::Bgra8UnormSrgb, TextureFormat::Rgba8Unorm,
                                         TextureFormat::Rgba8UnormSrgb, TextureFormat::Rgb10a2Unorm, TextureFormat::Rgba16Float};

bool supports(std::span<const VkPresentModeKHR> modes, VkPresentModeKHR m) {
  return std::find(modes.begin(), modes.end(), m) != modes.end();
}

// Covers the same four modes that swapchain_present_mode maps back, so a mode added to one needs
// its counterpart in the other.
std::optional<PresentMode> core_mode(VkPresentModeKHR m) {
  switch (m) {
    case VK_PRESENT_MODE_FIFO_KHR: return PresentMode::Fifo;
    case VK_PRESENT_MODE_FIFO_RELAXED_KHR: return PresentMode::FifoRelaxed;
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return PresentMode::Immediate;
    case VK_PRESENT_MODE_MAILBOX_KHR: return PresentMode::Mailbox;
    default: return std::nullopt;  // shared-image modes are not offered
  }
}

}  // namespace

// The colour space is checked first because a driver may list the same VkFormat under several
// colour spaces, and the swapchain is created with SRGB_NONLINEAR only.
std::optional<TextureFormat> presentable_format(const VkSurfaceFormatKHR& format) {
  if (format.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) return std::nullopt;
  for (TextureFormat f : PRESENTABLE) {
    if (vk_format(f) == format.format) return f;
  }
  return std::nullopt;
}

SurfaceCapabilities describe_surface(const VkSurfaceCapabilitiesKHR& caps, std::span<const VkSurfaceFormatKHR> formats,
                                     std::span<const VkPresentModeKHR> modes) {
  SurfaceCapabilities out;
  for (const VkSurfaceFormatKHR& f : formats) {
    const auto core = presentable_format(f);
    // Each core format is listed once, at the place of its first appearance, so the driver's
    // preference survives the removal of duplicates.
    if (core && std::find(out.formats.begin(), out.formats.end(), *core) == out.formats.end()) out.formats.push_back(*core);
  }
  for (VkPresentModeKHR m : modes) {
    const auto core = core_mode(m);
    if (core && std::find(out.present_modes.begin(), out.present_modes.end(), *core) == out.present_modes.end())
      out.present_modes.push_back(*core);
  }
  const std::pair<VkCompositeAlphaFlagBitsKHR, CompositeAlphaMode> alphas[] = {
      {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, CompositeAlphaMode::Opaque},
      {VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, CompositeAlphaMode::PreMultiplied},
      {VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, CompositeAlphaMode::PostMultiplied},
      {VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR, CompositeAlphaMode::Inherit}};
  for (const auto& [bit, mode] : alphas) {
    if ((caps.supportedCompositeAlpha & bit) != 0) out.alpha_modes.push_back(mode);
  }
  out.usages = 0;
  const VkImageUsageFlags u = caps.supportedUsageFlags;
  // Without transfer writes the zeroing of a fresh frame is impossible, so this returns before any
  // other usage is added, even if the images could be rendered to.
  if ((u & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0) return out;
  out.usages |= texture_usage::COPY_DST;
  if ((u & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0) out.usages |= texture_usage::RENDER_ATTACHMENT;
  if ((u & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0) out.usages |= texture_usage::COPY_SRC;
  if ((u & VK_IMAGE_USAGE_SAMPLED_BIT) != 0) out.usages |= texture_usage::TEXTURE_BINDING;
  if ((u & VK_IMAGE_USAGE_STORAGE_BIT) != 0) out.usages |= texture_usage::STORAGE_BINDING;
  return out;
}

// An explicit mode is returned without a look at `supported`, so it has to come from the modes
// describe_surface listed. Only the two automatic modes search the list.
VkPresentModeKHR swapchain_present_mode(PresentMode wanted, std::span<const VkPresentModeKHR> supported) {
  auto first_of = [&](std::initializer_list<VkPresentModeKHR> order) {
    for (VkPresentModeKHR m : order) {
      if (supports(supported, m)) return m;
    }
    // Reached when nothing in the order is listed, for example with an empty `supported`. Vulkan
    // requires every surface to support FIFO.
    return VK_PRESENT_MODE_FIFO_KHR;
  };
  switch (wanted) {
    case PresentMode::AutoVsync: return first_of({VK_PRESENT_MODE_FIFO_RELAXED_KHR, VK_PRESENT_MODE_FIFO_KHR});
    case PresentMode::AutoNoVsync:
      return first_of({VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR});
    case PresentMode::Fifo: return VK_PRESENT_MODE_FIFO_KHR;
    case PresentMode::FifoRelaxed: return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    case PresentMode::Immediate: return VK_PRESENT_MODE_IMMEDIATE_KHR;
    case PresentMode::Mailbox: return VK_PRESENT_MODE_MAILBOX_KHR;
  }
  return VK_PRESENT_MODE_FIFO_KHR;
}

VkCompositeAlphaFlagBitsKHR swapchain_alpha(CompositeAlphaMode wanted, VkCompositeAlphaFlagsKHR supported) {
  switch (wanted) {
    case CompositeAlphaMode::Opaque: return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    case CompositeAlphaMode::PreMultiplied: return VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::PostMultiplied: return VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
    case CompositeAlphaMode::Inherit: return VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    case CompositeAlphaMode::Auto: break;
  }
  // Tried in this order, not in the order of describe_surface's list: with Inherit and
  // PreMultiplied supported, Auto gives Inherit. An explicit mode has already returned above,
  // unchecked against `supported`.
  for (VkCompositeAlphaFlagBitsKHR bit : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR,
                                          VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR}) {
    if ((supported & bit) != 0) return bit;
  }
  return VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
}

VkImageUsageFlags swapchain_usage(std::uint32_t usage, VkImageUsageFlags supported) {
  // Set whatever `usage` says, because every acquired frame is cleared by a transfer. It also
  // covers COPY_DST, which therefore has no test of its own below.
  VkImageUsageFlags u = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if ((usage & texture_usage::RENDER_ATTACHMENT) != 0) u |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if ((usage & texture_usage::TEXTURE_BINDING) != 0) u |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if ((usage & texture_usage::STORAGE_BINDING) != 0) u |= VK_IMAGE_USAGE_STORAGE_BIT;
  // Copies out of a frame (screenshots, read-back) need no configured usage
  // from the back end's side: add the source use wherever it is offered.
  u |= supported & VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  return u;
}

VkExtent2D swapchain_extent(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t width, std::uint32_t height) {
  // A width of 0xFFFFFFFF is Vulkan's mark for a surface whose size follows the swapchain; height
  // then holds the same value, so one test is enough. Any other value is the window's real size
  // and overrides the configuration, zero included, which the caller has to handle.
  if (caps.currentExtent.width != 0xFFFFFFFFu) return caps.currentExtent;
  // A configured width of 5000 on a surface that allows 1 to 4096 becomes 4096.
  return VkExtent2D{std::clamp(width, caps.minImageExtent.width, caps.maxImageExtent.width),
                    std::clamp(height, caps.minImageExtent.height, caps.maxImageExtent.height)};
}

std::uint32_t swapchain_image_count(const VkSurfaceCapabilitiesKHR& caps, std::uint32_t frame_latency) {
  // A latency of 0 counts as 1, so at least two images are requested. A latency of 2 gives 3,
  // which a surface minimum of 4 raises to 4.
  std::uint32_t n = std::max(frame_latency, 1u) + 1;
  n = std::max(n, caps.minImageCount);
  // A maxImageCount of 0 means the surface sets no upper limit; clamping to it would ask for no
  // images.
  if (caps.maxImageCount != 0) n = std::min(n, caps.maxImageCount);
  return n;
}

// Suboptimal still delivers an image, whereas the statuses from Timeout on come without one. An
// error is attached only where the status alone does not tell the cause: a lost surface is a plain
// Lost, a lost device is Lost with an error.
AcquireOutcome acquire_outcome(VkResult result) {
  switch (result) {
    case VK_SUCCESS: return {SurfaceStatus::Good, std::nullopt};
    case VK_SUBOPTIMAL_KHR: return {SurfaceStatus::Suboptimal, std::nullopt};
    case VK_TIMEOUT:
    case VK_NOT_READY: return {SurfaceStatus::Timeout, std::nullopt};
    case VK_ERROR_OUT_OF_DATE_KHR: return {SurfaceStatus::Outdated, std::nullopt};
    case VK_ERROR_SURFACE_LOST_KHR: return {SurfaceStatus::Lost, std::nullopt};
    case VK_ERROR_DEVICE_LOST: return {SurfaceStatus::Lost, device_lost_error("The Vulkan device was lost while acquiring a frame")};
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
      return {SurfaceStatus::Lost, out_of_memory_error("Not enough memory to acquire a frame")};
    default:
      return {SurfaceStatus::Lost,
              internal_error("vkAcquireNextImageKHR failed with VkResult " + std::to_string(static_cast<int>(result)))};
  }
}

SurfaceStatus outdated_status(const VkSurfaceCapabilitiesKHR& caps) {
  // Either extent can show the missing area: a window with its own size reports a zero
  // currentExtent, and a maximum of zero leaves no valid size to configure.
  const bool no_area = caps.currentExtent.width == 0 || caps.currentExtent.height == 0 || caps.maxImageExtent.width == 0 ||
                       caps.maxImageExtent.height == 0;
  return no_area ? SurfaceStatus::Occluded : SurfaceStatus::Outdated;
}

}  // namespace kelvo::gpu_core::vulkan
