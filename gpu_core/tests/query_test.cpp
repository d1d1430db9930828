// Query sets in the object model: statistics queries nest only within one
// pass and stay in range, timestamps go only to timestamp sets, and a
// resolve writes every counted statistic of every query.

#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;
using Op = PassCommand::Op;

// Builds query sets and short compute passes through the core and compares the error that comes
// back, if there is one, with the text a rule should give. Pass commands are recorded without
// complaint even when they are wrong; the problem surfaces when the encoder is finished, so
// finish_compute_pass runs the whole path of begin, record, end and finish and hands back that
// error. The resolve test goes further: it submits and compares the bytes of the whole destination
// buffer. Tests that need an optional adapter feature skip themselves first, and PassReadiness
// derives from this fixture to reuse the pass helper.
class Queries : public CoreTest {
public:
  // The statistics mask is filled in for each type, so timestamp and occlusion sets carry the
  // default too and must still be created without error. A failure is reported but does not stop
  // the test, because gtest's ASSERT macros cannot be used in a function that returns a value.
  QuerySetId query_set(QueryType type, std::uint32_t count, std::uint32_t statistics = pipeline_statistic::ALL) {
    auto r = core->device_create_query_set(device, QuerySetDescriptor{"", type, count, statistics});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // The error finishing an encoder with one compute pass of `commands`
  // gives (its source: the pass's own problem), or none.
  std::optional<CoreError> finish_compute_pass(std::vector<PassCommand> commands, std::optional<TimestampWrites> writes = {}) {
    CommandEncoderId e = encoder();
    auto [pass, begin_err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"q", writes});
    EXPECT_FALSE(begin_err);
    // Expects no error for an invalid command as well: the pass keeps its problem until finish.
    // The list was taken by value, so its commands can be moved out.
    for (auto& c : commands) EXPECT_FALSE(core->compute_pass_record(pass, std::move(c)));
    EXPECT_FALSE(core->compute_pass_end(pass));
    auto [cb, err] = core->command_encoder_finish(e, "");
    // There is a command buffer to drop only when finish succeeded; the encoder is dropped in both
    // cases.
    if (!err) core->command_buffer_drop(cb);
    core->command_encoder_drop(e);
    // The finish error wraps the pass's own one. Unwrapping one level lets the cases match the
    // text of the actual rule; an error without a source is returned as it is.
    if (err && err->source) return *err->source;
    return err;
  }
};

// Needs both features, because one table mixes statistics queries with WriteTimestamp commands
// inside a pass.
TEST_F(Queries, statistics_queries_are_begun_and_ended_once_each_within_a_pass) {
  if (adapter_lacks(feature::PIPELINE_STATISTICS_QUERY) || adapter_lacks(feature::TIMESTAMP_QUERY_INSIDE_PASSES)) {
    GTEST_SKIP() << "the adapter has no statistics or in-pass timestamps";
  }
  // Two queries per set make 0 and 1 the valid indices, so the table's index 2 is the first one
  // out of range.
  const QuerySetId stats = query_set(QueryType::PipelineStatistics, 2);
  const QuerySetId times = query_set(QueryType::Timestamp, 2);
  const PassCommand begin0{Op::BeginPipelineStatistics, stats.raw, 0, {0}};
  const PassCommand begin1{Op::BeginPipelineStatistics, stats.raw, 0, {1}};
  // Carries neither set nor index: it ends whichever query is active, which is why a lone end has
  // nothing to refer to.
  const PassCommand end{Op::EndPipelineStatistics};
  struct Case {
    const char* name;
    std::vector<PassCommand> commands;
    // Null means the commands must be accepted.
    const char* error;
  };
  // The nested case begins two different indices, so it is refused for overlapping and not for
  // using one query twice. "two in a row" is its counterpart: the same two begins pass once an end
  // stands between them.
  const std::vector<Case> cases = {
      {"two in a row", {begin0, end, begin1, end}, nullptr},
      {"index past the set", {PassCommand{Op::BeginPipelineStatistics, stats.raw, 0, {2}}, end}, "out of range"},
      {"nested", {begin0, begin1, end, end}, "already active"},
      {"end without begin", {end}, "No pipeline-statistics query is active"},
      {"left open", {begin0}, "still active"},
      {"begun on a timestamp set", {PassCommand{Op::BeginPipelineStatistics, times.raw, 0, {0}}, end}, "not a pipeline-statistics set"},
      {"timestamp into a statistics set", {PassCommand{Op::WriteTimestamp, stats.raw, 0, {0}}}, "not a timestamp query set"},
      {"timestamp into a timestamp set", {PassCommand{Op::WriteTimestamp, times.raw, 0, {1}}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_validation(finish_compute_pass(c.commands), c.error);
  }
  SCOPED_TRACE("pass timestamp writes into a statistics set");
  // No commands are needed here: the descriptor's own timestamp writes name the wrong kind of set.
  // Beginning the pass still reports nothing, and the error arrives at finish.
  expect_validation(finish_compute_pass({}, TimestampWrites{stats, 0, 1}), "need a timestamp query set");
}

TEST_F(Queries, statistics_masks_name_known_counters) {
  if (adapter_lacks(feature::PIPELINE_STATISTICS_QUERY)) GTEST_SKIP() << "the adapter has no statistics queries";
  // Zero asks for no counter at all; ALL + 1 must be refused with the same message. Creating the
  // set reports this directly, with no encoder involved.
  for (std::uint32_t mask : {0u, pipeline_statistic::ALL + 1}) {
    auto r = core->device_create_query_set(device, QuerySetDescriptor{"", QueryType::PipelineStatistics, 1, mask});
    expect_validation(r.error, "at least one known statistic");
  }
}

TEST_F(Queries, a_resolve_writes_one_word_per_counted_statistic_and_unwritten_queries_are_zero) {
  if (adapter_lacks(feature::PIPELINE_STATISTICS_QUERY)) GTEST_SKIP() << "the adapter has no statistics queries";
  const QuerySetId all = query_set(QueryType::PipelineStatistics, 2);
  const QuerySetId compute_only =
      query_set(QueryType::PipelineStatistics, 2, pipeline_statistic::COMPUTE_SHADER_INVOCATIONS);
  const QuerySetId occlusion = query_set(QueryType::Occlusion, 3);
  // Two queries with all five statistics take 2 * 5 * 8 = 80 bytes, so 64 is too small.
  BufferId small = buffer(64, QUERY_RESOLVE);
  {
    CommandEncoderId e = encoder();
    EXPECT_FALSE(core->command_encoder_resolve_query_set(e, all, 0, 2, small, 0));
    auto [cb, err] = core->command_encoder_finish(e, "");
    // Same unwrapping as in finish_compute_pass, done by hand because this error comes from an
    // encoder command and not from a pass.
    expect_validation(err && err->source ? std::optional<CoreError>(*err->source) : err, "past the buffer's end");
    core->command_encoder_drop(e);
  }
  // Resolved into buffers first filled with 0xFF: exactly the resolved
  // bytes become zero.
  BufferId out = buffer(1024, QUERY_RESOLVE | COPY_DST | COPY_SRC);
  ASSERT_FALSE(core->queue_write_buffer(queue, out, 0, filled(1024, 0xFF)));
  CommandEncoderId e = encoder();
  // The three resolves sit 256 bytes apart, the offset alignment WebGPU asks of query resolves. No
  // query was ever begun, so each resolved word must read zero.
  ASSERT_FALSE(core->command_encoder_resolve_query_set(e, all, 0, 2, out, 0));
  ASSERT_FALSE(core->command_encoder_resolve_query_set(e, compute_only, 0, 2, out, 256));
  // Starts at query 1 of 3 and takes two, so the last two queries are resolved and the range ends
  // exactly at the set's end.
  ASSERT_FALSE(core->command_encoder_resolve_query_set(e, occlusion, 1, 2, out, 512));
  submit({finish(e)});
  const auto bytes = core->debug_read_buffer(out);
  auto expected = filled(1024, 0xFF);
  // 80 bytes for two queries of five words each; the single-counter set and the two occlusion
  // queries below take 2 * 8 = 16 bytes each.
  std::fill(expected.begin(), expected.begin() + 80, std::byte{0});
  std::fill(expected.begin() + 256, expected.begin() + 256 + 16, std::byte{0});
  std::fill(expected.begin() + 512, expected.begin() + 512 + 16, std::byte{0});
  // Compares all 1024 bytes, so a resolve that writes too much is caught as well as one that
  // writes too little.
  EXPECT_EQ(bytes, expected);
}

}  // namespace
}  // namespace kelvo::gpu_core::testing

namespace kelvo::gpu_core::testing {
namespace {

using Op = PassCommand::Op;

// Adds nothing to Queries; TEST_F takes the suite's name from the fixture class, so a separate
// suite needs its own type.
class PassReadiness : public Queries {};

// Readiness is checked once per run of dispatches: a binding taken away
// between two of them is still found.
TEST_F(PassReadiness, a_binding_removed_between_dispatches_is_refused) {
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"", R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(1) fn main() { data[0] = data[0] + 1u; }
)"});
  ASSERT_FALSE(m.error) << m.error->message;
  // No layout is given, so the core derives one from the shader; the bind group below must be made
  // with the group 0 layout read back from this pipeline.
  auto p = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"", std::nullopt, ProgrammableStage{m.id}});
  ASSERT_FALSE(p.error) << p.error->message;
  BindGroupDescriptor d{"", core->compute_pipeline_get_bind_group_layout(p.id, 0).id, {}};
  d.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{buffer(16, buffer_usage::STORAGE)}}}});
  auto g = core->device_create_bind_group(device, d);
  ASSERT_FALSE(g.error) << g.error->message;
  const PassCommand set_pipeline{Op::SetPipeline, p.id.raw};
  const PassCommand set_group{Op::SetBindGroup, g.id.raw, 0, {0}};
  // Id 0 in place of a bind group clears the slot named in the arguments, here index 0.
  const PassCommand unset_group{Op::SetBindGroup, 0, 0, {0}};
  const PassCommand dispatch{Op::Dispatch, 0, 0, {1, 1, 1}};
  // The control: the same commands without the unset pass, so the refusal in the next check can
  // come only from the removed group.
  expect_validation(finish_compute_pass({set_pipeline, set_group, dispatch, dispatch}), nullptr);
  expect_validation(finish_compute_pass({set_pipeline, set_group, dispatch, unset_group, dispatch}), "Bind group at index 0 is not set");
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
