#pragma once
// Query sets as Vulkan query pools. Timestamps are the device's own clock
// (ticks of the queue's timestamp period); pipeline statistics count the
// stages the set names; occlusion pools exist for resolves.
//
// A Vulkan query must be reset before each write, and a reset cannot be
// recorded inside a render pass. The executor resets a query right before
// its write when it is outside a render pass, and in a short command buffer
// run ahead of the submission when the write lies inside one; a query the
// submission used already is reset between two halves of the rendering
// (see VulkanExecutor::prepare_query). The host-side marks below say which
// queries hold a result: a resolve copies those and writes zeros for the
// others (waiting for a query that is never written would hang the queue).

#include <memory>
#include <vector>

#include "device.hpp"
#include "kelvo/gpu_core/backend.hpp"

namespace kelvo::gpu_core::vulkan {

class VulkanQuerySet final : public NativeObject {
public:
  VulkanQuerySet(std::shared_ptr<Device> d, VkQueryPool p, const QuerySetDescriptor& desc)
      : device(std::move(d)), pool(p), type(desc.type), words(query_result_words(desc)), written(desc.count, false),
        touched(desc.count, 0) {}
  ~VulkanQuerySet() override { device->fns().vkDestroyQueryPool(device->handle(), pool, nullptr); }
  std::shared_ptr<Device> device;
  VkQueryPool pool;
  QueryType type;
  std::uint32_t words;  // u64 results per query
  // Changed only while a submission is recorded (under the queue lock):
  // `written`: a recorded command wrote the query, so it has a result once
  // that work ran; `touched`: the recording serial that last reset, wrote
  // or resolved the query.
  std::vector<bool> written;
  std::vector<std::uint64_t> touched;
};

// The Vulkan statistics flags of the core's statistics mask (same order).
VkQueryPipelineStatisticFlags statistic_flags(std::uint32_t mask);
// nullptr when the pool cannot be made (the core keeps the set on the host).
NativeHandle make_query_set(const std::shared_ptr<Device>& device, const QuerySetDescriptor& desc);

}  // namespace kelvo::gpu_core::vulkan
