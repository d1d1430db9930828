#pragma once
// One Vulkan device with its queue, memory pools, command pool and the
// queue's timeline semaphore. Submissions signal the next timeline value;
// the back end waits for it before the core completes mappings, so every
// result is visible on the host when the core reports the work done.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "instance.hpp"
#include "kelvo/gpu_core/error.hpp"
#include "memory_pool.hpp"

namespace kelvo::gpu_core::vulkan {

class Device {
public:
  static std::shared_ptr<Device> open(std::shared_ptr<Instance> instance, const PhysicalDevice& physical, std::string& why);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceFunctions& fns() const { return fns_; }
  VkDevice handle() const { return device_; }
  MemoryPools& memory() { return *memory_; }
  const PhysicalDevice& physical() const { return physical_; }
  // The Vulkan format of a texture format on this device (a combined 24-bit
  // depth-stencil format falls back to 32-bit float depth where missing).
  VkFormat format_of(TextureFormat format) const;

  // A command buffer from the device's pool; the pool is reset after each
  // completed submission (submissions are waited for, one at a time).
  VkCommandBuffer begin_commands();
  // Submits, signals the next timeline value and waits for it. A lost
  // device gives the core's device-lost error.
  std::optional<CoreError> submit_and_wait(VkCommandBuffer cmd) { return submit_and_wait(std::span(&cmd, 1)); }
  // Several command buffers in one submission, run in this order.
  std::optional<CoreError> submit_and_wait(std::span<const VkCommandBuffer> cmds);
  std::uint64_t completed_value() const { return timeline_value_; }

  // Records `record` into a fresh command buffer and runs it to completion.
  std::optional<CoreError> run_now(const std::function<void(VkCommandBuffer)>& record);

  // Serialises use of the queue and the command pool.
  std::mutex& queue_mutex() { return queue_mutex_; }
  // A number no other recording had (call under the queue lock).
  std::uint64_t next_recording() { return ++recordings_; }

private:
  Device() = default;
  std::shared_ptr<Instance> instance_;
  PhysicalDevice physical_;
  VkDevice device_ = VK_NULL_HANDLE;
  DeviceFunctions fns_;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  std::uint64_t timeline_value_ = 0;
  std::uint64_t recordings_ = 0;
  std::unique_ptr<MemoryPools> memory_;
  bool d24s8_ = false;
  std::mutex queue_mutex_;
};

}  // namespace kelvo::gpu_core::vulkan
