#pragma once
// The render world's grass history state and its record of every prepared
// frame.
//
// The stored frame (previous, view, snapshot_buffer, the clip matrices and
// counters beside them) is the last prepared frame; the next frame compares
// itself with it to decide whether the previous own copy may be bound.
// Receipts are appended once per prepared frame and trimmed only by the
// preparation (completed ones, once 256 or more are held, beyond the newest
// 128).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/ecs/entity.hpp"
#include "fw/gpu_types/texture_format.hpp"
#include "fw/math/mat4.hpp"
#include "kelvo/lit_renderer/grass_history/retention.hpp"
#include "kelvo/lit_renderer/grass_history/snapshot_format.hpp"
#include "kelvo/lit_renderer/grass_history/source_accounting.hpp"
#include "kelvo/render/render_resource/resource_wrappers.hpp"
#include "kelvo/render/view/extracted_view.hpp"

namespace kelvo::lit_renderer::grass_history {

struct HistorySlot {
  fw::Mat4 world_from_local;
  std::shared_ptr<const std::vector<std::uint32_t>> indices;
  std::uint64_t reset_epoch = 0;
  std::uint64_t stride = 0;
  std::uint64_t position_offset = 0;
  fw::Entity entity;
  fw::MeshVertexBufferLayoutRef layout;
  std::uint32_t producer_buffer = 0;
  std::uint32_t vertices = 0;
  render::MeshId asset;
};

// Whether two frames' slots hold the same source in the same place.
bool same_source(const HistorySlot& a, const HistorySlot& b);

struct CameraSchema {
  fw::Mat4 projection;
  render::ViewRect viewport;
  std::string target;  // "None" without a render target
  std::optional<std::pair<std::uint32_t, std::uint32_t>> target_size;
  fw::TextureFormat format = fw::TextureFormat::Rgba8UnormSrgb;
  std::uint64_t cut_epoch = 0;
  bool continuous_lens = false;
};

struct PreviousFrame {
  std::array<std::optional<HistorySlot>, SLOTS> slots;
  CameraSchema camera_schema;
};

struct AnalyticTables {
  std::array<std::uint32_t, SLOTS> offsets{};
  std::array<std::array<std::uint32_t, 3>, SLOTS> params{};
};

struct HistoryFrameReceipt {
  std::optional<std::uint64_t> selected_prior;
  std::vector<PreparedSourceReceipt> prepared_sources;
  std::string snapshot_submit;  // SubmissionIndex { index: n }
  std::vector<PreparedSourceReceipt> previous_prepared_sources;
  CompletionFlag own_copy_joined = std::make_shared<std::atomic<bool>>(false);
  CompletionFlag consumer_prefix_joined = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t stream_bytes = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t physical = 0;
  std::uint64_t generation = 0;
  std::uint64_t valid_mask = 0;
  std::uint32_t extracted = 0;
  std::uint32_t observed_valid_previous = 0;
  std::uint32_t missing_sources = 0;
  bool analytic = false, direct = false, fixture_control_current_as_previous = false;
  bool previous_present = false, encoding_unchanged = false, consecutive = false, signature_equal = false,
       previous_view_present = false, previous_view_exact = false, bound = false, continuous_lens = false,
       projection_changed = false;
};

// A cached compute pipeline (the gathers, the capture, the trace join): its
// bind-group layout and compute pipeline.
struct GatherPipeline {
  render::BindGroupLayout layout;
  render::ComputePipeline pipeline;
};

// The stored frame's own copy and what it was prepared for.
struct StoredFrame {
  PreviousFrame previous;
  std::optional<AnalyticTables> analytic_tables;
  fw::Entity view;
  render::Buffer snapshot_buffer;
  std::uint64_t snapshot_physical_frame = 0;
  std::uint64_t snapshot_generation = 0;
  fw::Mat4 current_clip;
  fw::Mat4 previous_clip;
  fw::Mat4 view_from_world;  // kept for the capture
  fw::Mat4 clip_from_view;
  std::uint32_t extracted_frame = 0;
};

// Render-world resource; default-constructed it is the start state.
struct HistoryState {
  std::vector<HistoryFrameReceipt> receipts;
  std::optional<StoredFrame> stored;
  RetainedBytes retained_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  SharedSourceTracker tracker = make_source_tracker();
  std::optional<render::Buffer> binding;
  std::uint64_t generation = 0;
  std::uint64_t physical_frame = 0;
  std::optional<GatherPipeline> gather_pipeline;
  std::optional<GatherPipeline> direct_gather_pipeline;
  std::uint32_t receipts_written = 0;
  bool denied_receipt_written = false;
  // For the run summary: frames prepared, and of them those that bound the
  // previous own copy.
  std::uint64_t prepared_frames = 0;
  std::uint64_t bound_frames = 0;
  // The legacy encoding's per-frame buffers of earlier frames, for reuse
  // (a fresh 10 MB own copy, binding and 30 MB input each frame cost more
  // than the rest of the preparation). One is taken again only once nothing
  // else holds it: its frame's retention let it go after the GPU finished,
  // and no stored frame or binding names it. `written` is the configuration
  // table an own copy was gathered with.
  struct SpareBuffer {
    render::Buffer buffer;
    ConfigTable written{};
  };
  std::vector<SpareBuffer> spare_own_copies, spare_bindings, spare_inputs;
};

// The run summary's numbers: the last frame's sources, frames bound of
// frames prepared, bytes still retained, frame receipts held.
struct GrassHistoryCounts {
  std::size_t sources = 0;
  std::uint64_t bound_frames = 0;
  std::uint64_t frames = 0;
  std::uint64_t retained_bytes = 0;
  std::size_t receipts = 0;
};
GrassHistoryCounts history_counts(const HistoryState& state);

// Render-world resource of a fixture harness: a flag and a counter shared
// with it, clear and 0 at start.
struct GrassHistoryLifecycleControl {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The clip_from_world of a view: projection × inverse of the view
// transform. PreviousViewData is made with the same function, so a frame
// and the next one's previous record agree bit for bit.
fw::Mat4 view_clip_from_world(const fw::Mat4& world_from_view, const fw::Mat4& clip_from_view);

// End of frame: retains this frame's binding until the work submitted so
// far (the frame that drew with it) is done; fatal "grass draw history has
// no prepared snapshot", assertion "grass draw history stale physical
// frame", "grass history binding absent". Does nothing unless `enabled`.
void retain_grass_draw_binding_with(HistoryState& state, const render::RenderQueue& queue, bool enabled);

}  // namespace kelvo::lit_renderer::grass_history
