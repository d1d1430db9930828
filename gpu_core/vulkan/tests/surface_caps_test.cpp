// The Vulkan surface's reports in the core's terms, and the swapchain
// choices a configuration stands for: values as drivers give them, no window.

#include <gtest/gtest.h>

#include "surface_caps.hpp"

namespace kelvo::gpu_core::vulkan {
namespace {

// Hand-written Vulkan result codes and capability structs go straight into the surface helpers,
// and the answers are compared with fixed expectations; no instance, device or window is created.
// One group of checks covers the way from the driver to the core: acquisition results, outdated
// surfaces and reported capabilities. The other covers the way back, where the requested present
// mode, alpha mode, size, usage and frame latency become swapchain parameters. The tests share no
// state, but where a test changes its caps struct halfway, the later checks build on the earlier
// assignments.
TEST(SurfaceCaps, every_acquisition_result_is_a_status_or_an_error_of_its_kind) {
  struct Row {
    VkResult result;
    SurfaceStatus status;
    std::optional<ErrorKind> error;
  };
  const Row rows[] = {
      {VK_SUCCESS, SurfaceStatus::Good, std::nullopt},
      {VK_SUBOPTIMAL_KHR, SurfaceStatus::Suboptimal, std::nullopt},
      {VK_TIMEOUT, SurfaceStatus::Timeout, std::nullopt},
      {VK_NOT_READY, SurfaceStatus::Timeout, std::nullopt},
      {VK_ERROR_OUT_OF_DATE_KHR, SurfaceStatus::Outdated, std::nullopt},
      {VK_ERROR_SURFACE_LOST_KHR, SurfaceStatus::Lost, std::nullopt},
      {VK_ERROR_DEVICE_LOST, SurfaceStatus::Lost, ErrorKind::DeviceLost},
      {VK_ERROR_OUT_OF_HOST_MEMORY, SurfaceStatus::Lost, ErrorKind::OutOfMemory},
      {VK_ERROR_OUT_OF_DEVICE_MEMORY, SurfaceStatus::Lost, ErrorKind::OutOfMemory},
      {VK_ERROR_UNKNOWN, SurfaceStatus::Lost, ErrorKind::Internal},
  };
  for (const Row& r : rows) {
    const AcquireOutcome o = acquire_outcome(r.result);
    EXPECT_EQ(o.status, r.status) << r.result;
    // A mismatch has to end the test here, because the next step dereferences both optionals and a
    // row without an expected error must not reach *r.error. The streamed result code names the
    // failing row.
    ASSERT_EQ(o.error.has_value(), r.error.has_value()) << r.result;
    if (o.error) {
      EXPECT_EQ(o.error->kind, *r.error) << r.result;
    }
  }
}

// An outdated surface with no area is reported as occluded, and one zero side is enough: 640x0 is
// treated like 0x0. The all-ones extent is Vulkan's mark for a surface whose size the swapchain
// decides, so it must not be mistaken for a missing area.
TEST(SurfaceCaps, an_outdated_surface_without_area_is_occluded) {
  struct Row {
    VkExtent2D current, max;
    SurfaceStatus status;
  };
  const Row rows[] = {
      {{640, 480}, {640, 480}, SurfaceStatus::Outdated},
      {{0, 0}, {0, 0}, SurfaceStatus::Occluded},                        // minimised
      {{640, 0}, {640, 0}, SurfaceStatus::Occluded},                    // no height
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, {4096, 4096}, SurfaceStatus::Outdated},  // the surface takes any size
  };
  for (const Row& r : rows) {
    VkSurfaceCapabilitiesKHR caps{};
    caps.currentExtent = r.current;
    caps.maxImageExtent = r.max;
    EXPECT_EQ(outdated_status(caps), r.status) << r.current.width << "x" << r.current.height;
  }
}

// Six formats go in and three come out, in the order they were listed. The half-float entry is
// left out although the core has such a format, because its colour space is not sRGB nonlinear.
TEST(SurfaceCaps, formats_keep_the_drivers_order_and_only_presentable_srgb_space_ones) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  caps.supportedCompositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
  const VkSurfaceFormatKHR formats[] = {
      {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
      {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
      {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT},  // another space: a duplicate here
      {VK_FORMAT_R5G6B5_UNORM_PACK16, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},    // no core format
      {VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
      {VK_FORMAT_A2B10G10R10_UNORM_PACK32, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
  };
  const VkPresentModeKHR modes[] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR,
                                    VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_FIFO_KHR};
  const SurfaceCapabilities c = describe_surface(caps, formats, modes);
  EXPECT_EQ(c.formats, (std::vector<TextureFormat>{TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm, TextureFormat::Rgb10a2Unorm}));
  // Four modes shrink to two: shared demand refresh is not reported, and the repeated FIFO appears
  // once.
  EXPECT_EQ(c.present_modes, (std::vector<PresentMode>{PresentMode::Mailbox, PresentMode::Fifo}));
  EXPECT_EQ(c.alpha_modes, (std::vector<CompositeAlphaMode>{CompositeAlphaMode::Opaque, CompositeAlphaMode::Inherit}));
  EXPECT_EQ(c.usages, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_DST);
}

TEST(SurfaceCaps, images_that_take_no_transfer_writes_offer_no_usage) {
  // Fresh frames are zeroed and clears run as transfers.
  VkSurfaceCapabilitiesKHR caps{};
  caps.supportedUsageFlags = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
  // Without the transfer destination bit the report is empty, even though colour attachment and
  // sampling are supported.
  EXPECT_EQ(describe_surface(caps, {}, {}).usages, 0u);
  caps.supportedUsageFlags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
  EXPECT_EQ(describe_surface(caps, {}, {}).usages, texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_DST | texture_usage::COPY_SRC |
                                                        texture_usage::TEXTURE_BINDING | texture_usage::STORAGE_BINDING);
  // Only rendering is requested, yet transfer destination is added for the zeroing and the clears,
  // and transfer source because the surface supports it. Sampling and storage are supported too
  // but stay out, as they were not requested. In the next check the surface lacks transfer source,
  // and the bit is gone from the result.
  EXPECT_EQ(swapchain_usage(texture_usage::RENDER_ATTACHMENT, caps.supportedUsageFlags),
            VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT});
  EXPECT_EQ(swapchain_usage(texture_usage::RENDER_ATTACHMENT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT),
            VkImageUsageFlags{VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT});
}

// AutoVsync prefers relaxed FIFO and falls back to FIFO; AutoNoVsync tries immediate, then
// mailbox, then FIFO. The driver's order does not decide: FIFO comes first in `all`, and neither
// automatic mode picks it there.
TEST(SurfaceCaps, automatic_present_and_alpha_modes_fall_back_in_order) {
  const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
  const VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                  VK_PRESENT_MODE_FIFO_RELAXED_KHR};
  const VkPresentModeKHR mailbox[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
  EXPECT_EQ(swapchain_present_mode(PresentMode::AutoVsync, fifo_only), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(swapchain_present_mode(PresentMode::AutoVsync, all), VK_PRESENT_MODE_FIFO_RELAXED_KHR);
  EXPECT_EQ(swapchain_present_mode(PresentMode::AutoNoVsync, fifo_only), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(swapchain_present_mode(PresentMode::AutoNoVsync, all), VK_PRESENT_MODE_IMMEDIATE_KHR);
  EXPECT_EQ(swapchain_present_mode(PresentMode::AutoNoVsync, mailbox), VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(swapchain_present_mode(PresentMode::Mailbox, all), VK_PRESENT_MODE_MAILBOX_KHR);

  // Auto takes opaque when it is offered, then inherit ahead of pre-multiplied, and
  // post-multiplied when that is the only bit set.
  EXPECT_EQ(swapchain_alpha(CompositeAlphaMode::Auto, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR | VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR),
            VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  EXPECT_EQ(swapchain_alpha(CompositeAlphaMode::Auto, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  EXPECT_EQ(swapchain_alpha(CompositeAlphaMode::Auto, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
  EXPECT_EQ(swapchain_alpha(CompositeAlphaMode::PreMultiplied, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR),
            VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR);  // the core checked it against the capabilities
}

TEST(SurfaceCaps, extent_follows_the_window_and_image_count_the_frame_latency) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.currentExtent = {640, 480};
  caps.minImageExtent = {1, 1};
  caps.maxImageExtent = {4096, 4096};
  // A concrete current extent wins over the configured size, so asking for 800x600 yields 640x480.
  const VkExtent2D fixed = swapchain_extent(caps, 800, 600);  // the window decides (X11)
  EXPECT_EQ(fixed.width, 640u);
  EXPECT_EQ(fixed.height, 480u);
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};  // the surface takes the configured size (Wayland)
  // With the size left open, the request is clamped to the image limits: 800 lies within 1 to 4096
  // and stays, 9000 is cut to 4096.
  const VkExtent2D free = swapchain_extent(caps, 800, 9000);
  EXPECT_EQ(free.width, 800u);
  EXPECT_EQ(free.height, 4096u);

  caps.minImageCount = 2;
  caps.maxImageCount = 0;  // no upper bound
  // The count is the frame latency plus one, held within the surface's limits: 2 + 1 gives 3, and
  // 0 + 1 is raised to the minimum of 2. The maximum of 0 must not act as a bound.
  EXPECT_EQ(swapchain_image_count(caps, 2), 3u);
  EXPECT_EQ(swapchain_image_count(caps, 0), 2u);
  caps.minImageCount = 4;
  EXPECT_EQ(swapchain_image_count(caps, 1), 4u);
  caps.minImageCount = 1;
  caps.maxImageCount = 2;
  // The upper limit applies here: 3 + 1 asks for 4 images and the maximum of 2 wins.
  EXPECT_EQ(swapchain_image_count(caps, 3), 2u);
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan
