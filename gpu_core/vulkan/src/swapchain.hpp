#pragma once
// The images of one configured window surface. Synchronisation:
// - acquisition signals a binary semaphore from a ring (one more than the
//   images); the frame's first submission waits for it at the transfer
//   stage, moves the image to GENERAL and zeroes it, and signals the queue's
//   timeline. A ring slot is used again only once the timeline shows that
//   wait has run.
// - presentation submits the move to PRESENT_SRC after all earlier work
//   (every command buffer begins with a barrier after it), signalling the
//   image's own render-done semaphore, which the present waits for.
// - teardown waits for the device to be idle before anything is destroyed.

#include <memory>
#include <optional>
#include <vector>

#include "device.hpp"
#include "fw/core/expected.hpp"
#include "kelvo/gpu_core/surface_backend.hpp"
#include "surface_functions.hpp"

namespace kelvo::gpu_core::vulkan {

class Swapchain {
public:
  // The swapchain for `config` on `surface`; `old` (the one it replaces,
  // may be null) hands its window over and is destroyed by the caller.
  static fw::Expected<std::unique_ptr<Swapchain>, CoreError> create(std::shared_ptr<Device> device, VkSurfaceKHR surface,
                                                                    const SurfaceFunctions& surface_fns,
                                                                    const SurfaceConfiguration& config, Swapchain* old);
  ~Swapchain();
  Swapchain(const Swapchain&) = delete;
  Swapchain& operator=(const Swapchain&) = delete;

  SurfaceImage acquire();
  std::optional<CoreError> present();
  void discard();

  VkExtent2D extent() const { return extent_; }

private:
  Swapchain() = default;
  std::shared_ptr<Device> device_;
  SwapchainFunctions fns_;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;  // owned by the surface
  SurfaceFunctions surface_fns_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkExtent2D extent_{};
  TextureDescriptor frame_;  // what the core's frame textures describe
  bool size_differs_ = false;  // the window's size is not the configured one
  std::vector<VkImage> images_;
  std::vector<VkSemaphore> render_done_;  // per image
  struct AcquireSlot {
    VkSemaphore semaphore = VK_NULL_HANDLE;
    std::uint64_t waited_at = 0;  // timeline value of the submission that waited for it
  };
  std::vector<AcquireSlot> acquire_slots_;
  std::size_t next_slot_ = 0;
  std::optional<std::uint32_t> acquired_;  // handed out, not yet presented
  std::optional<std::uint32_t> kept_;      // discarded: the next acquisition returns it
  // What presentation learnt (Suboptimal, Outdated, Lost) for the next acquisition.
  std::optional<SurfaceStatus> learnt_;
};

}  // namespace kelvo::gpu_core::vulkan
