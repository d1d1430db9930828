#pragma once
// The render diagnostics recorder: named spans of GPU work with their CPU
// time (clock readings at open and close), GPU time (two timestamp queries)
// and, for render and compute passes, pipeline statistics; and single 32-bit
// values captured from GPU buffers. Spans nest per thread: a span's parent is
// the newest open span of the same thread, and its name is the parent's path
// plus its own ("shadows/cascade0").
//
// A frame's query budget is 256 timestamps and 128 statistics queries; past
// it (or without the device features) a span simply has no GPU data. The
// frame cycle (start, resolve, close, read-back, delivery) lives here too;
// the plugin that runs it is RenderDiagnosticsPlugin.
//
// Threads: span operations may run on several threads at once; each holds
// the current-frame lock for its whole duration ("lock poisoned" is fatal).
// resolve_queries, start_frame and close_frame need exclusive access.
// Mapping completions run on whichever thread submits or polls and only set
// a frame's (or a value's) shared state.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw/core/instant.hpp"
#include "fw/core/mutex.hpp"
#include "fw/core/unique_function.hpp"
#include "fw/diagnostic/diagnostic_path.hpp"
#include "fw/ecs/world.hpp"
#include "kelvo/gpu_api/command_encoder.hpp"
#include "kelvo/gpu_api/device.hpp"
#include "kelvo/gpu_api/render_pass.hpp"
#include "kelvo/render/core/diagnostic/measurement_slot.hpp"

namespace kelvo::render {

enum class PassKind : std::uint8_t { RenderPass = 0, ComputePass = 1, None = 2 };
enum class DiagnosticValueKind : std::uint8_t { U32, F32 };

// The state of a buffer mapping, shared with its completion callback.
enum class MappingState : int { Pending = 0, Mapped = 1, Failed = 2 };
using MappingFlag = std::shared_ptr<std::atomic<int>>;

struct DiagnosticsSpan {
  std::optional<std::uint32_t> begin_timestamp;
  std::optional<std::uint32_t> end_timestamp;
  std::optional<std::uint32_t> statistics;
  std::optional<fw::Instant> begin_instant;
  std::optional<fw::Instant> end_instant;
  std::thread::id thread;
  std::size_t path_start = 0;
  std::size_t path_end = 0;
  PassKind kind = PassKind::None;
};

struct DiagnosticsValue {
  std::string name;
  gpu_api::Buffer buffer;  // 4 bytes, mapped for reading after submission
  DiagnosticValueKind kind = DiagnosticValueKind::U32;
  MappingFlag mapping;
};

// One frame's record; frames are recycled while the recorder lives.
struct DiagnosticsFrame {
  static constexpr std::uint32_t MAX_TIMESTAMPS = 256;
  static constexpr std::uint32_t MAX_STATISTICS = 128;
  static constexpr std::uint64_t STATISTICS_STRIDE = 40;  // five u64 counters

  DiagnosticsFrame(gpu_api::Device device, gpu_core::Features features);

  std::vector<std::string> path_components;
  std::vector<DiagnosticsSpan> open_spans;
  std::vector<DiagnosticsSpan> closed_spans;  // in closing order
  std::vector<DiagnosticsValue> values;
  std::optional<gpu_api::QuerySet> timestamp_set;
  std::optional<gpu_api::QuerySet> statistics_set;
  gpu_api::Device device;
  MappingFlag ready;  // of the read buffer's mapping
  std::uint64_t buffer_size = 0;
  std::uint64_t statistics_offset = 0;
  std::optional<gpu_api::Buffer> resolve_buffer;
  std::optional<gpu_api::Buffer> read_buffer;
  std::optional<fw::UniqueFunction<void(RenderMeasurements)>> completion;
  std::uint32_t timestamps_used = 0;
  std::uint32_t statistics_used = 0;
  bool timestamps_inside_passes = false;
  bool timestamps_inside_encoders = false;

  // The next timestamp slot, or none (budget, features; inside a pass needs
  // the inside-passes feature).
  std::optional<std::uint32_t> take_timestamp_slot(bool inside_pass);
  std::optional<std::uint32_t> take_statistics_slot();
  DiagnosticsSpan& open_span(PassKind kind, std::string name);
  // Fatal when this thread has no open span.
  DiagnosticsSpan& close_span();
  void record_value(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice, std::string name,
                    DiagnosticValueKind kind);
  // "render/<components>/<field>" (no field: "render/<components>").
  fw::DiagnosticPath measurement_path(const DiagnosticsSpan& span, std::string_view field) const;
  // Forgets what was recorded: counters, path components, spans and values.
  void clear();
};

class DiagnosticsRecorder;

// A time span measured on an encoder or on a pass treated as one. Dropped
// without end: an error line "TimeSpanScope::end was never called"; the span
// stays open until the next frame start discards it.
class TimeSpanScope {
public:
  template <class E>
  TimeSpanScope(const DiagnosticsRecorder* recorder, E& target, std::string name);
  TimeSpanScope(TimeSpanScope&& o) noexcept : recorder_(std::exchange(o.recorder_, nullptr)) {}
  TimeSpanScope& operator=(TimeSpanScope&&) = delete;
  ~TimeSpanScope();
  template <class E>
  void end(E& target);

private:
  const DiagnosticsRecorder* recorder_;
};

// A span inside a render or compute pass, with pipeline statistics. Dropped
// without end: fatal "PassSpanGuard::end was never called for {name}".
class PassSpanGuard {
public:
  PassSpanGuard(const DiagnosticsRecorder* recorder, std::string name) : recorder_(recorder), name_(std::move(name)) {}
  PassSpanGuard(PassSpanGuard&& o) noexcept : recorder_(std::exchange(o.recorder_, nullptr)), name_(std::move(o.name_)) {}
  PassSpanGuard& operator=(PassSpanGuard&&) = delete;
  ~PassSpanGuard() noexcept(false);
  template <class P>
  void end(P& pass);

private:
  const DiagnosticsRecorder* recorder_;
  std::string name_;
};

class DiagnosticsRecorder {
public:
  DiagnosticsRecorder(gpu_api::Device device, float timestamp_period);
  // From the render world's RenderDevice and RenderQueue (missing: fatal).
  static DiagnosticsRecorder from_world(fw::World& render);

  using FrameGuard = fw::Mutex<DiagnosticsFrame>::Guard;
  FrameGuard lock_current_frame() const;

  // Spans. `target` is a CommandEncoder, RenderPass or ComputePass.
  template <class E>
  void begin_time_span(E& target, std::string name) const;
  template <class E>
  void end_time_span(E& target) const;
  template <class P>
  PassSpanGuard begin_pass_span(P& pass, std::string name) const;
  template <class P>
  void end_pass_span(P& pass) const;

  // Captures the 4-byte value in `slice` (fatal unless the slice is 4 bytes
  // of a COPY_SRC buffer).
  void record_u32(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice, std::string name) const;
  void record_f32(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice, std::string name) const;

  // The frame cycle.
  void resolve_queries(gpu_api::CommandEncoder& encoder);
  void start_frame();
  void close_frame(const RenderMeasurementSlot& slot);

  float timestamp_period() const noexcept { return timestamp_period_; }
  const gpu_core::Features& features() const noexcept { return features_; }
  const std::vector<DiagnosticsFrame>& submitted_frames() const noexcept { return submitted_; }
  const std::vector<DiagnosticsFrame>& finished_frames() const noexcept { return finished_; }

private:
  void deliver(DiagnosticsFrame& frame);
  void record_value(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice, std::string name,
                    DiagnosticValueKind kind) const;

  std::vector<DiagnosticsFrame> submitted_;
  std::vector<DiagnosticsFrame> finished_;
  gpu_api::Device device_;
  gpu_core::Features features_;
  std::unique_ptr<fw::Mutex<DiagnosticsFrame>> current_;
  float timestamp_period_ = 1.0f;
};

// ---- templates

namespace detail {
template <class E>
constexpr PassKind pass_kind_of() {
  if constexpr (std::is_same_v<E, gpu_api::RenderPass>) return PassKind::RenderPass;
  else if constexpr (std::is_same_v<E, gpu_api::ComputePass>) return PassKind::ComputePass;
  else return PassKind::None;
}
}  // namespace detail

template <class E>
void DiagnosticsRecorder::begin_time_span(E& target, std::string name) const {
  auto frame = lock_current_frame();
  const fw::Instant begin = fw::Instant::now();
  const std::optional<std::uint32_t> slot = frame->take_timestamp_slot(false);
  if (slot) target.write_timestamp(*frame->timestamp_set, *slot);
  DiagnosticsSpan& span = frame->open_span(PassKind::None, std::move(name));
  span.begin_timestamp = slot;
  span.begin_instant = begin;
}

template <class E>
void DiagnosticsRecorder::end_time_span(E& target) const {
  auto frame = lock_current_frame();
  const std::optional<std::uint32_t> slot = frame->take_timestamp_slot(false);
  if (slot) target.write_timestamp(*frame->timestamp_set, *slot);
  DiagnosticsSpan& span = frame->close_span();
  span.end_timestamp = slot;
  span.end_instant = fw::Instant::now();
}

template <class P>
PassSpanGuard DiagnosticsRecorder::begin_pass_span(P& pass, std::string name) const {
  {
    auto frame = lock_current_frame();
    const fw::Instant begin = fw::Instant::now();
    const std::optional<std::uint32_t> slot = frame->take_timestamp_slot(true);
    if (slot) pass.write_timestamp(*frame->timestamp_set, *slot);
    const std::optional<std::uint32_t> stats = frame->take_statistics_slot();
    if (stats) pass.begin_pipeline_statistics_query(*frame->statistics_set, *stats);
    DiagnosticsSpan& span = frame->open_span(detail::pass_kind_of<P>(), name);
    span.begin_instant = begin;
    span.begin_timestamp = slot;
    span.statistics = stats;
  }
  return PassSpanGuard(this, std::move(name));
}

template <class P>
void DiagnosticsRecorder::end_pass_span(P& pass) const {
  auto frame = lock_current_frame();
  const std::optional<std::uint32_t> slot = frame->take_timestamp_slot(true);
  if (slot) pass.write_timestamp(*frame->timestamp_set, *slot);
  DiagnosticsSpan& span = frame->close_span();
  span.end_timestamp = slot;
  if (span.statistics) pass.end_pipeline_statistics_query();
  span.end_instant = fw::Instant::now();
}

template <class E>
TimeSpanScope::TimeSpanScope(const DiagnosticsRecorder* recorder, E& target, std::string name) : recorder_(recorder) {
  if (recorder_) recorder_->begin_time_span(target, std::move(name));
}

template <class E>
void TimeSpanScope::end(E& target) {
  if (recorder_) std::exchange(recorder_, nullptr)->end_time_span(target);
}

template <class P>
void PassSpanGuard::end(P& pass) {
  if (recorder_) std::exchange(recorder_, nullptr)->end_pass_span(pass);
}

// Opens a pass span when a recorder exists; the guard works either way.
template <class P>
PassSpanGuard begin_pass_span(const DiagnosticsRecorder* recorder, P& pass, std::string name) {
  if (!recorder) return PassSpanGuard(nullptr, std::move(name));
  return recorder->begin_pass_span(pass, std::move(name));
}

}  // namespace kelvo::render
