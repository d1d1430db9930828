#pragma once
// The Vulkan back end's presentation to native windows (its SurfaceBackend):
// a VkSurfaceKHR per core surface, and its swapchain once configured.

#include <memory>

#include "device.hpp"
#include "instance.hpp"
#include "kelvo/gpu_core/backend.hpp"
#include "surface_functions.hpp"
#include "swapchain.hpp"

namespace kelvo::gpu_core::vulkan {

class VulkanSurface final : public NativeObject {
public:
  VulkanSurface(std::shared_ptr<Instance> instance, const SurfaceFunctions& fns, VkSurfaceKHR surface)
      : instance_(std::move(instance)), fns_(fns), surface_(surface) {}
  // The swapchain goes first (it waits for the device), then the surface.
  ~VulkanSurface() override;
  VkSurfaceKHR handle() const { return surface_; }
  const SurfaceFunctions& fns() const { return fns_; }
  std::unique_ptr<Swapchain> swapchain;

private:
  std::shared_ptr<Instance> instance_;
  SurfaceFunctions fns_;
  VkSurfaceKHR surface_;
};

class WindowSurfaces final : public SurfaceBackend {
public:
  explicit WindowSurfaces(std::shared_ptr<Instance> instance);
  // The device swapchains are made on (the back end opens one device).
  void attach(std::shared_ptr<Device> device) { device_ = std::move(device); }

  fw::Expected<std::shared_ptr<NativeObject>, CoreError> create_surface(const NativeWindow& window) override;
  fw::Expected<SurfaceCapabilities, CoreError> capabilities(NativeObject& surface, const AdapterConfig& adapter) override;
  std::optional<CoreError> configure(NativeObject& surface, const SurfaceConfiguration& config) override;
  SurfaceImage acquire(NativeObject& surface) override;
  std::optional<CoreError> present(NativeObject& surface) override;
  void discard(NativeObject& surface) override;

private:
  std::shared_ptr<Instance> instance_;
  std::shared_ptr<Device> device_;
  SurfaceFunctions fns_;
};

}  // namespace kelvo::gpu_core::vulkan
