/*
 * Collects buffer mappings and work-done callbacks under a lock until execute issues them,
 * mappings first, each kind in the order it was deferred. append moves another object's actions
 * behind the ones already here.
 */
#include "kelvo/gpu_api/command_buffer_actions.hpp"

#include "kelvo/gpu_api/device.hpp"

namespace kelvo::gpu_api {

void CommandBufferActions::defer_mapping(DeferredBufferMapping mapping) {
  state_.lock().ignore_poison()->mappings.push_back(std::move(mapping));
}

void CommandBufferActions::defer_callback(SubmittedWorkDoneCallback callback) {
  state_.lock().ignore_poison()->callbacks.push_back(std::move(callback));
}

void CommandBufferActions::append(CommandBufferActions& other) {
  if (&other == this) return;
  // Taken out under the other lock and added under this one, so the two locks are never held
  // together and crosswise appends cannot deadlock.
  CommandBufferActionsState taken;
  {
    auto theirs = other.state_.lock().ignore_poison();
    taken = std::move(*theirs);
    theirs->mappings.clear();
    theirs->callbacks.clear();
  }
  auto mine = state_.lock().ignore_poison();
  for (auto& m : taken.mappings) mine->mappings.push_back(std::move(m));
  for (auto& c : taken.callbacks) mine->callbacks.push_back(std::move(c));
}

void CommandBufferActions::execute(const Queue& queue) {
  CommandBufferActionsState taken;
  {
    auto mine = state_.lock().ignore_poison();
    taken = std::move(*mine);
    // A moved-from vector has unspecified contents, so clearing makes sure that a second execute
    // repeats nothing. The actions then run unlocked and may defer new ones.
    mine->mappings.clear();
    mine->callbacks.clear();
  }
  for (auto& m : taken.mappings) {
    Buffer buffer = std::move(m.buffer);
    buffer.map_async(m.mode, m.offset, m.offset + m.size, std::move(m.callback));
  }
  for (auto& c : taken.callbacks) queue.on_submitted_work_done(std::move(c));
}

std::size_t CommandBufferActions::mapping_count() { return state_.lock().ignore_poison()->mappings.size(); }
std::size_t CommandBufferActions::callback_count() { return state_.lock().ignore_poison()->callbacks.size(); }

}  // namespace kelvo::gpu_api
