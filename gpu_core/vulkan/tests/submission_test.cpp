// Submissions run on the device while the host goes on: the host waits
// only when it asks to, and completed submissions are retired in order.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "device.hpp"
#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::gpu_core::vulkan {
namespace {

// Host-set events hold a submission on the device for as long as the test
// wants; the back end itself never uses them.
struct EventFunctions {
  PFN_vkCreateEvent create = nullptr;
  PFN_vkDestroyEvent destroy = nullptr;
  PFN_vkSetEvent set = nullptr;
  PFN_vkCmdWaitEvents wait = nullptr;
};

TEST(VulkanSubmission, the_host_goes_on_while_the_device_runs_and_completed_work_retires_in_order) {
  std::string why;
  auto instance = Instance::shared(true, why);
  if (!instance || instance->physical_devices().empty()) GTEST_SKIP() << "no Vulkan device on this machine";
  std::mutex m;
  std::vector<std::string> errors;
  const std::uint64_t sink = instance->add_sink([&](const std::string& e) {
    std::lock_guard<std::mutex> lock(m);
    errors.push_back(e);
  });
  {
    auto device = Device::open(instance, instance->physical_devices().front(), why);
    ASSERT_TRUE(device) << why;
    const InstanceFunctions& ifn = instance->functions();
    EventFunctions ev{reinterpret_cast<PFN_vkCreateEvent>(ifn.vkGetDeviceProcAddr(device->handle(), "vkCreateEvent")),
                      reinterpret_cast<PFN_vkDestroyEvent>(ifn.vkGetDeviceProcAddr(device->handle(), "vkDestroyEvent")),
                      reinterpret_cast<PFN_vkSetEvent>(ifn.vkGetDeviceProcAddr(device->handle(), "vkSetEvent")),
                      reinterpret_cast<PFN_vkCmdWaitEvents>(ifn.vkGetDeviceProcAddr(device->handle(), "vkCmdWaitEvents"))};
    VkEventCreateInfo info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(ev.create(device->handle(), &info, nullptr, &event), VK_SUCCESS);
    std::vector<int> retired;
    {
      std::lock_guard<std::mutex> lock(device->queue_mutex());
      VkCommandBuffer held = device->begin_commands();
      ev.wait(held, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, nullptr, 0, nullptr, 0, nullptr);
      ASSERT_FALSE(device->submit(std::span(&held, 1), [&] { retired.push_back(1); }));
      VkCommandBuffer after = device->begin_commands();
      ASSERT_FALSE(device->submit(std::span(&after, 1), [&] { retired.push_back(2); }));
      // Both submissions returned while the first still waits for the host
      // (and the second for the first).
      EXPECT_EQ(device->submitted_value(), 2u);
      ASSERT_FALSE(device->poll(0));
      EXPECT_EQ(device->completed_value(), 0u);
      EXPECT_TRUE(retired.empty());
      ASSERT_EQ(ev.set(device->handle(), event), VK_SUCCESS);
      ASSERT_FALSE(device->poll(1));
      EXPECT_GE(device->completed_value(), 1u);
      ASSERT_FALSE(retired.empty());
      EXPECT_EQ(retired.front(), 1);
      ASSERT_FALSE(device->poll(Backend::ALL_WORK));
      EXPECT_EQ(device->completed_value(), 2u);
      EXPECT_EQ(retired, (std::vector<int>{1, 2}));
    }
    ev.destroy(device->handle(), event, nullptr);
  }
  instance->remove_sink(sink);
  for (const auto& e : errors) ADD_FAILURE() << "Vulkan validation error: " << e;
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan
