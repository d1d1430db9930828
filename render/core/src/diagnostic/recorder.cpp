/*
 * Collects CPU times, GPU timestamps, pipeline statistics and single 4-byte buffer values for a
 * frame, and turns them into path-named measurements once the GPU data can be read. Spans and
 * values gather in the locked current frame; resolve_queries copies query results to a readable
 * buffer, then close_frame requests the mapping and moves the frame to submitted_. start_frame
 * polls those frames, delivers the ones that are ready and keeps them for reuse in finished_. It
 * also clears the current frame, which may be a reused one still holding old spans, so it has to
 * run after close_frame and before new recording.
 */
#include "kelvo/render/core/diagnostic/recorder.hpp"

#include <cstring>

#include "fw/core/fatal.hpp"
#include "fw/core/log.hpp"
#include "kelvo/render/render_resource/render_device.hpp"

namespace kelvo::render {

namespace {

constexpr const char* TARGET = "volmar_render::diagnostic";
constexpr std::uint64_t TIMESTAMP_BYTES = 8ull * DiagnosticsFrame::MAX_TIMESTAMPS;

MappingFlag new_flag() { return std::make_shared<std::atomic<int>>(static_cast<int>(MappingState::Pending)); }

// The acquire load pairs with the release stores in the map callbacks, so a thread that sees
// Mapped also sees what was written before that store.
MappingState state_of(const MappingFlag& f) { return static_cast<MappingState>(f->load(std::memory_order_acquire)); }

// Copying the bytes avoids an unaligned or wrongly typed read through the pointer; the value is
// taken in host byte order.
std::uint64_t read_u64(const std::byte* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

// ---- frame

DiagnosticsFrame::DiagnosticsFrame(gpu_api::Device dev, gpu_core::Features features)
    : device(std::move(dev)), ready(new_flag()) {
  namespace f = gpu_core::feature;
  if (features.webgpu & f::TIMESTAMP_QUERY) {
    timestamp_set = device.create_query_set({"timestamps_query_set", gpu_core::QueryType::Timestamp, MAX_TIMESTAMPS});
    buffer_size = TIMESTAMP_BYTES;
  }
  // Rounds up to a multiple of 256, the alignment WebGPU demands of a query resolve offset: 4096
  // stays 4096, while 4100 becomes 4352. Without timestamps the size is still 0, so statistics
  // start at 0.
  statistics_offset = (buffer_size + 255) / 256 * 256;
  if (features.native & f::PIPELINE_STATISTICS_QUERY) {
    statistics_set = device.create_query_set(
        {"pipeline_statistics_query_set", gpu_core::QueryType::PipelineStatistics, MAX_STATISTICS});
    buffer_size = statistics_offset + MAX_STATISTICS * STATISTICS_STRIDE;
  }
  // With neither query feature both buffers stay empty, and later steps test for that instead of
  // the features. Two buffers are needed because WebGPU lets MAP_READ be combined only with
  // COPY_DST, so a resolve target can't be mapped directly.
  if (buffer_size != 0) {
    namespace u = gpu_core::buffer_usage;
    resolve_buffer = device.create_buffer({"render_statistics_resolve_buffer", buffer_size, u::QUERY_RESOLVE | u::COPY_SRC, false});
    read_buffer = device.create_buffer({"render_statistics_read_buffer", buffer_size, u::MAP_READ | u::COPY_DST, false});
  }
  timestamps_inside_passes = (features.native & f::TIMESTAMP_QUERY_INSIDE_PASSES) != 0;
  timestamps_inside_encoders = (features.native & f::TIMESTAMP_QUERY_INSIDE_ENCODERS) != 0;
}

std::optional<std::uint32_t> DiagnosticsFrame::take_timestamp_slot(bool inside_pass) {
  // Encoder support is required even for a slot inside a pass, which needs the pass feature on top
  // of it. An empty result means the span simply goes without a GPU time.
  if (!timestamps_inside_encoders) return std::nullopt;
  if (inside_pass && !timestamps_inside_passes) return std::nullopt;
  if (timestamps_used >= MAX_TIMESTAMPS || !timestamp_set) return std::nullopt;
  return timestamps_used++;
}

// Slots are handed out from 0 upwards without gaps, which lets resolve_queries resolve one range
// starting at 0. Once they run out, further spans get no statistics.
std::optional<std::uint32_t> DiagnosticsFrame::take_statistics_slot() {
  if (statistics_used >= MAX_STATISTICS || !statistics_set) return std::nullopt;
  return statistics_used++;
}

// Each span stores its full path as a range of path_components, ancestors first. The parent is
// looked up among the open spans of the calling thread only, so threads recording at the same time
// don't nest under each other. The returned reference lasts only until open_spans changes.
DiagnosticsSpan& DiagnosticsFrame::open_span(PassKind kind, std::string name) {
  const std::thread::id me = std::this_thread::get_id();
  const std::size_t n = path_components.size();
  const DiagnosticsSpan* parent = nullptr;
  for (auto it = open_spans.rbegin(); it != open_spans.rend(); ++it) {
    if (it->thread == me) {
      parent = &*it;
      break;
    }
  }
  std::size_t start = n;
  if (parent) {
    // If the parent's run ends the array, the child shares it and just appends its name. With "a"
    // at [0,1) and its child "b" at [0,2), a second child "c" finds the array longer than the
    // parent's end, so "a" is repeated: the array becomes a, b, a, c and "c" gets [2,4).
    if (parent->path_end == n) {
      start = parent->path_start;
    } else {
      // The parent's run is not at the end: repeat it there.
      const std::size_t from = parent->path_start, to = parent->path_end;
      for (std::size_t i = from; i < to; ++i) path_components.push_back(path_components[i]);
      start = path_components.size() - (to - from);
    }
  }
  path_components.push_back(std::move(name));
  DiagnosticsSpan span;
  span.thread = me;
  span.path_start = start;
  span.path_end = path_components.size();
  span.kind = kind;
  open_spans.push_back(span);
  return open_spans.back();
}

// Moves a span of the calling thread from the open to the closed list, since only closed spans are
// reported. The reference points into closed_spans and is valid until that vector next grows or is
// cleared. A thread with no open span ends in a fatal error.
DiagnosticsSpan& DiagnosticsFrame::close_span() {
  const std::thread::id me = std::this_thread::get_id();
  for (std::size_t i = open_spans.size(); i-- > 0;) {
    if (open_spans[i].thread != me) continue;
    closed_spans.push_back(open_spans[i]);
    open_spans[i] = open_spans.back();
    open_spans.pop_back();
    return closed_spans.back();
  }
  fw::fatal("closing a diagnostics span that was never opened on this thread");
}

// Copies the value into a small buffer of its own, so the source can be reused once the copy has
// run. The slice must be 4 bytes long, which the recorder's record_value checks beforehand.
void DiagnosticsFrame::record_value(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice,
                                    std::string name, DiagnosticValueKind kind) {
  namespace u = gpu_core::buffer_usage;
  gpu_api::Buffer buffer = device.create_buffer({"render_diagnostic_" + name, 4, u::MAP_READ | u::COPY_DST, false});
  encoder.copy_buffer_to_buffer(slice.buffer(), slice.offset(), buffer, 0, slice.size());
  MappingFlag mapping = new_flag();
  // The mapping starts when the encoder is submitted. The callback shares ownership of the flag,
  // so it can still run after the frame has dropped the value.
  encoder.map_buffer_on_submit(buffer, gpu_api::MapMode::Read, 0, 4, [mapping](gpu_api::MapResult r) {
    mapping->store(static_cast<int>(r.has_value() ? MappingState::Mapped : MappingState::Failed), std::memory_order_release);
  });
  // The name is moved only here because the buffer label above still needed it.
  values.push_back(DiagnosticsValue{std::move(name), std::move(buffer), kind, std::move(mapping)});
}

// Spans "main" and "shadow" with the field "elapsed_cpu" give "render/main/shadow/elapsed_cpu", 30
// characters. An empty field adds no trailing slash.
fw::DiagnosticPath DiagnosticsFrame::measurement_path(const DiagnosticsSpan& span, std::string_view field) const {
  // Sized first: a frame delivers a few measurements per span, and a path
  // grown piece by piece reallocated two or three times on the way.
  std::size_t length = std::string_view("render").size() + (field.empty() ? 0 : 1 + field.size());
  for (std::size_t i = span.path_start; i < span.path_end; ++i) length += 1 + path_components[i].size();
  std::string text;
  text.reserve(length);
  text += "render";
  for (std::size_t i = span.path_start; i < span.path_end; ++i) {
    text += '/';
    text += path_components[i];
  }
  if (!field.empty()) {
    text += '/';
    text += field;
  }
  return fw::DiagnosticPath(std::move(text));
}

// Resets the slot counters and drops the recorded data but keeps the query sets and buffers, which
// is what makes reusing a frame cheaper than building one. Path components and spans go together,
// as spans hold indices into them.
void DiagnosticsFrame::clear() {
  timestamps_used = 0;
  statistics_used = 0;
  path_components.clear();
  open_spans.clear();
  closed_spans.clear();
  values.clear();
}

// ---- guards

TimeSpanScope::~TimeSpanScope() {
  if (recorder_) FW_ERROR(TARGET, "TimeSpanScope::end was never called");
}

// The destructor is noexcept(false) so that an exception may leave it. During unwinding a second
// exception would terminate the program, so that case takes the aborting path instead.
PassSpanGuard::~PassSpanGuard() noexcept(false) {
  if (!recorder_) return;
  const std::string message = "PassSpanGuard::end was never called for " + name_;
  if (fw::is_unwinding()) fw::fatal_abort(message);
  fw::fatal(message);
}

// ---- recorder

DiagnosticsRecorder::DiagnosticsRecorder(gpu_api::Device device, float timestamp_period)
    : device_(std::move(device)),
      features_(device_.features()),
      current_(std::make_unique<fw::Mutex<DiagnosticsFrame>>(std::in_place, device_, features_)),
      timestamp_period_(timestamp_period) {}

DiagnosticsRecorder DiagnosticsRecorder::from_world(fw::World& render) {
  const RenderDevice& device = render.resource<RenderDevice>();
  const RenderQueue& queue = render.resource<RenderQueue>();
  return DiagnosticsRecorder(device.device, queue.queue.get_timestamp_period());
}

DiagnosticsRecorder::FrameGuard DiagnosticsRecorder::lock_current_frame() const {
  return current_->lock().expect("lock poisoned");
}

void DiagnosticsRecorder::record_value(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice,
                                       std::string name, DiagnosticValueKind kind) const {
  // Both checks come before the frame is locked, so a rejected slice never fails while the lock is
  // held. The source needs COPY_SRC because the value is fetched with a buffer copy.
  if (slice.size() != 4) fw::fatal("DiagnosticsRecorder::record_u32 buffer slice must be 4 bytes long");
  if ((slice.buffer().usage() & gpu_core::buffer_usage::COPY_SRC) == 0)
    fw::fatal("DiagnosticsRecorder::record_u32 buffer must have BufferUsages::COPY_SRC");
  lock_current_frame()->record_value(encoder, slice, std::move(name), kind);
}

void DiagnosticsRecorder::record_u32(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice,
                                     std::string name) const {
  record_value(encoder, slice, std::move(name), DiagnosticValueKind::U32);
}

void DiagnosticsRecorder::record_f32(gpu_api::CommandEncoder& encoder, const gpu_api::BufferSlice& slice,
                                     std::string name) const {
  record_value(encoder, slice, std::move(name), DiagnosticValueKind::F32);
}

void DiagnosticsRecorder::resolve_queries(gpu_api::CommandEncoder& encoder) {
  DiagnosticsFrame& frame = *lock_current_frame();
  if (!frame.resolve_buffer) return;
  // Only the slots handed out in this frame are resolved, and an empty range is skipped.
  if (frame.timestamp_set && frame.timestamps_used > 0)
    encoder.resolve_query_set(*frame.timestamp_set, 0, frame.timestamps_used, *frame.resolve_buffer, 0);
  if (frame.statistics_set && frame.statistics_used > 0)
    encoder.resolve_query_set(*frame.statistics_set, 0, frame.statistics_used, *frame.resolve_buffer,
                              frame.statistics_offset);
  // The whole buffer is copied, including bytes of unused slots, which deliver ignores by going by
  // the used counts. The encoder must be submitted before close_frame asks for the mapping,
  // because WebGPU rejects a submission that uses a buffer with a pending map.
  if (frame.read_buffer) encoder.copy_buffer_to_buffer(*frame.resolve_buffer, 0, *frame.read_buffer, 0, frame.buffer_size);
}

// Ends the current frame by one of three routes: wait for the query buffer, deliver CPU times at
// once, or wait for captured values. The frame lock is held throughout, so no span can slip in
// between the delivery and the swap.
void DiagnosticsRecorder::close_frame(const RenderMeasurementSlot& slot) {
  auto guard = lock_current_frame();
  DiagnosticsFrame& frame = *guard;
  frame.completion.reset();
  // The slot is captured by value because the completion may run frames later, when the caller's
  // reference could be gone.
  auto completion = [slot](RenderMeasurements list) { slot.store(std::move(list)); };
  if (frame.read_buffer) {
    frame.completion.emplace(completion);
    // Reset before the request, since the callback may overwrite it at any time afterwards. The
    // flag can be reused because a frame leaves submitted_ only after its earlier mapping has
    // settled.
    frame.ready->store(static_cast<int>(MappingState::Pending), std::memory_order_release);
    frame.read_buffer->map_async(gpu_api::MapMode::Read, 0, frame.buffer_size, [flag = frame.ready](gpu_api::MapResult r) {
      if (r.has_value()) {
        flag->store(static_cast<int>(MappingState::Mapped), std::memory_order_release);
      } else {
        FW_WARN(TARGET, "Failed to download render statistics buffer: {}", r.error().text());
        flag->store(static_cast<int>(MappingState::Failed), std::memory_order_release);
      }
    });
  } else if (frame.values.empty()) {
    // CPU times only: delivered now.
    RenderMeasurements list;
    list.reserve(frame.closed_spans.size());
    for (const DiagnosticsSpan& span : frame.closed_spans)
      if (span.begin_instant && span.end_instant)
        list.push_back({frame.measurement_path(span, "elapsed_cpu"), "ms",
                        (*span.end_instant - *span.begin_instant).as_secs_f64() * 1000.0});
    slot.store(std::move(list));
  } else {
    // Captured values are read only once their own mappings completed: the
    // whole frame is delivered at the first frame start after that.
    frame.completion.emplace(completion);
  }
  // Reuses a finished frame if there is one, otherwise creates a new one. The number of frames
  // therefore grows only while earlier ones are still waiting for the GPU.
  DiagnosticsFrame next = [&] {
    if (finished_.empty()) return DiagnosticsFrame(device_, features_);
    DiagnosticsFrame f = std::move(finished_.back());
    finished_.pop_back();
    return f;
  }();
  // Swapping contents leaves the mutex and the guarded object in place; afterwards next holds the
  // frame that was just closed.
  std::swap(frame, next);
  submitted_.push_back(std::move(next));
}

void DiagnosticsRecorder::start_frame() {
  for (std::size_t i = 0; i < submitted_.size();) {
    DiagnosticsFrame& frame = submitted_[i];
    bool values_settled = true;
    // A failed mapping counts as settled too, so one bad value can't hold its frame back.
    for (const DiagnosticsValue& v : frame.values) values_settled = values_settled && state_of(v.mapping) != MappingState::Pending;
    bool recycle = false;
    if (frame.read_buffer && state_of(frame.ready) == MappingState::Failed) {
      // Its results never come: recycle it rather than keep it forever.
      frame.completion.reset();
      // CPU times are lost along with the query results here. Some value mappings may still be
      // pending, but their callbacks own their flags and so don't touch the recycled frame.
      frame.values.clear();
      frame.ready->store(static_cast<int>(MappingState::Pending), std::memory_order_release);
      recycle = true;
    } else if (!values_settled || (frame.read_buffer && state_of(frame.ready) != MappingState::Mapped)) {
      ++i;
      continue;
    } else {
      // A frame already delivered by close_frame has no completion and is only recycled.
      if (frame.completion) deliver(frame);
      recycle = true;
    }
    if (recycle) {
      finished_.push_back(std::move(frame));
      // The last frame fills the gap and i stays put, so the moved frame is examined next. The
      // test avoids moving an element onto itself. Frames may therefore be delivered out of order.
      if (i + 1 != submitted_.size()) submitted_[i] = std::move(submitted_.back());
      submitted_.pop_back();
    }
  }
  lock_current_frame()->clear();
}

// Expects a frame with its completion set and its mappings settled, as start_frame ensures. If the
// mapped range can't be obtained, both word vectors stay empty and the bounds checks below drop
// the GPU figures while CPU times are still reported.
void DiagnosticsRecorder::deliver(DiagnosticsFrame& frame) {
  RenderMeasurements list;
  // At most: the CPU time, the GPU time and four counters per span, and the
  // values.
  list.reserve(6 * frame.closed_spans.size() + frame.values.size());
  std::vector<std::uint64_t> timestamps, statistics;
  std::optional<gpu_api::BufferView> view;
  if (frame.read_buffer) {
    auto mapped = frame.read_buffer->slice(0, frame.buffer_size).get_mapped_range();
    if (mapped) {
      view.emplace(std::move(*mapped));
      const std::byte* bytes = view->bytes().data();
      timestamps.reserve(frame.timestamps_used);
      statistics.reserve(5u * frame.statistics_used);
      for (std::uint32_t i = 0; i < frame.timestamps_used; ++i) timestamps.push_back(read_u64(bytes + 8ull * i));
      for (std::uint32_t i = 0; i < frame.statistics_used * 5u; ++i)
        statistics.push_back(read_u64(bytes + frame.statistics_offset + 8ull * i));
    }
  }
  static constexpr const char* RENDER_COUNTERS[4] = {"vertex_shader_invocations", "clipper_invocations",
                                                     "clipper_primitives_out", "fragment_shader_invocations"};
  for (const DiagnosticsSpan& span : frame.closed_spans) {
    if (span.begin_instant && span.end_instant)
      list.push_back({frame.measurement_path(span, "elapsed_cpu"), "ms",
                      (*span.end_instant - *span.begin_instant).as_secs_f64() * 1000.0});
    if (span.begin_timestamp && span.end_timestamp && *span.begin_timestamp < timestamps.size() &&
        *span.end_timestamp < timestamps.size()) {
      // Converting before subtracting yields a negative number, not a huge wrapped one, if the end
      // tick is lower. The period is in nanoseconds per tick, so 500000 ticks at a period of 2
      // give 1 ms.
      const double ticks = static_cast<double>(timestamps[*span.end_timestamp]) - static_cast<double>(timestamps[*span.begin_timestamp]);
      list.push_back({frame.measurement_path(span, "elapsed_gpu"), "ms",
                      ticks * static_cast<double>(timestamp_period_) / 1000000.0});
    }
    // Each statistics slot holds five words: slot 2 covers words 10 to 14, so at least 15 must
    // have been read. Render passes report the first four and compute passes the fifth; another
    // kind of span reports none.
    if (span.statistics && 5ull * *span.statistics + 4 < statistics.size()) {
      const std::size_t j = 5ull * *span.statistics;
      if (span.kind == PassKind::RenderPass) {
        for (std::size_t c = 0; c < 4; ++c)
          list.push_back({frame.measurement_path(span, RENDER_COUNTERS[c]), "", static_cast<double>(statistics[j + c])});
      } else if (span.kind == PassKind::ComputePass) {
        list.push_back({frame.measurement_path(span, "compute_shader_invocations"), "", static_cast<double>(statistics[j + 4])});
      }
    }
  }
  std::vector<DiagnosticsValue> values = std::move(frame.values);
  frame.values.clear();
  for (DiagnosticsValue& v : values) {
    // A value whose mapping failed is never read.
    if (state_of(v.mapping) != MappingState::Mapped) continue;
    auto mapped = v.buffer.slice(0, 4).get_mapped_range();
    if (!mapped) continue;
    std::uint32_t word;
    std::memcpy(&word, mapped->bytes().data(), 4);
    double value;
    // The same bits are read according to the kind: 0x3F800000 is 1065353216 as U32 but 1.0 as
    // F32.
    if (v.kind == DiagnosticValueKind::U32) {
      value = static_cast<double>(word);
    } else {
      float f;
      std::memcpy(&f, &word, 4);
      value = static_cast<double>(f);
    }
    // Values sit directly under "render", whatever spans were open when they were recorded.
    list.push_back({fw::DiagnosticPath("render/" + v.name), "", value});
  }
  values.clear();
  auto completion = std::move(*frame.completion);
  frame.completion.reset();
  completion(std::move(list));
  // Delivered only once mapped: the view goes, then the mapping.
  view.reset();
  if (frame.read_buffer) frame.read_buffer->unmap();
  // Leaves the flag as a new frame would have it, so the old Mapped state can't be mistaken for a
  // later result.
  frame.ready->store(static_cast<int>(MappingState::Pending), std::memory_order_release);
}

}  // namespace kelvo::render
