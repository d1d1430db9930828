#pragma once
// Work an encoder defers until its command buffer is submitted: buffer
// mappings (requested once the work that fills the buffer is in the queue)
// and submitted-work callbacks (run when that very submission has finished).

#include <cstdint>
#include <vector>

#include "fw/core/mutex.hpp"
#include "fw/core/unique_function.hpp"
#include "kelvo/gpu_api/buffer.hpp"

namespace kelvo::gpu_api {

class Queue;

struct DeferredBufferMapping {
  Buffer buffer;
  MapMode mode = MapMode::Read;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  BufferMapCallback callback;
};

using SubmittedWorkDoneCallback = fw::UniqueFunction<void()>;

struct CommandBufferActionsState {
  std::vector<DeferredBufferMapping> mappings;
  std::vector<SubmittedWorkDoneCallback> callbacks;
};

class CommandBufferActions {
public:
  void defer_mapping(DeferredBufferMapping mapping);
  void defer_callback(SubmittedWorkDoneCallback callback);
  // Moves every entry of `other` to the end of this record, each list in order.
  void append(CommandBufferActions& other);
  // Mappings first, in order; then the callbacks are registered with the
  // queue, in order. The record is left empty.
  void execute(const Queue& queue);

  std::size_t mapping_count();
  std::size_t callback_count();

private:
  // A poisoned record is one whose appender stopped half-way; the entries
  // are still whole values, so the poison is ignored.
  fw::Mutex<CommandBufferActionsState> state_;
};

}  // namespace kelvo::gpu_api
