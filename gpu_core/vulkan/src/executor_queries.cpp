// Queries of the Vulkan executor: timestamps, pipeline statistics and
// resolves into buffers (see queries.hpp for the reset rules).

#include "executor.hpp"
#include "queries.hpp"

namespace kelvo::gpu_core::vulkan {

namespace {

// Orders a reset after everything recorded before it: earlier writes and
// resolves of the same query, in this submission or an earlier one.
void wait_for_earlier_work(const DeviceFunctions& f, VkCommandBuffer cmd) {
  f.vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0, nullptr, 0,
                         nullptr);
}

}  // namespace

bool VulkanExecutor::prepare_query(VulkanQuerySet& set, std::uint32_t index) {
  const DeviceFunctions& f = device_->fns();
  const bool first_use = set.touched[index] != serial_;
  if (rendering_ && !first_use) {
    // Resets ahead of the submission would undo this submission's earlier
    // use of the query: step out of the rendering for the reset instead.
    if (!restart_rendering([&] {
          wait_for_earlier_work(f, cmd_);
          f.vkCmdResetQueryPool(cmd_, set.pool, index, 1);
        })) {
      return false;
    }
  } else if (rendering_) {
    // Resets ahead of the submission come before every command of it,
    // right for a query this submission has not used yet.
    if (resets_ == VK_NULL_HANDLE) {
      resets_ = device_->begin_commands();
      wait_for_earlier_work(f, resets_);
    }
    f.vkCmdResetQueryPool(resets_, set.pool, index, 1);
  } else {
    if (!first_use) wait_for_earlier_work(f, cmd_);
    f.vkCmdResetQueryPool(cmd_, set.pool, index, 1);
  }
  set.touched[index] = serial_;
  set.written[index] = true;
  return true;
}

void VulkanExecutor::write_timestamp(NativeObject* native, std::uint32_t index) {
  auto* set = static_cast<VulkanQuerySet*>(native);
  if (set == nullptr || !prepare_query(*set, index)) return;
  // Bottom of the pipe: the tick at which every earlier command finished.
  device_->fns().vkCmdWriteTimestamp(cmd_, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, set->pool, index);
}

void VulkanExecutor::begin_pipeline_statistics(NativeObject* native, std::uint32_t index) {
  auto* set = static_cast<VulkanQuerySet*>(native);
  if (set == nullptr || statistics_ != nullptr || !prepare_query(*set, index)) return;
  device_->fns().vkCmdBeginQuery(cmd_, set->pool, index, 0);
  statistics_ = set;
  statistics_index_ = index;
}

void VulkanExecutor::end_pipeline_statistics() {
  if (statistics_ == nullptr) return;
  device_->fns().vkCmdEndQuery(cmd_, statistics_->pool, statistics_index_);
  statistics_ = nullptr;
}

void VulkanExecutor::resolve_query_set(NativeObject* native, std::uint32_t first, std::uint32_t count, BufferTarget dst) {
  auto* set = static_cast<VulkanQuerySet*>(native);
  if (set == nullptr || count == 0) return;
  const DeviceFunctions& f = device_->fns();
  VkBuffer buffer = static_cast<VulkanBuffer&>(*dst.memory).handle();
  const ResourceUse use{buffer, VK_NULL_HANDLE, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT};
  hazards_.use(f, cmd_, std::span(&use, 1));
  const VkDeviceSize stride = 8ull * set->words;
  // Runs of queries that hold results are copied (waiting for them on the
  // device); runs of queries never written become zeros.
  for (std::uint32_t at = first; at < first + count;) {
    const bool written = set->written[at];
    std::uint32_t end = at + 1;
    while (end < first + count && set->written[end] == written) ++end;
    const VkDeviceSize offset = dst.offset + (at - first) * stride;
    if (written) {
      f.vkCmdCopyQueryPoolResults(cmd_, set->pool, at, end - at, buffer, offset, stride,
                                  VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
    } else {
      f.vkCmdFillBuffer(cmd_, buffer, offset, (end - at) * stride, 0);
    }
    for (std::uint32_t q = at; q < end; ++q) set->touched[q] = serial_;
    at = end;
  }
}

}  // namespace kelvo::gpu_core::vulkan
