#include "kelvo/render/core/pending_command_buffers.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "fw/core/task_pool.hpp"

namespace kelvo::render {

namespace {

// Finishing work the calling thread does itself before it spreads the rest
// over the pool: below about this much, waking pool threads and their
// contention cost more than they save.
constexpr std::chrono::microseconds INLINE_BUDGET{200};

}  // namespace

gpu_api::CommandBuffer finish_encoder_timed(gpu_api::CommandEncoder encoder, std::optional<EncoderTiming> timing) {
  if (!timing) return std::move(encoder).finish();
  const fw::Instant start = timing->timings.now();
  gpu_api::CommandBuffer buffer = std::move(encoder).finish();
  const fw::Duration elapsed = timing->timings.now().duration_since(start);
  EncoderIdentity identity{timing->frame, timing->view ? std::optional<std::uint64_t>(timing->view->to_bits()) : std::nullopt};
  timing->timings.record(timing->name, identity, start, elapsed);
  return buffer;
}

std::vector<gpu_api::CommandBuffer> finish_queued_command_buffers(PendingCommandBuffers& pending) {
  using Finished = std::pair<std::size_t, gpu_api::CommandBuffer>;
  std::vector<QueuedCommandBuffer> entries;
  entries.swap(pending.entries);
  std::vector<Finished> finished;
  finished.reserve(entries.size());
  std::vector<std::size_t> encoders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto* ready = std::get_if<gpu_api::CommandBuffer>(&entries[i])) {
      finished.emplace_back(i, std::move(*ready));
    } else {
      encoders.push_back(i);
    }
  }
  // Encoders are finished here until that has taken INLINE_BUDGET; only what
  // is left then goes to the pool, one task each.
  std::size_t inline_count = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (inline_count < encoders.size()) {
    QueuedEncoder& q = std::get<QueuedEncoder>(entries[encoders[inline_count]]);
    finished.emplace_back(encoders[inline_count], finish_encoder_timed(std::move(q.encoder), std::move(q.timing)));
    ++inline_count;
    if (std::chrono::steady_clock::now() - t0 >= INLINE_BUDGET) break;
  }
  if (inline_count < encoders.size()) {
    fw::TaskPool& pool = fw::ComputeTaskPool::get();
    std::vector<Finished> done = pool.scope([&](fw::Scope<Finished>& scope) {
      for (std::size_t k = inline_count; k < encoders.size(); ++k) {
        const std::size_t i = encoders[k];
        scope.spawn([&entries, i]() -> Finished {
          QueuedEncoder& q = std::get<QueuedEncoder>(entries[i]);
          return Finished(i, finish_encoder_timed(std::move(q.encoder), std::move(q.timing)));
        });
      }
    });
    for (Finished& f : done) finished.push_back(std::move(f));
  }
  if (!encoders.empty()) {
    std::stable_sort(finished.begin(), finished.end(),
                     [](const Finished& a, const Finished& b) { return a.first < b.first; });
  }
  std::vector<gpu_api::CommandBuffer> out;
  out.reserve(finished.size());
  for (Finished& f : finished) out.push_back(std::move(f.second));
  // The queue keeps its storage for the next frame.
  entries.clear();
  pending.entries.swap(entries);
  return out;
}

}  // namespace kelvo::render
