/*
 * Checks what a queue submission does to the core, in which order, and which callbacks it
 * releases. Each test prepares encoders or buffers, usually clears the call log just before the
 * step under test so that setup calls do not count, and then inspects the log, the error handler
 * or the buffer contents. Work attached to an encoder travels with the command buffer that
 * `finish` returns and starts when that buffer is submitted. The tests call `poll` before they
 * check that callbacks ran or that written data arrived.
 */
#include "fixture.hpp"

namespace kelvo::gpu_api::testing {
namespace {

using gpu_core::buffer_usage::COPY_DST;
using gpu_core::buffer_usage::COPY_SRC;
using gpu_core::buffer_usage::MAP_READ;

using Submission = ApiTest;

// Deferred actions are grouped by kind across the whole submission, not per command buffer. Seven
// log lines are expected: one submit, two drops, two mappings, two completion registrations. The
// mapping of `b` therefore precedes the completion registration of the first command buffer.
TEST_F(Submission, deferred_mappings_run_in_order_before_any_callback) {
  auto a = buffer(64, MAP_READ | COPY_DST, false, "a");
  auto b = buffer(64, MAP_READ | COPY_DST, false, "b");
  std::vector<std::string> events;
  auto record = [&](const Buffer& target, const char* name) {
    auto enc = device().create_command_encoder(name);
    // `events` is captured by reference and must outlive the poll that runs the callbacks. `name`
    // is copied as a pointer, which stays valid because the callers pass string literals.
    enc.map_buffer_on_submit(target, MapMode::Read, 0, 64,
                             [&events, name](MapResult r) { events.push_back(std::string("mapped ") + name + (r ? "" : " failed")); });
    enc.on_submitted_work_done([&events, name] { events.push_back(std::string("done ") + name); });
    return std::move(enc).finish();
  };
  std::vector<CommandBuffer> cbs;
  cbs.push_back(record(a, "first"));
  cbs.push_back(record(b, "second"));
  core().clear_call_log();
  queue().submit(cbs);
  auto lines = log_lines({"queue_submit", "buffer_map_async", "queue_on_submitted_work_done", "command_buffer_drop"});
  ASSERT_EQ(lines.size(), 7u);
  // `rfind(text, 0) == 0` is a prefix test, so the arguments that follow the call name in a log
  // line are left open.
  EXPECT_EQ(lines[0].rfind("queue_submit", 0), 0u);
  EXPECT_EQ(lines[1].rfind("command_buffer_drop", 0), 0u);
  EXPECT_EQ(lines[2].rfind("command_buffer_drop", 0), 0u);
  EXPECT_EQ(lines[3].rfind("buffer_map_async " + gpu_core::to_string(a.id()), 0), 0u);
  EXPECT_EQ(lines[4].rfind("buffer_map_async " + gpu_core::to_string(b.id()), 0), 0u);
  EXPECT_EQ(lines[5].rfind("queue_on_submitted_work_done", 0), 0u);
  EXPECT_EQ(lines[6].rfind("queue_on_submitted_work_done", 0), 0u);
  poll();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "mapped first");
  EXPECT_EQ(events[1], "mapped second");
  EXPECT_EQ(events[2], "done first");
  EXPECT_EQ(events[3], "done second");
  // The range is still recorded after the callback because nothing has unmapped the buffer.
  EXPECT_TRUE(a.map_context()->lock().ignore_poison()->mapped_range.has_value());
}

// A refusal by the core becomes one report to the error handler; `submit` still returns normally.
// The command buffer id must be released and both deferred actions started all the same, or the id
// would leak and callers waiting on a callback would hang.
TEST_F(Submission, rejected_submit_still_releases_ids_and_runs_actions) {
  auto seen = install_recording_handler();
  auto a = buffer(64, MAP_READ | COPY_DST);
  auto enc = device().create_command_encoder("rejected");
  bool mapped_called = false, done_called = false;
  enc.map_buffer_on_submit(a, MapMode::Read, 0, 64, [&](MapResult) { mapped_called = true; });
  enc.on_submitted_work_done([&] { done_called = true; });
  auto cb = std::move(enc).finish();
  // The id is read here because the submit below consumes `cb`.
  const auto cb_id = cb.id();
  core().inject_fault("queue_submit", gpu_core::validation_error("Submission refused"));
  core().clear_call_log();
  const SubmissionIndex index = queue().submit(std::move(cb));
  (void)index;
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Queue::submit\n    Submission refused"), std::string::npos);
  EXPECT_EQ(log_lines({"command_buffer_drop " + gpu_core::to_string(cb_id)}).size(), 1u);
  EXPECT_EQ(log_lines({"buffer_map_async"}).size(), 1u);
  EXPECT_EQ(log_lines({"queue_on_submitted_work_done"}).size(), 1u);
  poll();
  // The callback ignores its `MapResult`, so this proves that it was called, not that the mapping
  // succeeded.
  EXPECT_TRUE(mapped_called);
  EXPECT_TRUE(done_called);
}

TEST_F(Submission, empty_submission_still_reaches_the_core) {
  core().clear_call_log();
  std::vector<CommandBuffer> none;
  queue().submit(none);
  EXPECT_EQ(log_lines({"queue_submit"}).size(), 1u);
  EXPECT_TRUE(log_lines({"buffer_map_async", "queue_on_submitted_work_done"}).empty());
}

// Ids are collected before the submit because that call gives up the command buffers; the drops
// must then appear in the same order as the vector.
TEST_F(Submission, five_command_buffers_submit_in_order) {
  std::vector<CommandBuffer> cbs;
  std::vector<gpu_core::CommandBufferId> ids;
  for (int i = 0; i < 5; ++i) {
    cbs.push_back(device().create_command_encoder("e").finish());
    ids.push_back(cbs.back().id());
  }
  core().clear_call_log();
  queue().submit(cbs);
  auto drops = log_lines({"command_buffer_drop"});
  ASSERT_EQ(drops.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(drops[i], "command_buffer_drop " + gpu_core::to_string(ids[i]));
}

// The staged bytes belong to the view until it is destroyed. The "early" submission happens while
// the view is alive, so the target still reads 0; the "late" one follows the drop and carries the
// 7s.
TEST_F(Submission, staged_write_lands_in_the_submission_after_its_drop) {
  auto target = buffer(16, COPY_DST | COPY_SRC);
  auto view = queue().write_buffer_with(target, 0, 16);
  ASSERT_TRUE(view.has_value());
  std::fill(view->bytes().begin(), view->bytes().end(), std::byte{7});
  queue().submit(device().create_command_encoder("early").finish());
  poll();
  EXPECT_EQ(core().debug_read_buffer(target.id())[0], std::byte{0});
  view.reset();
  queue().submit(device().create_command_encoder("late").finish());
  poll();
  EXPECT_EQ(core().debug_read_buffer(target.id())[0], std::byte{7});
}

// Offset 8 plus 16 bytes ends at 24, past the 16-byte buffer. The range is rejected before a
// staging buffer is created, hence the empty log.
TEST_F(Submission, staged_write_out_of_range_yields_none_and_one_report) {
  auto seen = install_recording_handler();
  auto target = buffer(16, COPY_DST);
  core().clear_call_log();
  EXPECT_FALSE(queue().write_buffer_with(target, 8, 16).has_value());
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_NE(seen->front().find("In Queue::write_buffer_with"), std::string::npos);
  EXPECT_TRUE(log_lines({"queue_create_staging_buffer"}).empty());
}

// Waiting on an index that was never submitted returns an error at once, carrying the index asked
// for and the last one that succeeded.
TEST_F(Submission, poll_for_an_unknown_index_names_both_indices) {
  const SubmissionIndex good = queue().submit(device().create_command_encoder("e").finish());
  auto r = device().poll(DevicePollRequest{true, good + 10, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, DevicePollError::Kind::WrongSubmissionIndex);
  EXPECT_EQ(r.error().requested, good + 10);
  EXPECT_EQ(r.error().last_successful, good);
}

TEST_F(Submission, unfinished_encoder_drops_its_deferred_work_unrun) {
  bool ran = false;
  {
    auto enc = device().create_command_encoder("dropped");
    enc.on_submitted_work_done([&] { ran = true; });
    // Cleared inside the scope, so the drop logged when `enc` is destroyed at the closing brace is
    // still counted.
    core().clear_call_log();
  }
  EXPECT_EQ(log_lines({"command_encoder_drop"}).size(), 1u);
  // An unrelated submit and poll give the abandoned callback a chance to run if it had leaked into
  // the queue.
  queue().submit(device().create_command_encoder("e").finish());
  poll();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kelvo::gpu_api::testing
