#pragma once
// One Vulkan device with its queue, memory pools, command pool and the
// queue's timeline semaphore. Each submission signals the next timeline
// value; each command buffer begins with a barrier after all earlier work,
// so it sees every earlier write without tracking resources across
// submissions. The host
// does not wait for a submission: its command buffers and what it holds
// are released once the semaphore reaches its value (poll).

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

  // A command buffer from the device's pool, freed when the submission
  // that carries it completes.
  VkCommandBuffer begin_commands();
  // Submits without waiting; `retire` runs once the work has completed
  // (at a poll, under the queue lock). A submission the device refuses
  // runs `retire` at once and gives the core's error (device lost, out of
  // memory, internal). At most MAX_SUBMITTED_BUFFERS command buffers; a
  // `retire` that holds at most two words is kept without an allocation.
  // `binary`: semaphores of presentation the submission also waits for (at
  // their stages) and signals.
  struct BinarySemaphores {
    std::span<const VkSemaphore> wait;
    std::span<const VkPipelineStageFlags> wait_stages;
    std::span<const VkSemaphore> signal;
  };
  std::optional<CoreError> submit(std::span<const VkCommandBuffer> cmds, std::function<void()> retire = {},
                                  const BinarySemaphores& binary = {});
  // Submits and waits for the work to complete.
  std::optional<CoreError> submit_and_wait(VkCommandBuffer cmd) { return submit_and_wait(std::span(&cmd, 1)); }
  std::optional<CoreError> submit_and_wait(std::span<const VkCommandBuffer> cmds);
  // Waits until the timeline reaches `wait_until` (at most the last value
  // submitted; 0: no wait), then retires completed submissions. Gives the
  // device-lost error when the device stopped.
  std::optional<CoreError> poll(std::uint64_t wait_until);
  // Timeline values: the last one submitted and the last one reached (as of
  // the latest poll).
  std::uint64_t submitted_value() const { return timeline_value_; }
  std::uint64_t completed_value() const { return completed_value_; }

  // Records `record` into a fresh command buffer and runs it to completion.
  std::optional<CoreError> run_now(const std::function<void(VkCommandBuffer)>& record);

  // The queue (presentation goes to it too) and whether VK_KHR_swapchain is on.
  VkQueue queue() const { return queue_; }
  bool has_swapchain() const { return swapchain_; }
  const std::shared_ptr<Instance>& instance() const { return instance_; }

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
  std::uint64_t completed_value_ = 0;
  // The query resets and the commands of one recording.
  static constexpr std::size_t MAX_SUBMITTED_BUFFERS = 2;
  struct InFlight {
    std::uint64_t value = 0;
    std::array<VkCommandBuffer, MAX_SUBMITTED_BUFFERS> cmds{};
    std::size_t cmd_count = 0;
    std::function<void()> retire;
    std::span<const VkCommandBuffer> commands() const { return std::span(cmds).first(cmd_count); }
  };
  // In submission order. A vector: at most a few are in flight, and a
  // deque allocated a block every eight submissions.
  std::vector<InFlight> in_flight_;
  void free_commands(std::span<const VkCommandBuffer> cmds);
  std::uint64_t recordings_ = 0;
  std::unique_ptr<MemoryPools> memory_;
  bool d24s8_ = false;
  bool swapchain_ = false;
  std::mutex queue_mutex_;
};

}  // namespace kelvo::gpu_core::vulkan
