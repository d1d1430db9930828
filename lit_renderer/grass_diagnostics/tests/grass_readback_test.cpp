// The grass read-back hooks: outcomes stored and replaced, a callback that
// outlives its request, a poisoned outcome, the work-done flag, the trace
// mapping on a device, and raw trace files that never overwrite.

#include "kelvo/lit_renderer/grass_diagnostics/grass_readback.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <iterator>

#include "fw/testing/fatal.hpp"
#include "kelvo/render/testing/render_fixture.hpp"
#include "kelvo/render/testing/temp_folder.hpp"

namespace kelvo::lit_renderer {
namespace {

using render::testing::SoftwareGpu;
using render::testing::TempFolder;

const gpu_api::MapResult MAPPED{};
const gpu_api::MapResult FAILED = fw::unexpected(gpu_api::BufferAsyncError{});

// Returns a copy; the temporary guard releases the lock at the end of the statement, so callers
// never hold it.
ReadbackValue value_of(ReadbackOutcome& o) { return *o.lock().unwrap(); }

TEST(GrassReadback, a_failure_stores_its_text_and_a_later_success_replaces_it) {
  using Record = void (*)(ReadbackCallbackData, const gpu_api::MapResult&);
  // Both recorders have the same signature, so one body checks them in turn.
  for (Record record : {Record{&record_fragment_trace_readback}, Record{&record_history_capture_readback}}) {
    auto outcome = std::make_shared<ReadbackOutcome>();
    EXPECT_EQ(value_of(*outcome).kind, ReadbackValue::Kind::Pending);
    record({outcome, {}}, FAILED);
    EXPECT_EQ(value_of(*outcome), ReadbackValue::failed("Error occurred when trying to async map a buffer"));
    record({outcome, {}}, MAPPED);
    EXPECT_EQ(value_of(*outcome), ReadbackValue::mapped());
    // The recorders took their handles by value and released them on return, leaving the test's
    // own.
    EXPECT_EQ(outcome.use_count(), 1);
  }
}

TEST(GrassReadback, a_callback_run_after_the_request_let_go_still_stores_then_releases_everything) {
  // Declared before the callback because the deleter below writes to it by reference, possibly as
  // late as the callback's destruction.
  std::optional<ReadbackValue> seen_at_release;
  std::weak_ptr<const void> held_watch;
  gpu_api::BufferMapCallback callback;
  {
    // The request: its outcome (reporting what it holds when the last
    // handle goes) and one more shared handle, both handed to the callback.
    std::shared_ptr<ReadbackOutcome> outcome(new ReadbackOutcome, [&](ReadbackOutcome* o) {
      seen_at_release = *o->lock().unwrap();
      delete o;
    });
    auto held = std::make_shared<int>(7);
    held_watch = held;
    // After this block the callback owns the last handles to both objects, as the test's own go
    // out of scope.
    callback = fragment_trace_readback_callback({outcome, {held}});
  }
  EXPECT_FALSE(seen_at_release);
  EXPECT_FALSE(held_watch.expired());
  callback(MAPPED);
  // Drops whatever the callback object itself still holds, so the checks below see the final
  // release.
  callback = {};
  ASSERT_TRUE(seen_at_release);
  EXPECT_EQ(*seen_at_release, ReadbackValue::mapped());
  EXPECT_TRUE(held_watch.expired());
}

TEST(GrassReadback, a_callback_on_the_polling_thread_reaches_a_request_reading_meanwhile) {
  auto outcome = std::make_shared<ReadbackOutcome>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  gpu_api::BufferMapCallback mapped = history_capture_readback_callback({outcome, {}});
  gpu_api::SubmittedWorkDoneCallback finished = grass_gpu_work_done_callback(done);
  // The outcome is stored before the flag is set, and the reader waits for both, so neither
  // completion is missed.
  std::thread poller([&] {
    mapped(MAPPED);
    finished();
  });
  // The request side reads on its own frames while the poller completes.
  while (value_of(*outcome).kind == ReadbackValue::Kind::Pending || !done->load()) std::this_thread::yield();
  // The thread uses the callbacks by reference and must end before they are destroyed.
  poller.join();
  EXPECT_EQ(value_of(*outcome), ReadbackValue::mapped());
}

TEST(GrassReadback, a_poisoned_outcome_stops_the_program) {
  auto outcome = std::make_shared<ReadbackOutcome>();
  try {
    // The guard has to live inside the try block: fatal unwinds through it, and that is what
    // poisons the mutex.
    auto guard = outcome->lock().unwrap();
    fw::fatal("stopped while holding the outcome");
  } catch (const fw::Fatal&) {
  }
  ASSERT_TRUE(outcome->is_poisoned());
  EXPECT_FATAL(record_history_capture_readback({outcome, {}}, MAPPED), "called `Result::unwrap()` on an `Err` value");
}

// Supplies buffers from a software device. Completions are delivered when poll flushes it, so a
// test can look at the state before and after.
class GrassReadbackDevice : public ::testing::Test {
protected:
  std::shared_ptr<const gpu_api::Buffer> buffer(std::uint32_t usage, std::uint64_t size = 64) {
    return std::make_shared<const gpu_api::Buffer>(
        gpu.pair.first.create_buffer(gpu_api::BufferDescriptor{"grass trace readback", size, usage, false}));
  }
  void poll() { gpu.flush(); }
  SoftwareGpu gpu;
};

TEST_F(GrassReadbackDevice, the_work_done_flag_is_set_once_the_submitted_work_finished) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  gpu.pair.second.on_submitted_work_done(grass_gpu_work_done_callback(done));
  // Registering the callback must not run it; the flag may change once the device is polled.
  EXPECT_FALSE(done->load());
  poll();
  EXPECT_TRUE(done->load());
  EXPECT_EQ(done.use_count(), 1);
}

TEST_F(GrassReadbackDevice, the_trace_readback_maps_the_whole_buffer_and_records_the_outcome) {
  const auto readable = buffer(gpu_core::buffer_usage::MAP_READ | gpu_core::buffer_usage::COPY_DST);
  auto outcome = std::make_shared<ReadbackOutcome>();
  auto status = std::make_shared<TraceReadbackStatus>();
  // Clears earlier calls so that the count of one below covers this mapping alone.
  gpu.core().clear_call_log();
  map_trace_readback_buffer({readable, {outcome, {}}, status});
  // The flag is set before the map request is made, so it already reads true without a poll.
  EXPECT_TRUE(status->in_flight.load());
  poll();
  EXPECT_EQ(value_of(*outcome), ReadbackValue::mapped());
  EXPECT_EQ(gpu.log_lines({"buffer_map_async"}).size(), 1u);
  EXPECT_TRUE(readable->whole().get_mapped_range().has_value());
  // The callback has run and released its handle, which leaves the test as sole owner.
  EXPECT_EQ(outcome.use_count(), 1);

  // A second read-back of the buffer while it is still mapped fails; the
  // failure is that request's outcome.
  auto failed = std::make_shared<ReadbackOutcome>();
  // Nothing has unmapped the buffer since the first request, and this one gets its own outcome
  // slot, so its failure leaves the first result as it was.
  map_trace_readback_buffer({readable, {failed, {}}, status});
  poll();
  EXPECT_EQ(value_of(*failed).kind, ReadbackValue::Kind::Failed);
  EXPECT_EQ(value_of(*outcome), ReadbackValue::mapped());
}

// Reads in binary mode so the bytes come back unchanged; the empty braces are the end-of-stream
// iterator.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The span borrows from s. A literal passed here becomes a temporary string that lasts until the
// end of the full expression, which covers the write call but not a span kept in a variable.
std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(GrassTraceFile, the_same_file_twice_keeps_the_first_and_reports_fresh_trace_raw) {
  TempFolder dir;
  EXPECT_EQ(write_trace_raw_file(dir.path(), "frame-0012", "positions.raw", bytes_of("first")), std::nullopt);
  EXPECT_EQ(slurp(dir.path() / "frame-0012-positions.raw"), "first");
  const auto again = write_trace_raw_file(dir.path(), "frame-0012", "positions.raw", bytes_of("second"));
  ASSERT_TRUE(again);
  // Compares the prefix alone, since the text after the colon comes from the system.
  EXPECT_EQ(again->rfind("fresh trace raw: ", 0), 0u) << *again;
  EXPECT_EQ(slurp(dir.path() / "frame-0012-positions.raw"), "first");
}

// An empty span is still a write: the file must exist afterwards with size 0.
TEST(GrassTraceFile, an_empty_range_creates_an_empty_file) {
  TempFolder dir;
  EXPECT_EQ(write_trace_raw_file(dir.path(), "p", "empty.raw", {}), std::nullopt);
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "p-empty.raw"));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "p-empty.raw"), 0u);
}

TEST(GrassTraceFile, names_that_would_leave_the_folder_are_refused) {
  TempFolder dir;
  // The parts join to "../up-x.raw", which would land beside the folder as "up-x.raw"; that is the
  // path checked below.
  const auto e = write_trace_raw_file(dir.path(), "../up", "x.raw", bytes_of("x"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind("fresh trace raw: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "up-x.raw"));
}

}  // namespace
}  // namespace kelvo::lit_renderer
