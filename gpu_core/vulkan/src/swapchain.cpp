/*
 * Runs the frames of one window: create builds the swapchain with its semaphores, acquire hands
 * out a zeroed image, and present or discard ends that image's turn. Three optionals carry state
 * between these calls: acquired_ is the image now handed out, kept_ is one that was discarded and
 * is used again first, and learnt_ is a status the next acquisition has to report. Work on the
 * queue is done under the device's queue mutex, while the wait for an image runs outside it so
 * that other threads can submit meanwhile.
 */
#include "swapchain.hpp"

#include <algorithm>
#include <string>

#include "formats.hpp"
#include "resources.hpp"
#include "surface_caps.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// An acquisition waits this long for an image before it reports Timeout.
constexpr std::uint64_t ACQUIRE_TIMEOUT_NS = 1'000'000'000;

// For example, vkCreateSwapchainKHR with VK_ERROR_INITIALIZATION_FAILED reads
// "vkCreateSwapchainKHR failed with VkResult -3".
std::string failed(const char* call, VkResult r) {
  return std::string(call) + " failed with VkResult " + std::to_string(static_cast<int>(r));
}

// Sorts a failure into the kinds callers tell apart: lost device, exhausted memory, and internal
// for the rest.
CoreError vk_error(const char* call, VkResult r) {
  if (r == VK_ERROR_DEVICE_LOST) return device_lost_error("The Vulkan device was lost (" + failed(call, r) + ")");
  if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) return out_of_memory_error(failed(call, r));
  return internal_error(failed(call, r));
}

// With no type structure chained to the info, Vulkan makes a binary semaphore, the kind that
// acquisition and presentation need. The caller owns it; here the destructor frees them all.
VkSemaphore binary_semaphore(const Device& d) {
  VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  VkSemaphore s = VK_NULL_HANDLE;
  d.fns().vkCreateSemaphore(d.handle(), &info, nullptr, &s);
  return s;
}

// The single mip level and array layer that swapchain images are created with.
constexpr VkImageSubresourceRange COLOUR{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

// A fresh frame: whatever the window showed is dropped, the image is moved
// to the GENERAL layout the back end keeps images in and reads as zero.
// The barrier's first stage is the stage the acquisition is waited for at.
void record_fresh_frame(const DeviceFunctions& f, VkCommandBuffer cmd, VkImage image) {
  const VkImageMemoryBarrier b = first_use_barrier(image, COLOUR);
  // The transfer source stage chains this layout change to the semaphore wait in acquire, which
  // uses the same stage. With an earlier stage the change could run while the presentation engine
  // is still reading the image.
  f.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
  const VkClearColorValue zero{};
  f.vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &COLOUR);
  // Makes the zeroes visible to whatever the frame does next, at any stage, so later commands need
  // not know about the clear.
  VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  m.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  m.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  f.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &m, 0, nullptr, 0, nullptr);
}

// Expects the image in GENERAL, where record_fresh_frame left it. Presenting an image in another
// layout than PRESENT_SRC is invalid.
void record_to_present(const DeviceFunctions& f, VkCommandBuffer cmd, VkImage image) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = 0;  // the render-done semaphore makes the writes visible to presentation
  b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
  b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = COLOUR;
  f.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1,
                         &b);
}

}  // namespace

// Everything that can fail before a Vulkan object exists is checked first. Later failures return
// through the unique_ptr, whose destructor copes with a partly filled object.
fw::Expected<std::unique_ptr<Swapchain>, CoreError> Swapchain::create(std::shared_ptr<Device> device, VkSurfaceKHR surface,
                                                                      const SurfaceFunctions& sf,
                                                                      const SurfaceConfiguration& config, Swapchain* old) {
  const VkPhysicalDevice physical = device->physical().handle;
  VkSurfaceCapabilitiesKHR caps{};
  if (VkResult r = sf.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps); r != VK_SUCCESS)
    return fw::unexpected(vk_error("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r));
  // The usual two calls: the first asks for the count, the second fills the list. An empty list
  // still works for the automatic modes, which fall back to FIFO.
  std::uint32_t n = 0;
  sf.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  if (n > 0) sf.vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &n, modes.data());
  const VkExtent2D extent = swapchain_extent(caps, config.width, config.height);
  // Vulkan does not allow a swapchain of zero width or height, which is what a minimised window
  // would give.
  if (extent.width == 0 || extent.height == 0)
    return fw::unexpected(validation_error("The window has no area to present to; configure the surface once it has one"));

  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Swapchain> sc(new Swapchain());
  sc->device_ = device;
  sc->surface_ = surface;
  sc->surface_fns_ = sf;
// Each name serves as member, as pointer type and as lookup string. The pointers belong to this
// device and are loaded before the first swapchain call below.
#define KELVO_VK_LOAD(name) \
  sc->fns_.name = reinterpret_cast<PFN_##name>(device->instance()->functions().vkGetDeviceProcAddr(device->handle(), #name));
  KELVO_VK_SWAPCHAIN_FUNCTIONS(KELVO_VK_LOAD)
#undef KELVO_VK_LOAD
  sc->format_ = vk_format(config.format);
  sc->extent_ = extent;
  // With 800x600 configured and a window of 1024x768, the images are 1024x768 and every successful
  // acquisition reports Suboptimal, until a swapchain is created for the matching size.
  sc->size_differs_ = extent.width != config.width || extent.height != config.height;
  sc->frame_ = TextureDescriptor{"", Extent3d{extent.width, extent.height, 1}, 1, 1, TextureDimension::D2, config.format,
                                 config.usage, {}};

  VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  info.surface = surface;
  info.minImageCount = swapchain_image_count(caps, config.desired_maximum_frame_latency);
  info.imageFormat = sc->format_;
  // The same colour space that presentable_format demands, so the formats offered to the core fit
  // here.
  info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = swapchain_usage(config.usage, caps.supportedUsageFlags);
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = swapchain_alpha(config.alpha_mode, caps.supportedCompositeAlpha);
  info.presentMode = swapchain_present_mode(config.present_mode, modes);
  info.clipped = VK_TRUE;
  // Vulkan retires the old swapchain by this call even when the creation fails; it gives out no
  // new images afterwards, but its handle still has to be destroyed.
  info.oldSwapchain = old != nullptr ? old->swapchain_ : VK_NULL_HANDLE;
  const VkDevice dev = device->handle();
  if (VkResult r = sc->fns_.vkCreateSwapchainKHR(dev, &info, nullptr, &sc->swapchain_); r != VK_SUCCESS) {
    // Marks that there is no swapchain to destroy, since the destructor runs on return.
    sc->swapchain_ = VK_NULL_HANDLE;
    return fw::unexpected(vk_error("vkCreateSwapchainKHR", r));
  }
  // The driver may create more images than minImageCount asked for, so the real count sizes the
  // lists below.
  n = 0;
  sc->fns_.vkGetSwapchainImagesKHR(dev, sc->swapchain_, &n, nullptr);
  sc->images_.resize(n);
  sc->fns_.vkGetSwapchainImagesKHR(dev, sc->swapchain_, &n, sc->images_.data());
  for (std::uint32_t i = 0; i < n; ++i) sc->render_done_.push_back(binary_semaphore(*device));
  // One slot more than images, hence <=: 3 images get 3 render-done semaphores and 4 slots.
  // Acquisition must name its semaphore before it knows the image index, so slots form a ring
  // instead of belonging to images.
  for (std::uint32_t i = 0; i <= n; ++i) sc->acquire_slots_.push_back(AcquireSlot{binary_semaphore(*device), 0});
  return sc;
}

Swapchain::~Swapchain() {
  if (!device_) return;
  const DeviceFunctions& f = device_->fns();
  {
    // Presentation and the frames' work may still read the images and wait
    // for the semaphores.
    std::lock_guard<std::mutex> lock(device_->queue_mutex());
    // Vulkan wants no other thread using the device's queues during this wait, hence the queue
    // mutex.
    f.vkDeviceWaitIdle(device_->handle());
    (void)device_->poll(device_->submitted_value());
  }
  for (VkSemaphore s : render_done_) f.vkDestroySemaphore(device_->handle(), s, nullptr);
  for (const AcquireSlot& s : acquire_slots_) f.vkDestroySemaphore(device_->handle(), s.semaphore, nullptr);
  if (swapchain_ != VK_NULL_HANDLE) fns_.vkDestroySwapchainKHR(device_->handle(), swapchain_, nullptr);
}

// Takes the kept image if there is one, otherwise asks the driver, then submits the clear that
// makes the image a fresh frame. Only success sets acquired_, which present and discard rely on.
SurfaceImage Swapchain::acquire() {
  SurfaceStatus status = SurfaceStatus::Good;
  // Outdated and Lost are final for this swapchain and stay in learnt_. Suboptimal passes, because
  // its images can still be shown.
  if (learnt_ && *learnt_ != SurfaceStatus::Suboptimal) return SurfaceImage{*learnt_, nullptr, 0, 0, std::nullopt};
  std::uint32_t index = 0;
  VkSemaphore wait = VK_NULL_HANDLE;
  AcquireSlot* slot = nullptr;
  // A discarded image is still acquired, so there is no semaphore to wait for: `wait` and `slot`
  // stay null and the ring does not move.
  if (kept_) {
    index = *kept_;
    kept_.reset();
  } else {
    slot = &acquire_slots_[next_slot_];
    {
      std::lock_guard<std::mutex> lock(device_->queue_mutex());
      if (auto e = device_->poll(slot->waited_at); e && e->kind == ErrorKind::DeviceLost)
        return SurfaceImage{SurfaceStatus::Lost, nullptr, 0, 0, std::move(e)};
    }
    // Called without the queue mutex, as it may block for the whole timeout.
    const VkResult r =
        fns_.vkAcquireNextImageKHR(device_->handle(), swapchain_, ACQUIRE_TIMEOUT_NS, slot->semaphore, VK_NULL_HANDLE, &index);
    AcquireOutcome outcome = acquire_outcome(r);
    // A minimised window also reports out of date. The status then becomes Occluded, which is not
    // remembered below, so the next acquisition asks the driver again. If the query fails, it
    // stays Outdated.
    if (outcome.status == SurfaceStatus::Outdated && !outcome.error) {
      VkSurfaceCapabilitiesKHR caps{};
      if (surface_fns_.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->physical().handle, surface_, &caps) == VK_SUCCESS)
        outcome.status = outdated_status(caps);
    }
    // Neither comes back: every later acquisition says the same without
    // asking the driver (which may wait out its timeout instead).
    if (!outcome.error && (outcome.status == SurfaceStatus::Outdated || outcome.status == SurfaceStatus::Lost))
      learnt_ = outcome.status;
    if (outcome.error || (outcome.status != SurfaceStatus::Good && outcome.status != SurfaceStatus::Suboptimal))
      return SurfaceImage{outcome.status, nullptr, 0, 0, outcome.error};
    status = outcome.status;
    wait = slot->semaphore;
    // Advanced only once an image was delivered: after a timeout the semaphore has not been
    // signalled, so the same slot can be tried again.
    next_slot_ = (next_slot_ + 1) % acquire_slots_.size();
  }
  // What a present learnt is reported once and then cleared, while a size difference is reported
  // each time.
  if (learnt_ == SurfaceStatus::Suboptimal || size_differs_) status = SurfaceStatus::Suboptimal;
  learnt_.reset();

  auto image = VulkanImage::presentable(device_, images_[index], format_, frame_);
  {
    std::lock_guard<std::mutex> lock(device_->queue_mutex());
    VkCommandBuffer cmd = device_->begin_commands();
    record_fresh_frame(device_->fns(), cmd, images_[index]);
    const VkPipelineStageFlags stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    Device::BinarySemaphores sems;
    if (wait != VK_NULL_HANDLE) {
      sems.wait = std::span(&wait, 1);
      sems.wait_stages = std::span(&stage, 1);
    }
    if (auto e = device_->submit(std::span(&cmd, 1), {}, sems)) {
      // The image stays acquired and its semaphore signalled: this
      // swapchain gives no more images (the device is lost or out of memory).
      learnt_ = SurfaceStatus::Lost;
      return SurfaceImage{SurfaceStatus::Lost, nullptr, 0, 0, std::move(e)};
    }
    // Read under the same lock as the submission, so the value is this submission's own and not
    // that of another thread.
    if (slot != nullptr) slot->waited_at = device_->submitted_value();
  }
  image->ready = true;
  acquired_ = index;
  return SurfaceImage{status, std::move(image), extent_.width, extent_.height, std::nullopt};
}

std::optional<CoreError> Swapchain::present() {
  if (!acquired_) return validation_error("No surface image is acquired");
  const std::uint32_t index = *acquired_;
  // Cleared before anything can fail, so a second present without a new acquisition gives the
  // validation error.
  acquired_.reset();
  // Held over both the submission and the present: the queue takes one thread at a time, and a
  // binary semaphore's signal must be submitted before the present that waits for it.
  std::lock_guard<std::mutex> lock(device_->queue_mutex());
  VkCommandBuffer cmd = device_->begin_commands();
  record_to_present(device_->fns(), cmd, images_[index]);
  VkSemaphore done = render_done_[index];
  Device::BinarySemaphores sems;
  sems.signal = std::span(&done, 1);
  if (auto e = device_->submit(std::span(&cmd, 1), {}, sems)) return e;
  VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &done;
  info.swapchainCount = 1;
  info.pSwapchains = &swapchain_;
  info.pImageIndices = &index;
  const VkResult r = fns_.vkQueuePresentKHR(device_->queue(), &info);
  // Surface conditions are not errors of this call; they go into learnt_ and show up as the status
  // of the next acquisition. Only other failures are returned.
  switch (r) {
    case VK_SUCCESS: return std::nullopt;
    case VK_SUBOPTIMAL_KHR: learnt_ = SurfaceStatus::Suboptimal; return std::nullopt;
    case VK_ERROR_OUT_OF_DATE_KHR: learnt_ = SurfaceStatus::Outdated; return std::nullopt;
    case VK_ERROR_SURFACE_LOST_KHR: learnt_ = SurfaceStatus::Lost; return std::nullopt;
    default: return vk_error("vkQueuePresentKHR", r);
  }
}

void Swapchain::discard() {
  // Vulkan cannot give an acquired image back; it waits, zeroed again, for
  // the next acquisition.
  if (acquired_) kept_ = acquired_;
  acquired_.reset();
}

}  // namespace kelvo::gpu_core::vulkan
