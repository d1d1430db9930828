/*
 * Checks the two ways an encoder reports trouble. Misuse of its state (locked, ended, submitted or
 * unknown) is returned by the offending call, while a bad command is accepted, remembered in the
 * encoder and reported by finish. Beginning a pass locks the encoder, ending the pass unlocks it,
 * finish ends it, and submitting uses up the command buffer. The tests walk these steps in and out
 * of order and compare the errors, their sources and the lines of the call log.
 */
#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;

// Adds nothing to the fixture, but its public inheritance lets the lambdas of DeferredCase call
// buffer, texture and core through a reference.
class Encoder : public CoreTest {};

TEST_F(Encoder, commands_on_a_locked_ended_or_unknown_encoder_are_refused_at_once) {
  BufferId b = buffer(16, COPY_DST | COPY_SRC);
  CommandEncoderId e = encoder();
  // From here until compute_pass_end the encoder is locked, which the first case and the second
  // pass below rely on.
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"p"});
  ASSERT_FALSE(err);
  struct Case {
    const char* name;
    std::function<CommandEncoderId()> encoder;
    EncoderStateError state;
  };
  const Case cases[] = {
      {"locked by an open pass", [&] { return e; }, EncoderStateError::Locked},
      {"unknown id", [] { return CommandEncoderId::from_serial(12345); }, EncoderStateError::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The clear itself is valid, as b has COPY_DST and the range starts at 0, so the encoder's
    // state is the only reason left to refuse it.
    auto refused = core->command_encoder_clear_buffer(c.encoder(), b, 0, std::nullopt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, ErrorKind::EncoderState);
    EXPECT_EQ(refused->encoder_state, c.state);
    // State errors share the Validation class with ordinary mistakes; only kind and encoder_state
    // tell them apart.
    EXPECT_EQ(refused->error_class, ErrorClass::Validation);
  }
  // A second pass on a locked encoder cannot be begun, but yields a state.
  auto [second, second_err] = core->command_encoder_begin_render_pass(e, {});
  ASSERT_TRUE(second_err);
  EXPECT_EQ(second_err->encoder_state, EncoderStateError::Locked);
  // The caller gets a pass object even on failure, marked as not valid. Recording into it gives a
  // PassState error whose source says Invalid, not Locked, because the pass never belonged to the
  // encoder.
  EXPECT_FALSE(second.valid);
  auto pass_cmd = core->render_pass_record(second, PassCommand{PassCommand::Op::Draw});
  ASSERT_TRUE(pass_cmd);
  EXPECT_EQ(pass_cmd->kind, ErrorKind::PassState);
  EXPECT_EQ(pass_cmd->message, "Pass command RenderPass::draw was refused");
  ASSERT_TRUE(pass_cmd->source);
  EXPECT_EQ(pass_cmd->source->encoder_state, EncoderStateError::Invalid);

  ASSERT_FALSE(core->compute_pass_end(pass));
  auto again = core->compute_pass_end(pass);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->encoder_state, EncoderStateError::Ended);
  // Finish succeeds although commands were refused while the encoder was locked: errors returned
  // at once are not also kept for finish.
  auto [cb, finish_err] = core->command_encoder_finish(e, "");
  ASSERT_FALSE(finish_err);
  auto after = core->command_encoder_clear_buffer(e, b, 0, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->encoder_state, EncoderStateError::Ended);
  submit({cb});
  auto resubmit = core->queue_submit(queue, std::vector<CommandBufferId>{cb});
  ASSERT_TRUE(resubmit.second);  // dropped by the first submit
}

TEST_F(Encoder, resubmitting_a_kept_command_buffer_is_a_submitted_state_error) {
  CommandEncoderId e = encoder();
  auto [cb, err] = core->command_encoder_finish(e, "");
  ASSERT_FALSE(err);
  // Calls queue_submit directly because the fixture's submit drops the command buffers. The id
  // must still be known here, so that the second attempt fails for having been submitted and not
  // for a missing id.
  ASSERT_FALSE(core->queue_submit(queue, std::vector<CommandBufferId>{cb}).second);
  auto again = core->queue_submit(queue, std::vector<CommandBufferId>{cb}).second;
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->source);
  EXPECT_EQ(again->source->encoder_state, EncoderStateError::Submitted);
}

TEST_F(Encoder, finishing_with_an_open_pass_is_refused) {
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, {});
  auto [cb, finish_err] = core->command_encoder_finish(e, "");
  ASSERT_TRUE(finish_err);
  EXPECT_EQ(finish_err->encoder_state, EncoderStateError::Locked);
  // Finish returns an id along with the error, but that id does not name a valid command buffer.
  EXPECT_FALSE(core->is_valid(ObjectKind::CommandBuffer, cb.raw));
}

// One row of the deferred test. The record function makes its own resources through the fixture it
// is given, so they belong to the core that is current when the row runs.
struct DeferredCase {
  const char* name;
  std::function<void(Encoder&, CommandEncoderId)> record;
  const char* message;
};

TEST_F(Encoder, validation_problems_are_deferred_to_finish_with_the_first_one_kept) {
  const DeferredCase cases[] = {
      {"copy past the end",
       [](Encoder& t, CommandEncoderId e) {
         BufferId a = t.buffer(16, COPY_SRC), b = t.buffer(16, COPY_DST);
         // 8 + 16 = 24 is past the source size of 16, yet the call returns no error; the problem
         // waits for finish.
         EXPECT_FALSE(t.core->command_encoder_copy_buffer_to_buffer(e, a, 8, b, 0, 16));
         // This copy is in range. It must not replace or clear the error that the copy before it
         // left in the encoder.
         EXPECT_FALSE(t.core->command_encoder_copy_buffer_to_buffer(e, a, 0, b, 0, 4));  // ignored
       },
       "Copy of 16 bytes at 8 would end past the source buffer's size 16"},
      {"missing usage",
       [](Encoder& t, CommandEncoderId e) {
         BufferId a = t.buffer(16, COPY_DST), b = t.buffer(16, COPY_DST);
         EXPECT_FALSE(t.core->command_encoder_copy_buffer_to_buffer(e, a, 0, b, 0, 16));
       },
       "Buffer#1 usage lacks COPY_SRC"},
      {"pop without push",
       [](Encoder& t, CommandEncoderId e) { EXPECT_FALSE(t.core->command_encoder_pop_debug_group(e)); },
       "Cannot pop debug group, because the number of pushed debug groups is zero"},
      {"draw without pipeline",
       [](Encoder& t, CommandEncoderId e) {
         TextureId tex = t.texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT);
         RenderPassDescriptor rp;
         rp.label = "main";
         rp.color_attachments.push_back(ColorAttachment{t.core->texture_create_view(tex, {}).id});
         auto [pass, err] = t.core->command_encoder_begin_render_pass(e, rp);
         // No pipeline was set, but neither recording nor ending the pass says so; the error comes
         // out at finish, wrapped in the name and label of the pass.
         EXPECT_FALSE(t.core->render_pass_record(pass, PassCommand{PassCommand::Op::Draw, 0, 0, {3, 1, 0, 0}}));
         EXPECT_FALSE(t.core->render_pass_end(pass));
       },
       "In a RenderPass, label = 'main'"},
      {"dispatch too large",
       [](Encoder& t, CommandEncoderId e) {
         auto [pass, err] = t.core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"big"});
         EXPECT_FALSE(t.core->compute_pass_record(pass, PassCommand{PassCommand::Op::Dispatch, 0, 0, {70000, 1, 1}}));
         EXPECT_FALSE(t.core->compute_pass_end(pass));
       },
       "In a ComputePass, label = 'big'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts with a new core, so ids count from 1 again. Without this, the buffers of the
    // first row would already have used the number in the expected text "Buffer#1".
    SetUp();
    CommandEncoderId e = encoder("enc");
    c.record(*this, e);
    auto [cb, err] = core->command_encoder_finish(e, "");
    ASSERT_TRUE(err);
    // Only the outermost message is compared. For the two pass rows that is the pass and its
    // label, while the cause is in the error's source.
    EXPECT_EQ(err->message, c.message);
    EXPECT_FALSE(core->is_valid(ObjectKind::CommandBuffer, cb.raw));
  }
}

TEST_F(Encoder, pass_errors_keep_their_cause_as_source) {
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"sim"});
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{PassCommand::Op::Dispatch, 0, 0, {1, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_end(pass));
  auto [cb, finish_err] = core->command_encoder_finish(e, "");
  ASSERT_TRUE(finish_err);
  ASSERT_TRUE(finish_err->source);
  EXPECT_EQ(finish_err->full_text(), "In a ComputePass, label = 'sim': Compute pipeline must be set");
}

TEST_F(Encoder, pass_identifiers_are_not_the_cores_affair_but_begin_and_end_are_logged) {
  CommandEncoderId e = encoder();
  // Removes the line for creating the encoder, so the whole log can be compared with just the
  // begin and end lines.
  core->clear_call_log();
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"a"});
  ASSERT_FALSE(core->compute_pass_end(pass));
  EXPECT_EQ(core->call_log(), (std::vector<std::string>{"command_encoder_begin_compute_pass CommandEncoder#1 'a'", "ComputePass::end 'a'"}));
}

// Every outcome of an encoder command, once with the call log keeping lines
// and once with it keeping none: the results are the same, only the lines go.
TEST_F(Encoder, command_outcomes_log_their_lines_only_while_the_log_keeps_lines) {
  for (const bool logging : {true, false}) {
    SCOPED_TRACE(logging ? "log on" : "log off");
    core->set_call_log_limit(logging ? 1024 : 0);
    BufferId b = buffer(16, COPY_DST);
    CommandEncoderId e = encoder();
    // Both rounds share one core, so the second encoder has a different number; the expected lines
    // are built from the actual ids.
    const std::string id = to_string(e);
    core->clear_call_log();

    // The injected fault is returned by the next clear and is not deferred: finish below reports
    // the extra pop instead.
    core->inject_fault("command_encoder_clear_buffer", validation_error("injected"));
    auto refused = core->command_encoder_clear_buffer(e, b, 0, std::nullopt);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "injected");
    EXPECT_FALSE(core->command_encoder_push_debug_group(e, "g"));
    EXPECT_FALSE(core->command_encoder_pop_debug_group(e));
    EXPECT_FALSE(core->command_encoder_pop_debug_group(e));  // deferred: nothing pushed
    // The encoder is already invalid, so this push returns no error and changes nothing in the
    // result of finish. Only its log line shows that it came too late.
    EXPECT_FALSE(core->command_encoder_push_debug_group(e, "h"));
    auto [cb, finish_err] = core->command_encoder_finish(e, "");
    ASSERT_TRUE(finish_err);
    EXPECT_EQ(finish_err->message, "Cannot pop debug group, because the number of pushed debug groups is zero");

    const std::vector<std::string> lines = core->call_log();
    if (!logging) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Finish may add lines of its own, so only the first five are compared. The assertion also
    // keeps begin() + 5 inside the vector.
    ASSERT_GE(lines.size(), 5u);
    // A pop has no label, so its line ends in a blank after the id. That is why the deferred line
    // has two blanks before the arrow.
    const std::vector<std::string> expected = {
        "command_encoder_clear_buffer " + id + " " + to_string(b) + " -> refused: injected",
        "command_encoder_push_debug_group " + id + " 'g'",
        "command_encoder_pop_debug_group " + id + " ",
        "command_encoder_pop_debug_group " + id +
            "  -> deferred error: Cannot pop debug group, because the number of pushed debug groups is zero",
        "command_encoder_push_debug_group " + id + " 'h' (encoder already invalid)",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  }
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
