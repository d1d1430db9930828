/*
 * Decides whether a slot still describes the same grass as before, derives clip matrices, sums up
 * counters and keeps a binding alive until the GPU has finished with it. The functions work on the
 * HistoryState that frame preparation fills, and a binding can be retained only while the newest
 * receipt belongs to the current physical frame.
 */
#include "kelvo/lit_renderer/grass_history/history_state.hpp"

#include <cstring>

#include "fw/core/fatal.hpp"
#include "fw/core/unwrap.hpp"

namespace kelvo::lit_renderer::grass_history {

namespace {

// Compares bytes, not values: 0.0 and -0.0 differ, while identical NaN patterns match.
bool same_bits(const fw::Mat4& a, const fw::Mat4& b) { return std::memcmp(&a, &b, sizeof(fw::Mat4)) == 0; }

}  // namespace

bool same_source(const HistorySlot& a, const HistorySlot& b) {
  // A shared index list matches by pointer; separate lists are compared by content, and null
  // matches only null.
  const bool indices_same = a.indices == b.indices || (a.indices && b.indices && *a.indices == *b.indices);
  return a.reset_epoch == b.reset_epoch && a.vertices == b.vertices && a.stride == b.stride &&
         a.position_offset == b.position_offset && a.producer_buffer == b.producer_buffer && a.entity == b.entity &&
         a.asset == b.asset && a.layout == b.layout && indices_same && same_bits(a.world_from_local, b.world_from_local);
}

fw::Mat4 view_clip_from_world(const fw::Mat4& world_from_view, const fw::Mat4& clip_from_view) {
  return clip_from_view * world_from_view.inverse();
}

GrassHistoryCounts history_counts(const HistoryState& state) {
  GrassHistoryCounts c;
  c.sources = state.receipts.empty() ? 0 : state.receipts.back().prepared_sources.size();
  c.bound_frames = state.bound_frames;
  c.frames = state.prepared_frames;
  c.retained_bytes = state.retained_bytes->load();
  c.receipts = state.receipts.size();
  return c;
}

void retain_grass_draw_binding_with(HistoryState& state, const render::RenderQueue& queue, bool enabled) {
  if (!enabled) return;
  if (state.receipts.empty()) fw::fatal("grass draw history has no prepared snapshot");
  const HistoryFrameReceipt& last = state.receipts.back();
  fw::assert_eq(last.physical, state.physical_frame, "grass draw history stale physical frame");
  if (!state.binding) fw::fatal("grass history binding absent");
  const render::Buffer binding = *state.binding;
  const std::uint64_t size = binding->size();
  // The callback owns a handle to the binding until work submitted before this call finishes.
  queue.queue.on_submitted_work_done(
      retention_callback(GpuRetention({binding}, std::nullopt, state.retained_bytes, last.consumer_prefix_joined, size)));
}

}  // namespace kelvo::lit_renderer::grass_history
