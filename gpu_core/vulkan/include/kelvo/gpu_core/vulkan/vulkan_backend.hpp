#pragma once
// The Vulkan back end of the GPU core. The Vulkan loader is opened at run
// time; without it (or without any device) the back end lists no adapters
// and says why in one log line, so callers fall back to the software back end.

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "kelvo/gpu_core/backend.hpp"
#include "kelvo/gpu_core/global.hpp"

namespace kelvo::gpu_core::vulkan {

struct VulkanOptions {
  // Turn on the Khronos validation layer when it is installed (tests do).
  bool validation = false;
  // Receives every validation message of error severity. Without a sink
  // they go to the log as errors.
  std::function<void(const std::string&)> on_validation_error;
};

std::unique_ptr<Backend> make_vulkan_backend(const VulkanOptions& options = {});

// A core over the Vulkan back end.
std::shared_ptr<Core> create_vulkan_core(InstanceDescriptor descriptor = {}, const VulkanOptions& options = {});

// The back end the instance options ask for: Vulkan when its bit is set and
// a Vulkan device exists, else the software back end (which the core keeps
// for fault injection and machines without a device).
std::shared_ptr<Core> create_core(InstanceDescriptor descriptor = {}, const VulkanOptions& options = {});

}  // namespace kelvo::gpu_core::vulkan
