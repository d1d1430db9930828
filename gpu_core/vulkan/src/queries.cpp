/*
 * Turns the core's query set descriptors into Vulkan query pools. make_query_set picks the pool
 * type, gets the counters from statistic_flags and wraps the finished pool in a VulkanQuerySet,
 * whose destructor destroys it. A null handle reports both a device without timestamps and a pool
 * that Vulkan refuses.
 */
#include "queries.hpp"

namespace kelvo::gpu_core::vulkan {

VkQueryPipelineStatisticFlags statistic_flags(std::uint32_t mask) {
  namespace s = pipeline_statistic;
  // Bits of the mask that have no line below are dropped.
  VkQueryPipelineStatisticFlags f = 0;
  if (mask & s::VERTEX_SHADER_INVOCATIONS) f |= VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT;
  if (mask & s::CLIPPER_INVOCATIONS) f |= VK_QUERY_PIPELINE_STATISTIC_CLIPPING_INVOCATIONS_BIT;
  if (mask & s::CLIPPER_PRIMITIVES_OUT) f |= VK_QUERY_PIPELINE_STATISTIC_CLIPPING_PRIMITIVES_BIT;
  if (mask & s::FRAGMENT_SHADER_INVOCATIONS) f |= VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT;
  if (mask & s::COMPUTE_SHADER_INVOCATIONS) f |= VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT;
  return f;
}

NativeHandle make_query_set(const std::shared_ptr<Device>& device, const QuerySetDescriptor& desc) {
  VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  info.queryCount = desc.count;
  switch (desc.type) {
    case QueryType::Occlusion: info.queryType = VK_QUERY_TYPE_OCCLUSION; break;
    case QueryType::Timestamp:
      // With no timestamp bits there is no clock to write, so no pool is tried.
      if (device->physical().timestamp_bits == 0) return nullptr;
      info.queryType = VK_QUERY_TYPE_TIMESTAMP;
      break;
    case QueryType::PipelineStatistics:
      info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
      // Vulkan reads this field only for this query type; the other cases leave it zero.
      info.pipelineStatistics = statistic_flags(desc.pipeline_statistics);
      break;
  }
  VkQueryPool pool = VK_NULL_HANDLE;
  if (device->fns().vkCreateQueryPool(device->handle(), &info, nullptr, &pool) != VK_SUCCESS) return nullptr;
  return std::make_shared<VulkanQuerySet>(device, pool, desc);
}

}  // namespace kelvo::gpu_core::vulkan
