/*
 * Drives the recording of render diagnostics on the software adapter, from the opening of a span
 * to the delivered list of measurements. Spans and values are recorded into the current frame,
 * resolve_queries puts the query results into the encoder, and after the submission close_frame
 * hands the frame on. A frame that waits for a buffer mapping stays among the submitted frames
 * until a later start_frame finds the mapping done, stores the list in the RenderMeasurementSlot
 * and moves the frame to the finished ones for reuse. The tests therefore depend on the order
 * start, record, resolve, submit, close, settle, start.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw/testing/fatal.hpp"
#include "fw/testing/log_capture.hpp"
#include "kelvo/render/core/diagnostic/recorder.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

namespace f = gpu_core::feature;

// The features come in two separate flag words: TIMESTAMP_QUERY belongs to the second, the other
// three flags to the first.
const gpu_core::Features ALL{f::PIPELINE_STATISTICS_QUERY | f::TIMESTAMP_QUERY_INSIDE_PASSES | f::TIMESTAMP_QUERY_INSIDE_ENCODERS,
                             f::TIMESTAMP_QUERY};
const gpu_core::Features NONE{};

// The software adapter with a device of the given features.
struct Gpu {
  // Has to stay declared before pair: members are initialised in the order of declaration, and
  // open() reads the adapter out of base while pair is being made.
  testing::SoftwareGpu base;
  std::pair<gpu_api::Device, gpu_api::Queue> pair;
  // Both references point into pair, so they are good only as long as this object lives.
  gpu_api::Device& device = pair.first;
  gpu_api::Queue& queue = pair.second;
  explicit Gpu(gpu_core::Features features) : pair(open(base, features)) {}

  void submit(gpu_api::CommandEncoder encoder) { (void)queue.submit(std::move(encoder).finish()); }
  // An empty submission: finishes pending mappings.
  void settle() {
    (void)queue.submit(std::span<gpu_api::CommandBuffer>{});
    (void)device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt});
  }

private:
  static std::pair<gpu_api::Device, gpu_api::Queue> open(testing::SoftwareGpu& base, gpu_core::Features features) {
    // Polled just once, so the device has to be ready at the first poll; otherwise the test stops
    // with a fatal error.
    auto r = base.adapter.request_device(gpu_core::DeviceDescriptor{"diagnostics", features, base.adapter.limits()}).poll();
    if (!r.has_value()) fw::fatal("no device");
    return std::move(*r);
  }
};

// A span holds no names itself, just the half-open range path_start to path_end in the frame's
// shared path_components. With {"a", "b", "a", "c"} and the range 2 to 4 this gives {"a", "c"}.
std::vector<std::string> components(const DiagnosticsFrame& frame, const DiagnosticsSpan& span) {
  return {frame.path_components.begin() + std::ptrdiff_t(span.path_start),
          frame.path_components.begin() + std::ptrdiff_t(span.path_end)};
}

std::vector<std::string> names(const RenderMeasurements& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.path.as_str());
  return out;
}

// Returns a pointer into the given list, valid while that list lives, or null if no path matches.
const RenderMeasurement* find(const RenderMeasurements& list, const std::string& name) {
  for (const auto& m : list)
    if (m.path.as_str() == name) return &m;
  return nullptr;
}

TEST(DiagnosticsFrame, spans_nest_per_thread_and_repeat_a_parent_that_is_no_longer_last) {
  Gpu gpu(NONE);
  DiagnosticsFrame frame(gpu.device, NONE);
  frame.open_span(PassKind::None, "a");
  frame.open_span(PassKind::None, "b");
  frame.close_span();
  frame.open_span(PassKind::None, "c");
  frame.close_span();
  frame.close_span();
  // "b" can extend its parent, since "a" is the last component, and gets the range 0 to 2. When
  // "c" opens, "b" stands behind "a", so "a" is written a second time to keep the path of "c" in
  // one piece: range 2 to 4.
  EXPECT_EQ(frame.path_components, (std::vector<std::string>{"a", "b", "a", "c"}));
  ASSERT_EQ(frame.closed_spans.size(), 3u);
  // closed_spans is in the order of closing, not of opening: b, c and then the outer a.
  const DiagnosticsSpan& b = frame.closed_spans[0];
  const DiagnosticsSpan& c = frame.closed_spans[1];
  EXPECT_EQ(std::make_pair(b.path_start, b.path_end), std::make_pair(std::size_t(0), std::size_t(2)));
  EXPECT_EQ(std::make_pair(c.path_start, c.path_end), std::make_pair(std::size_t(2), std::size_t(4)));
  EXPECT_EQ(frame.measurement_path(c, "elapsed_cpu").as_str(), "render/a/c/elapsed_cpu");
  EXPECT_EQ(frame.measurement_path(frame.closed_spans[2], "elapsed_cpu").as_str(), "render/a/elapsed_cpu");
  // The three spans are closed by now, so one more close has nothing to match and is fatal.
  EXPECT_FATAL_PREFIX(frame.close_span(), "closing a diagnostics span");
}

TEST(DiagnosticsFrame, two_threads_nest_apart) {
  Gpu gpu(NONE);
  DiagnosticsFrame frame(gpu.device, NONE);
  frame.open_span(PassKind::None, "x");
  // Joined before "z" opens, which fixes the order of the components: "y" lies behind "x" when "z"
  // looks for its parent.
  std::thread([&] {
    frame.open_span(PassKind::None, "y");  // no parent: x is another thread's
    frame.close_span();
  }).join();
  frame.open_span(PassKind::None, "z");  // parent x, no longer last
  frame.close_span();
  EXPECT_EQ(components(frame, frame.closed_spans[0]), (std::vector<std::string>{"y"}));
  EXPECT_EQ(components(frame, frame.closed_spans[1]), (std::vector<std::string>{"x", "z"}));
  // "x" appears twice because "y" from the other thread ended its place as the last component,
  // though "x" itself is still open.
  EXPECT_EQ(frame.path_components, (std::vector<std::string>{"x", "y", "x", "z"}));
}

TEST(DiagnosticsRecorder, buffers_and_timestamp_slots_follow_the_device_features) {
  struct Case {
    const char* what;
    gpu_core::Features features;
    std::uint64_t buffer_size;
    bool time_span_timestamps;
    bool pass_span_timestamps;
    bool statistics;
  };
  // The timestamp part takes 2048 bytes and the statistics part 5120, together 7168. The timestamp
  // part depends on TIMESTAMP_QUERY alone, so the third row has a buffer although neither of its
  // spans gets a timestamp. Pass spans are expected to have timestamps only in the row with both
  // "inside" features.
  const std::vector<Case> cases = {
      {"all", ALL, 7168, true, true, true},
      {"no inside-passes", {f::TIMESTAMP_QUERY_INSIDE_ENCODERS, f::TIMESTAMP_QUERY}, 2048, true, false, false},
      {"no inside-encoders", {f::TIMESTAMP_QUERY_INSIDE_PASSES, f::TIMESTAMP_QUERY}, 2048, false, false, false},
      {"statistics only", {f::PIPELINE_STATISTICS_QUERY, 0}, 5120, false, false, true},
      {"neither", NONE, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gpu gpu(c.features);
    DiagnosticsRecorder recorder(gpu.device, 1.0f);
    gpu_api::CommandEncoder encoder = gpu.device.create_command_encoder("");
    recorder.begin_time_span(encoder, "time");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"pass", std::nullopt});
      PassSpanGuard guard = recorder.begin_pass_span(pass, "pass");
      // The pass span is ended inside the time span, so it comes first in closed_spans.
      guard.end(pass);
    }
    recorder.end_time_span(encoder);
    auto frame = recorder.lock_current_frame();
    EXPECT_EQ(frame->buffer_size, c.buffer_size);
    EXPECT_EQ(frame->resolve_buffer.has_value(), c.buffer_size != 0);
    EXPECT_EQ(frame->read_buffer.has_value(), c.buffer_size != 0);
    // Statistics lie behind the timestamps, at 2048, whenever there is a timestamp part, even if
    // no statistics follow; without that part the offset is 0.
    EXPECT_EQ(frame->statistics_offset, c.buffer_size == 5120 ? 0u : (c.buffer_size == 0 ? 0u : 2048u));
    ASSERT_EQ(frame->closed_spans.size(), 2u);
    const DiagnosticsSpan& pass = frame->closed_spans[0];
    const DiagnosticsSpan& time = frame->closed_spans[1];
    EXPECT_EQ(pass.kind, PassKind::ComputePass);
    EXPECT_EQ(time.kind, PassKind::None);
    EXPECT_EQ(time.begin_timestamp.has_value() && time.end_timestamp.has_value(), c.time_span_timestamps);
    EXPECT_EQ(pass.begin_timestamp.has_value() && pass.end_timestamp.has_value(), c.pass_span_timestamps);
    EXPECT_EQ(pass.statistics.has_value(), c.statistics);
    EXPECT_FALSE(time.statistics.has_value());
    // The CPU instants are taken whatever the device supports, so elapsed_cpu is there even
    // without any query feature.
    EXPECT_TRUE(time.begin_instant && time.end_instant && pass.begin_instant && pass.end_instant);
  }
}

TEST(DiagnosticsRecorder, the_257th_timestamp_is_missing_and_the_next_frame_starts_at_0) {
  Gpu gpu(ALL);
  DiagnosticsRecorder recorder(gpu.device, 1.0f);
  RenderMeasurementSlot slot;
  gpu_api::CommandEncoder encoder = gpu.device.create_command_encoder("");
  // 129 spans ask for 258 timestamps, two each, but a frame has 256 slots. Span 127 takes slots
  // 254 and 255; span 128 gets none, yet is still opened and closed as a span.
  for (int i = 0; i < 129; ++i) {
    recorder.begin_time_span(encoder, fmt::format("s{}", i));
    recorder.end_time_span(encoder);
  }
  {
    // The block ends the hold on the current frame before resolve_queries and close_frame work on
    // the recorder.
    auto frame = recorder.lock_current_frame();
    EXPECT_EQ(frame->timestamps_used, 256u);
    EXPECT_EQ(frame->closed_spans[127].end_timestamp, 255u);
    EXPECT_FALSE(frame->closed_spans[128].begin_timestamp.has_value());
    EXPECT_FALSE(frame->closed_spans[128].end_timestamp.has_value());
  }
  recorder.resolve_queries(encoder);
  gpu.submit(std::move(encoder));
  recorder.close_frame(slot);
  recorder.start_frame();
  gpu_api::CommandEncoder next = gpu.device.create_command_encoder("");
  recorder.begin_time_span(next, "again");
  // The slot count belongs to a frame, so the full previous frame does not use up slots of this
  // one.
  EXPECT_EQ(recorder.lock_current_frame()->open_spans.back().begin_timestamp, 0u);
  recorder.end_time_span(next);
}

// Diagnostics off: no recorder. The guards open nothing, and the GPU gets no
// timestamp or statistics query; the same spans with a recorder write both.
TEST(DiagnosticsRecorder, without_a_recorder_spans_write_no_queries) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "recorder" : "diagnostics off");
    Gpu gpu(ALL);
    std::optional<DiagnosticsRecorder> recorder;
    if (on) recorder.emplace(gpu.device, 1.0f);
    const DiagnosticsRecorder* r = recorder ? &*recorder : nullptr;
    // Cleared after the recorder is made, so that the count below covers just the calls of the
    // spans, the resolve and the submission.
    gpu.base.core().clear_call_log();
    gpu_api::CommandEncoder encoder = gpu.device.create_command_encoder("");
    TimeSpanScope time(r, encoder, "time");
    {
      gpu_api::ComputePass pass = encoder.begin_compute_pass({"pass", std::nullopt});
      PassSpanGuard guard = begin_pass_span(r, pass, "pass");
      guard.end(pass);
    }
    time.end(encoder);
    if (recorder) recorder->resolve_queries(encoder);
    gpu.submit(std::move(encoder));
    std::size_t queries = 0;
    for (const std::string& line : gpu.base.core().call_log())
      if (line.find("write_timestamp") != std::string::npos || line.find("pipeline_statistics") != std::string::npos ||
          line.find("resolve_query_set") != std::string::npos)
        ++queries;
    if (on) {
      EXPECT_GT(queries, 0u);
      EXPECT_EQ(recorder->lock_current_frame()->closed_spans.size(), 2u);
    } else {
      EXPECT_EQ(queries, 0u);
    }
  }
}

TEST(DiagnosticsRecorder, misuse_stops_with_its_text) {
  Gpu gpu(ALL);
  DiagnosticsRecorder recorder(gpu.device, 1.0f);
  namespace u = gpu_core::buffer_usage;
  // Each buffer breaks one rule: this one has COPY_SRC but 8 bytes, the next has the right 4 bytes
  // but lacks COPY_SRC. So each message can be tied to its own check.
  gpu_api::Buffer eight = gpu.device.create_buffer({"eight", 8, u::COPY_SRC, false});
  gpu_api::Buffer no_copy = gpu.device.create_buffer({"no_copy", 4, u::STORAGE, false});
  gpu_api::CommandEncoder encoder = gpu.device.create_command_encoder("");
  EXPECT_FATAL(recorder.record_u32(encoder, eight.whole(), "v"),
               "DiagnosticsRecorder::record_u32 buffer slice must be 4 bytes long");
  EXPECT_FATAL(recorder.record_u32(encoder, no_copy.whole(), "v"),
               "DiagnosticsRecorder::record_u32 buffer must have BufferUsages::COPY_SRC");
  {
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"pass", std::nullopt});
    // The guard goes out of scope without end(), which is fatal and names the span. A
    // TimeSpanScope left open, as tested below, just logs.
    EXPECT_FATAL({ PassSpanGuard guard = recorder.begin_pass_span(pass, "shadows"); },
                 "PassSpanGuard::end was never called for shadows");
  }
  fw::testing::LogCapture logs;
  { TimeSpanScope scope(&recorder, encoder, "left open"); }
  EXPECT_TRUE(logs.contains("TimeSpanScope::end was never called"));
  // Without a recorder the guards do nothing at all.
  { TimeSpanScope scope(nullptr, encoder, "off"); }
  {
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"pass", std::nullopt});
    // Dropped without end() on purpose: with a null recorder there is no span to close, so the
    // guard's destructor must not stop the program.
    PassSpanGuard guard = begin_pass_span(static_cast<const DiagnosticsRecorder*>(nullptr), pass, "off");
  }
}

// One frame of a time span "a" around a compute-pass span "b" on the
// software back end, whose timestamps step by 1000 ticks of 1 ns.
void record_a_around_b(Gpu& gpu, DiagnosticsRecorder& recorder, RenderMeasurementSlot& slot) {
  recorder.start_frame();
  gpu_api::CommandEncoder encoder = gpu.device.create_command_encoder("");
  TimeSpanScope a(&recorder, encoder, "a");
  {
    gpu_api::ComputePass pass = encoder.begin_compute_pass({"b", std::nullopt});
    PassSpanGuard b = recorder.begin_pass_span(pass, "b");
    b.end(pass);
  }
  a.end(encoder);
  // Must come after both spans have ended, so that their last queries are written, and before
  // submit, which uses up the encoder.
  recorder.resolve_queries(encoder);
  gpu.submit(std::move(encoder));
  recorder.close_frame(slot);
}

TEST(DiagnosticsRecorder, gpu_times_arrive_at_the_first_frame_start_after_the_mapping) {
  Gpu gpu(ALL);
  // Takes the tick length from the queue, since the expected GPU times below depend on the
  // conversion from ticks to nanoseconds.
  DiagnosticsRecorder recorder(gpu.device, gpu.queue.get_timestamp_period());
  RenderMeasurementSlot slot;
  record_a_around_b(gpu, recorder, slot);
  recorder.start_frame();  // mapping still pending
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_EQ(recorder.submitted_frames().size(), 1u);
  // Completes the mapping, but nothing reaches the slot yet; the delivery is left to the next
  // start_frame.
  gpu.settle();
  recorder.start_frame();
  std::optional<RenderMeasurements> list = slot.take();
  ASSERT_TRUE(list.has_value());
  // Follows the order of closing, b before a, and within a span CPU time, GPU time, then
  // statistics. A time span has no statistics.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"render/a/b/elapsed_cpu", "render/a/b/elapsed_gpu",
                                                    "render/a/b/compute_shader_invocations", "render/a/elapsed_cpu",
                                                    "render/a/elapsed_gpu"}));
  // Four timestamps are written in the order a begin, b begin, b end, a end. From first to last
  // are three steps of 1000 ns, so a took 3000 ns or 0.003 ms; b covers a single step, 0.001 ms.
  EXPECT_DOUBLE_EQ(find(*list, "render/a/elapsed_gpu")->value, 3000.0 / 1e6);
  EXPECT_DOUBLE_EQ(find(*list, "render/a/b/elapsed_gpu")->value, 1000.0 / 1e6);
  EXPECT_STREQ(find(*list, "render/a/elapsed_gpu")->suffix, "ms");
  EXPECT_STREQ(find(*list, "render/a/b/compute_shader_invocations")->suffix, "");
  // The delivered frame is recycled as the next current frame.
  EXPECT_TRUE(recorder.submitted_frames().empty());
  EXPECT_EQ(recorder.finished_frames().size(), 1u);
  record_a_around_b(gpu, recorder, slot);
  // The one finished frame was taken up again for this round and now waits for its mapping, which
  // leaves the list empty.
  EXPECT_EQ(recorder.finished_frames().size(), 0u);
}

TEST(DiagnosticsRecorder, without_queries_cpu_times_are_delivered_at_close_and_frames_recycled) {
  Gpu gpu(NONE);
  DiagnosticsRecorder recorder(gpu.device, 1.0f);
  RenderMeasurementSlot slot;
  for (int frame = 0; frame < 3; ++frame) {
    record_a_around_b(gpu, recorder, slot);
    // With no query feature there is no read buffer to map, so close_frame itself fills the slot.
    std::optional<RenderMeasurements> list = slot.take();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(names(*list), (std::vector<std::string>{"render/a/b/elapsed_cpu", "render/a/elapsed_cpu"}));
    recorder.start_frame();
    EXPECT_TRUE(recorder.submitted_frames().empty());
    // Stays at 1 in each round; if frames were not reused, the list would grow with every pass of
    // the loop.
    EXPECT_EQ(recorder.finished_frames().size(), 1u);
  }
}

TEST(DiagnosticsRecorder, a_value_is_delivered_only_after_its_mapping_completed) {
  Gpu gpu(NONE);
  DiagnosticsRecorder recorder(gpu.device, 1.0f);
  RenderMeasurementSlot slot;
  namespace u = gpu_core::buffer_usage;
  const std::uint32_t word = 42;
  // One 32-bit word with COPY_SRC, just what record_u32 demands of its source.
  gpu_api::Buffer source = gpu.device.create_buffer_init({"source", std::as_bytes(std::span(&word, 1)), u::COPY_SRC});
  recorder.start_frame();
  gpu_api::CommandEncoder encoder = gpu.device.create_command_encoder("");
  recorder.record_u32(encoder, source.whole(), "culled");
  gpu.submit(std::move(encoder));  // the value's mapping is requested now
  recorder.close_frame(slot);
  EXPECT_FALSE(slot.take().has_value());  // never read before the mapping
  recorder.start_frame();
  EXPECT_FALSE(slot.take().has_value());
  gpu.settle();
  recorder.start_frame();
  std::optional<RenderMeasurements> list = slot.take();
  ASSERT_TRUE(list.has_value());
  // No span was opened, so the recorded value is the sole entry. Its path is "render/" and the
  // given name, without a field such as elapsed_cpu behind it.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].path.as_str(), "render/culled");
  EXPECT_EQ((*list)[0].value, 42.0);
}

TEST(DiagnosticsRecorder, a_failed_mapping_recycles_its_frame) {
  fw::testing::LogCapture logs;
  Gpu gpu(ALL);
  DiagnosticsRecorder recorder(gpu.device, 1.0f);
  RenderMeasurementSlot slot;
  for (int frame = 0; frame < 5; ++frame) {
    // Arms the failure on the read buffer of the frame that is current now; the test relies on the
    // round below recording into that same frame.
    gpu.base.core().fail_next_mapping(recorder.lock_current_frame()->read_buffer->id());
    record_a_around_b(gpu, recorder, slot);
    gpu.settle();
  }
  recorder.start_frame();
  EXPECT_TRUE(recorder.submitted_frames().empty());
  // Five failed rounds leave a single finished frame, so a failed one goes back into use instead
  // of piling up.
  EXPECT_EQ(recorder.finished_frames().size(), 1u);
  // A failed mapping drops the whole list of its frame, the CPU times included.
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_TRUE(logs.contains("Failed to download render statistics buffer: Error occurred when trying to async map a buffer"));
}

TEST(RenderMeasurementSlot, a_newer_list_replaces_one_not_taken) {
  RenderMeasurementSlot slot;
  // A copy is a second handle to the same storage: what slot stores, other_handle can take, and
  // taking it empties both.
  const RenderMeasurementSlot other_handle = slot;
  slot.store({{fw::DiagnosticPath("render/old"), "ms", 1.0}});
  slot.store({{fw::DiagnosticPath("render/new"), "ms", 2.0}});
  std::optional<RenderMeasurements> list = other_handle.take();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(names(*list), (std::vector<std::string>{"render/new"}));
  EXPECT_FALSE(slot.take().has_value());
}

}  // namespace
}  // namespace kelvo::render
