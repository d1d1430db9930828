/*
 * Presents to native windows by pairing each VkSurfaceKHR with a swapchain that configure makes or
 * replaces. The usual path is create_surface, capabilities, configure, then acquire followed by
 * present or discard for each frame. Surfaces and their capabilities need only the instance,
 * whereas configure needs the device given through attach. The surface functions are loaded once
 * and copied into each surface, which can therefore destroy itself.
 */
#include "window_surfaces.hpp"

#include <string>
#include <vector>

#include "fw/core/log.hpp"
#include "surface_caps.hpp"
#include "window_surface.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

constexpr const char* LOG_TARGET = "gpu_core::vulkan";

// Unchecked cast: the object must be one that create_surface returned.
VulkanSurface& as_surface(NativeObject& s) { return static_cast<VulkanSurface&>(s); }

}  // namespace

VulkanSurface::~VulkanSurface() {
  // Left to the compiler, the member would be destroyed only after this body, when the surface is
  // already gone; Vulkan requires the swapchain to go before its surface.
  swapchain.reset();
  if (surface_ != VK_NULL_HANDLE) fns_.vkDestroySurfaceKHR(instance_->handle(), surface_, nullptr);
}

WindowSurfaces::WindowSurfaces(std::shared_ptr<Instance> instance) : instance_(std::move(instance)) {
  // Without this extension the functions stay unloaded. The window kinds' own extensions depend on
  // it, so create_surface then reports them unsupported and no surface reaches the other methods.
  if (!instance_->has_extension(VK_KHR_SURFACE_EXTENSION_NAME)) return;
  const GlobalFunctions& g = instance_->loader().functions();
// Expands once for each name in the list, looking up the function and storing it in the member of
// the same name.
#define KELVO_VK_LOAD(name) fns_.name = reinterpret_cast<PFN_##name>(g.vkGetInstanceProcAddr(instance_->handle(), #name));
  KELVO_VK_SURFACE_INSTANCE_FUNCTIONS(KELVO_VK_LOAD)
#undef KELVO_VK_LOAD
}

fw::Expected<std::shared_ptr<NativeObject>, CoreError> WindowSurfaces::create_surface(const NativeWindow& window) {
  WindowSurface made = create_window_surface(*instance_, window);
  if (made.surface == VK_NULL_HANDLE && made.unsupported) {
    // The window still gets frames, off-screen: a game keeps running where
    // this machine's Vulkan cannot show them.
    FW_WARN(LOG_TARGET, "cannot present to the {} window ({}); its surface renders off-screen", native_window_kind(window), made.why);
    // A null object inside a successful result tells the caller to go on without a native surface.
    return std::shared_ptr<NativeObject>{};
  }
  if (made.surface == VK_NULL_HANDLE) return fw::unexpected(internal_error("Could not make a Vulkan surface: " + made.why));
  return std::shared_ptr<NativeObject>(std::make_shared<VulkanSurface>(instance_, fns_, made.surface));
}

fw::Expected<SurfaceCapabilities, CoreError> WindowSurfaces::capabilities(NativeObject& native, const AdapterConfig& adapter) {
  VulkanSurface& s = as_surface(native);
  const PhysicalDevice* physical = nullptr;
  for (const auto& d : instance_->physical_devices()) {
    if (d.config.info == adapter.info) physical = &d;
  }
  if (physical == nullptr) return fw::unexpected(validation_error("Surface is not supported by the adapter"));
  VkBool32 supported = VK_FALSE;
  // Support depends on the queue family as well as on the device, so the family recorded for the
  // device is the one asked about.
  const VkResult r = fns_.vkGetPhysicalDeviceSurfaceSupportKHR(physical->handle, physical->queue_family, s.handle(), &supported);
  if (r == VK_ERROR_SURFACE_LOST_KHR) return fw::unexpected(validation_error("Surface is lost"));
  if (r != VK_SUCCESS || supported != VK_TRUE) return fw::unexpected(validation_error("Surface is not supported by the adapter"));
  VkSurfaceCapabilitiesKHR caps{};
  if (fns_.vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical->handle, s.handle(), &caps) != VK_SUCCESS)
    return fw::unexpected(validation_error("Surface is not supported by the adapter"));
  std::uint32_t n = 0;
  fns_.vkGetPhysicalDeviceSurfaceFormatsKHR(physical->handle, s.handle(), &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  if (n > 0) fns_.vkGetPhysicalDeviceSurfaceFormatsKHR(physical->handle, s.handle(), &n, formats.data());
  // The second call writes back how many entries it filled, which may be fewer than the first
  // announced. If 5 were announced and 4 filled, this drops the empty fifth; the modes below are
  // handled alike.
  formats.resize(n);
  n = 0;
  fns_.vkGetPhysicalDeviceSurfacePresentModesKHR(physical->handle, s.handle(), &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  if (n > 0) fns_.vkGetPhysicalDeviceSurfacePresentModesKHR(physical->handle, s.handle(), &n, modes.data());
  modes.resize(n);
  return describe_surface(caps, formats, modes);
}

std::optional<CoreError> WindowSurfaces::configure(NativeObject& native, const SurfaceConfiguration& config) {
  VulkanSurface& s = as_surface(native);
  if (!device_) return validation_error("No Vulkan device is open to present with");
  if (!device_->has_swapchain()) return validation_error("The Vulkan device has no VK_KHR_swapchain");
  // The present swapchain, null on the first configure, is handed over as the predecessor, so it
  // must stay alive until the call returns.
  auto made = Swapchain::create(device_, s.handle(), s.fns(), config, s.swapchain.get());
  if (!made) {
    s.swapchain.reset();  // retired even when its successor could not be made
    return made.error();
  }
  s.swapchain = std::move(*made);  // the old one waits for the device as it goes
  return std::nullopt;
}

SurfaceImage WindowSurfaces::acquire(NativeObject& native) {
  VulkanSurface& s = as_surface(native);
  // This is the answer before the first configure and also after a failed one, since configure
  // clears the swapchain on failure.
  if (!s.swapchain) return SurfaceImage{SurfaceStatus::Lost, nullptr, 0, 0, validation_error("Surface is not configured for presentation")};
  return s.swapchain->acquire();
}

std::optional<CoreError> WindowSurfaces::present(NativeObject& native) {
  VulkanSurface& s = as_surface(native);
  if (!s.swapchain) return validation_error("Surface is not configured for presentation");
  return s.swapchain->present();
}

void WindowSurfaces::discard(NativeObject& native) {
  VulkanSurface& s = as_surface(native);
  // With no swapchain there is no image to give back, so this does nothing, where present would
  // return an error.
  if (s.swapchain) s.swapchain->discard();
}

}  // namespace kelvo::gpu_core::vulkan
