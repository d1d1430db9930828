// Storage the core keeps between submissions: pass command lists and the
// call log's slots. Reused storage must hold only the new round's contents.

#include <fmt/format.h>

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

class RecordingReuse : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    pipeline = empty_render_pipeline();
    TextureId t = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT);
    view = core->texture_create_view(t, {}).id;
  }

  // Records `draws` draws whose first vertex is `round`, submits and waits;
  // returns the pass's list capacity when it was begun.
  std::size_t draw_round(int draws, std::uint64_t round) {
    RenderPassDescriptor rp;
    rp.color_attachments.push_back(ColorAttachment{view});
    CommandEncoderId e = encoder();
    auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
    EXPECT_FALSE(err);
    const std::size_t capacity = pass.commands.capacity();
    EXPECT_TRUE(pass.commands.empty());
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{PassCommand::Op::SetPipeline, pipeline.raw}));
    for (int i = 0; i < draws; ++i) EXPECT_FALSE(core->render_pass_record(pass, PassCommand{PassCommand::Op::Draw, 0, 0, {3, 1, round, 0}}));
    EXPECT_FALSE(core->render_pass_end(pass));
    submit({finish(e)});
    poll();
    return capacity;
  }

  static std::vector<std::string> draw_lines(int n, std::uint64_t round) {
    return std::vector<std::string>(static_cast<std::size_t>(n),
                                     "draw vertices=3 instances=1 first_vertex=" + std::to_string(round) + " first_instance=0");
  }

  RenderPipelineId pipeline;
  TextureViewId view;
};

// Rounds of falling and rising length: a list that came back uncleared would
// replay the longer round's draws.
TEST_F(RecordingReuse, a_pass_in_reused_storage_runs_only_its_own_commands) {
  const int rounds[] = {40, 3, 0, 17, 40};
  for (std::uint64_t r = 0; r < std::size(rounds); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    core->clear_call_log();
    const std::size_t capacity = draw_round(rounds[r], r);
    // Every round after the first starts with the storage of an earlier one.
    if (r > 0) {
      EXPECT_GE(capacity, 41u);
    }
    EXPECT_EQ(log_lines("draw "), draw_lines(rounds[r], r));
  }
}

// A submitted buffer's pass storage goes back at submit, though the buffer
// is still held: the next pass records into it, and dropping the held
// buffer later leaves that pass's commands alone.
TEST_F(RecordingReuse, a_held_submitted_buffer_does_not_keep_its_pass_storage) {
  using Op = PassCommand::Op;
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(ColorAttachment{view});
  auto record = [&](int draws, std::uint64_t first) {
    CommandEncoderId e = encoder();
    auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
    EXPECT_FALSE(err);
    const std::size_t capacity = pass.commands.capacity();
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.raw}));
    for (int i = 0; i < draws; ++i) EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {3, 1, first, 0}}));
    EXPECT_FALSE(core->render_pass_end(pass));
    return std::pair{finish(e), capacity};
  };
  draw_round(40, 0);  // the store now holds one list of 41 commands or more
  auto [held, first_capacity] = record(40, 1);
  EXPECT_GE(first_capacity, 41u);
  ASSERT_FALSE(core->queue_submit(queue, std::span(&held, 1)).second);
  auto [next, next_capacity] = record(3, 2);
  EXPECT_GE(next_capacity, 41u);
  core->command_buffer_drop(held);
  core->clear_call_log();
  submit({next});
  poll();
  EXPECT_EQ(log_lines("draw "), draw_lines(3, 2));
}

// The log's ring, through wrap-around, clearing, shrinking and switching off,
// with text lines and draw lines sharing its slots.
TEST_F(RecordingReuse, the_call_log_keeps_the_newest_lines_in_order_through_reuse) {
  CommandEncoderId e = encoder();
  auto groups = [&](int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_FALSE(core->command_encoder_push_debug_group(e, fmt::format("g{}", i)));
  };
  auto line = [&](int i) { return "command_encoder_push_debug_group " + to_string(e) + " 'g" + std::to_string(i) + "'"; };

  core->set_call_log_limit(3);
  core->clear_call_log();
  groups(0, 5);  // wraps: the first two go
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{line(2), line(3), line(4)}));
  core->clear_call_log();
  groups(5, 7);  // fewer than the slots: no line of before shows through
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{line(5), line(6)}));
  core->set_call_log_limit(1);
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{line(6)}));
  core->set_call_log_limit(0);
  groups(7, 8);
  EXPECT_TRUE(core->call_log().empty());
  core->set_call_log_limit(4);
  groups(8, 10);
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{line(8), line(9)}));

  // Draw lines over slots that held text, and text over draws.
  core->set_call_log_limit(64);
  for (std::uint64_t r = 0; r < 3; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    core->clear_call_log();
    draw_round(r == 1 ? 2 : 30, r);
    EXPECT_EQ(log_lines("draw "), draw_lines(r == 1 ? 2 : 30, r));
    EXPECT_EQ(log_lines("queue_submit ").size(), 1u);
  }
}

// A ring that wrapped and then grows unwraps its slots: each line must keep
// its own words (they live beside the slot), draw lines among them too.
TEST_F(RecordingReuse, a_wrapped_call_log_that_grows_keeps_each_lines_words) {
  CommandEncoderId e = encoder();
  auto group = [&](int i) { ASSERT_FALSE(core->command_encoder_push_debug_group(e, fmt::format("g{}", i))); };
  auto line = [&](int i) { return "command_encoder_push_debug_group " + to_string(e) + " 'g" + std::to_string(i) + "'"; };
  core->set_call_log_limit(0);  // frees the slots: the ring regrows to exactly the limit
  core->set_call_log_limit(3);
  for (int i = 0; i < 5; ++i) group(i);  // three slots, the oldest line now in the last one
  core->set_call_log_limit(6);
  for (int i = 5; i < 8; ++i) group(i);
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{line(2), line(3), line(4), line(5), line(6), line(7)}));

  core->set_call_log_limit(0);
  core->set_call_log_limit(4);
  draw_round(6, 0);  // draw lines over slots that held words, then wrapped
  std::vector<std::string> expected = core->call_log();
  ASSERT_EQ(expected.size(), 4u);
  core->set_call_log_limit(8);
  for (int i = 8; i < 10; ++i) group(i);
  expected.push_back(line(8));
  expected.push_back(line(9));
  EXPECT_EQ(core->call_log(), expected);
}

// Draw lines keep their numbers in 32 bits: values at the ends of their
// ranges, and a negative base vertex, read back as recorded.
TEST_F(RecordingReuse, draw_lines_show_numbers_at_the_ends_of_their_ranges) {
  using Op = PassCommand::Op;
  BufferId indices = buffer(12, buffer_usage::INDEX);
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(ColorAttachment{view});
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.raw}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {3, 1, 4294967292, 4294967294}}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {0, 1, 4294967295, 0}}));
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetIndexBuffer, indices.raw, 0, {static_cast<std::uint64_t>(IndexFormat::Uint32), 0, 12}}));
  ASSERT_FALSE(core->render_pass_record(
      pass, PassCommand{Op::DrawIndexed, 0, 0, {3, 1, 0, static_cast<std::uint64_t>(std::int64_t{-7}), 4294967294}}));
  ASSERT_FALSE(core->render_pass_end(pass));
  core->clear_call_log();
  submit({finish(e)});
  poll();
  EXPECT_EQ(log_lines("draw"), (std::vector<std::string>{
                                   "draw vertices=3 instances=1 first_vertex=4294967292 first_instance=4294967294",
                                   "draw vertices=0 instances=1 first_vertex=4294967295 first_instance=0",
                                   "draw_indexed indices=3 instances=1 first_index=0 base_vertex=-7 first_instance=4294967294",
                               }));
}

// Draws the pass keeps whole (numbers no draw reads) split a run of compact
// ones: every draw still runs once, in recorded order.
TEST_F(RecordingReuse, draws_kept_whole_inside_a_run_run_in_recorded_order) {
  using Op = PassCommand::Op;
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(ColorAttachment{view});
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.raw}));
  std::vector<std::string> want;
  for (std::uint64_t i = 0; i < 7; ++i) {
    PassCommand draw{Op::Draw, 0, 0, {3, 1, i, 0}};
    if (i == 2 || i == 3) draw.args[5] = 1;  // two whole draws side by side
    if (i == 6) draw.args[4] = 9;            // a whole draw ends the pass
    ASSERT_FALSE(core->render_pass_record(pass, std::move(draw)));
    want.push_back("draw vertices=3 instances=1 first_vertex=" + std::to_string(i) + " first_instance=0");
  }
  ASSERT_EQ(pass.commands.size(), 8u);
  EXPECT_EQ(pass.commands.compact_run(1).size(), 2u);
  ASSERT_FALSE(core->render_pass_end(pass));
  core->clear_call_log();
  submit({finish(e)});
  poll();
  EXPECT_EQ(log_lines("draw "), want);
}

// A pass's draws reach the log as one run: a run longer than the limit,
// and runs that wrap the ring part-way, keep exactly the newest lines.
TEST_F(RecordingReuse, a_run_of_draw_lines_keeps_the_newest_lines_past_the_limit_and_the_ring_end) {
  auto draw_line = [](std::uint64_t first) {
    return "draw vertices=3 instances=1 first_vertex=" + std::to_string(first) + " first_instance=0";
  };
  // The log without the command buffer's drop, which ends each submission.
  auto log_of_run = [&] {
    std::vector<std::string> out = core->call_log();
    EXPECT_TRUE(!out.empty() && out.back().rfind("command_buffer_drop ", 0) == 0);
    if (!out.empty()) out.pop_back();
    return out;
  };
  // Submits one pass of `n` draws whose first vertices count up from
  // `first`; the log is read before the poll adds its own lines.
  auto run = [&](std::uint64_t first, std::uint64_t n) {
    RenderPassDescriptor rp;
    rp.label = "run";
    rp.color_attachments.push_back(ColorAttachment{view});
    CommandEncoderId e = encoder();
    auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
    ASSERT_FALSE(err);
    ASSERT_FALSE(core->render_pass_record(pass, PassCommand{PassCommand::Op::SetPipeline, pipeline.raw}));
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_FALSE(core->render_pass_record(pass, PassCommand{PassCommand::Op::Draw, 0, 0, {3, 1, first + i, 0}}));
    ASSERT_FALSE(core->render_pass_end(pass));
    submit({finish(e)});
  };
  core->set_call_log_limit(6);
  core->clear_call_log();
  run(0, 10);
  std::vector<std::string> want;
  for (std::uint64_t i = 6; i < 10; ++i) want.push_back(draw_line(i));
  want.push_back("exec end_render_pass 'run'");
  EXPECT_EQ(log_of_run(), want);
  poll();

  // Rounds of 23 draws and their text lines over 64 slots: the runs wrap
  // the ring at varying points, oldest lines going first.
  core->set_call_log_limit(64);
  core->clear_call_log();
  for (std::uint64_t r = 0; r < 6; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    run(100 * r, 23);
    if (r >= 2) {
      EXPECT_EQ(core->call_log().size(), 64u);
    }
    const std::vector<std::string> log = log_of_run();
    ASSERT_GE(log.size(), 24u);
    for (std::size_t i = 0; i < 23; ++i) EXPECT_EQ(log[log.size() - 24 + i], draw_line(100 * r + i));
    EXPECT_EQ(log.back(), "exec end_render_pass 'run'");
    poll();
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
