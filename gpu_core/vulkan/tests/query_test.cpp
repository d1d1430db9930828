// Queries on the Vulkan device: timestamps from the device's clock,
// pipeline statistics counted by the device, and resolves that mix queries
// written in this submission, in earlier ones and never.

#include <chrono>
#include <cstring>

#include "vulkan_fixture.hpp"

namespace kelvo::gpu_core::vulkan::testing {
namespace {

using namespace buffer_usage;
using Op = PassCommand::Op;

// Positions pass through as clip-space coordinates, so the vertex data alone decides which pixels
// a draw covers.
constexpr const char* FLAT_WGSL = R"(
@vertex fn vs_flat(@location(0) position: vec2<f32>) -> @builtin(position) vec4<f32> {
  return vec4<f32>(position, 0.0, 1.0);
}
@fragment fn fs_flat() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }
)";

// One workgroup is 64 invocations, so the statistics test expects 64 times the number of
// workgroups it dispatches.
constexpr const char* COUNT_WGSL = R"(
@group(0) @binding(0) var<storage, read_write> hits: array<atomic<u32>>;
@compute @workgroup_size(64) fn count() { atomicAdd(&hits[0], 1u); }
)";

// Shared steps for the query tests: create a set, record resolves into an encoder, then submit it
// and collect the values. The buffers to read wait in pending_ between the last two steps.
class VulkanQueries : public VulkanTest {
public:
  // The checks here are EXPECT rather than ASSERT because a fatal gtest assertion can only be used
  // in a function returning void. The statistics mask is passed for each query type, and only the
  // statistics test sets it.
  QuerySetId query_set(QueryType type, std::uint32_t count, std::uint32_t statistics = pipeline_statistic::ALL) {
    auto r = core->device_create_query_set(device, QuerySetDescriptor{"", type, count, statistics});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // `count` u64 results of `set` from query `first`, resolved and read back.
  std::vector<std::uint64_t> resolved(CommandEncoderId e, QuerySetId set, std::uint32_t first, std::uint32_t count,
                                      std::uint32_t words = 1) {
    // `words` is the number of u64 values each query yields: 1 for a timestamp, 5 for a set with
    // all statistics. Two such statistics queries take 8 * 5 * 2 = 80 bytes.
    const std::uint64_t bytes = 8ull * words * count;
    BufferId out = buffer(bytes, QUERY_RESOLVE | COPY_SRC | COPY_DST);
    // Filled first, so that a resolve that leaves bytes unwritten shows.
    EXPECT_FALSE(core->queue_write_buffer(queue, out, 0, std::vector<std::byte>(bytes, std::byte{0xAB})));
    BufferId readback = buffer(bytes, MAP_READ | COPY_DST);
    // The resolve is only recorded here, at the encoder's current position, so it sees query
    // writes recorded before it and not those after.
    EXPECT_FALSE(core->command_encoder_resolve_query_set(e, set, first, count, out, 0));
    EXPECT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, out, 0, readback, 0, bytes));
    // The values come from submit_and_read, since nothing has run yet; the vector returned here is
    // empty.
    pending_.push_back(readback);
    return {};
  }
  // Submits `e` and returns the read-backs of its resolves, in order.
  std::vector<std::vector<std::uint64_t>> submit_and_read(CommandEncoderId e) {
    submit(e);
    std::vector<std::vector<std::uint64_t>> out;
    // Results follow the order of the resolved() calls, so results[0] belongs to the first resolve
    // recorded.
    for (BufferId b : pending_) {
      const auto raw = read(b);
      std::vector<std::uint64_t> v(raw.size() / 8);
      std::memcpy(v.data(), raw.data(), v.size() * 8);
      out.push_back(std::move(v));
    }
    // Without this, the next submission's results would start with the old buffers, and a caller
    // taking element [0] would get stale values.
    pending_.clear();
    return out;
  }

  CommandEncoderId encoder() { return core->device_create_command_encoder(device, {}).id; }

private:
  std::vector<BufferId> pending_;
};

TEST_F(VulkanQueries, timestamps_come_from_the_device_clock_in_order) {
  const QuerySetId set = query_set(QueryType::Timestamp, 4);
  const float period = core->queue_get_timestamp_period(queue);
  EXPECT_GT(period, 0.0f);
  CommandEncoderId e = encoder();
  ASSERT_FALSE(core->command_encoder_write_timestamp(e, set, 0));
  // The pass writes queries 1 and 2 itself, between the encoder's own writes of 0 and 3, so the
  // indices follow the expected order in time.
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"timed", TimestampWrites{set, 1, 2}});
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->compute_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_write_timestamp(e, set, 3));
  resolved(e, set, 0, 4);
  // Taken before the submit, and the end time after the read-back, so the wall time encloses the
  // device's whole run.
  const auto before = std::chrono::steady_clock::now();
  const auto results = submit_and_read(e);
  const double wall_ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - before).count();
  ASSERT_EQ(results.size(), 1u);
  const auto& t = results[0];
  // Zero is what an unwritten query resolves to, so a nonzero value shows the write took place.
  EXPECT_NE(t[0], 0u);
  // Equal neighbours are allowed, because close events can fall on the same tick of the device's
  // clock.
  for (int i = 1; i < 4; ++i) EXPECT_LE(t[i - 1], t[i]) << i;
  // The span the device measured lies within the submission's wall time.
  EXPECT_LE(static_cast<double>(t[3] - t[0]) * period, wall_ns);
}

TEST_F(VulkanQueries, pipeline_statistics_count_the_work_of_a_pass) {
  if ((core->adapter_features(adapter).native & feature::PIPELINE_STATISTICS_QUERY) == 0) GTEST_SKIP() << "no statistics";
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"", FLAT_WGSL});
  ASSERT_FALSE(m.error) << m.error->message;
  const RenderPipelineId draw_pipeline = positions_pipeline(m.id);
  auto c = core->device_create_shader_module(device, ShaderModuleDescriptor{"", COUNT_WGSL});
  ASSERT_FALSE(c.error) << c.error->message;
  auto kernel = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"", std::nullopt, ProgrammableStage{c.id}});
  ASSERT_FALSE(kernel.error) << kernel.error->message;
  BufferId hits = buffer(16, STORAGE);
  // The pipeline was created with no explicit layout, so the bind group takes its layout from the
  // pipeline itself.
  BindGroupDescriptor gd{"", core->compute_pipeline_get_bind_group_layout(kernel.id, 0).id, {}};
  gd.entries.push_back(BindGroupEntry{0, BindingResource{BindingResource::Kind::Buffer, {BufferBinding{hits}}}});
  auto group = core->device_create_bind_group(device, gd);
  ASSERT_FALSE(group.error) << group.error->message;

  // A quad over the left half of a 16x16 target: two triangles, 128 pixels.
  const std::vector<float> xy = {-1, -1, 0, -1, -1, 1, -1, 1, 0, -1, 0, 1};
  // Twelve floats of 4 bytes give 48 bytes: six vertices of one vec2 each.
  BufferId vb = buffer(xy.size() * 4, VERTEX | COPY_DST);
  std::vector<std::byte> vbytes(xy.size() * 4);
  std::memcpy(vbytes.data(), xy.data(), vbytes.size());
  ASSERT_FALSE(core->queue_write_buffer(queue, vb, 0, vbytes));
  TextureDescriptor td;
  td.size = {16, 16, 1};
  td.usage = texture_usage::RENDER_ATTACHMENT;
  TextureId target = texture(td);

  const QuerySetId all = query_set(QueryType::PipelineStatistics, 2);
  const QuerySetId compute_only = query_set(QueryType::PipelineStatistics, 1, pipeline_statistic::COMPUTE_SHADER_INVOCATIONS);
  CommandEncoderId e = encoder();
  RenderPassDescriptor pd;
  pd.color_attachments.push_back(ColorAttachment{core->texture_create_view(target, {}).id, std::nullopt, std::nullopt, LoadOpKind::Clear});
  auto [rpass, rerr] = core->command_encoder_begin_render_pass(e, pd);
  ASSERT_FALSE(rerr);
  // Only the draw lies between begin and end, and its six vertices form the two triangles. The
  // counts go to query 0 of `all`.
  for (PassCommand pc : {PassCommand{Op::SetPipeline, draw_pipeline.raw}, PassCommand{Op::SetVertexBuffer, vb.raw, 0, {0, 0, xy.size() * 4}},
                         PassCommand{Op::BeginPipelineStatistics, all.raw, 0, {0}}, PassCommand{Op::Draw, 0, 0, {6, 1, 0, 0}},
                         PassCommand{Op::EndPipelineStatistics}}) {
    ASSERT_FALSE(core->render_pass_record(rpass, pc));
  }
  ASSERT_FALSE(core->render_pass_end(rpass));
  auto [cpass, cerr] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"count"});
  ASSERT_FALSE(cerr);
  // The first query ends before the second begins, so each dispatch is counted once: 4 workgroups
  // in query 1 of `all`, 3 in compute_only. Counting both in the first would give 448 instead of
  // 256.
  for (PassCommand pc : {PassCommand{Op::SetPipeline, kernel.id.raw}, PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}},
                         PassCommand{Op::BeginPipelineStatistics, all.raw, 0, {1}}, PassCommand{Op::Dispatch, 0, 0, {4, 1, 1}},
                         PassCommand{Op::EndPipelineStatistics}, PassCommand{Op::BeginPipelineStatistics, compute_only.raw, 0, {0}},
                         PassCommand{Op::Dispatch, 0, 0, {3, 1, 1}}, PassCommand{Op::EndPipelineStatistics}}) {
    ASSERT_FALSE(core->compute_pass_record(cpass, pc));
  }
  ASSERT_FALSE(core->compute_pass_end(cpass));
  resolved(e, all, 0, 2, 5);
  resolved(e, compute_only, 0, 1, 1);
  const auto r = submit_and_read(e);
  ASSERT_EQ(r.size(), 2u);
  // Ten values: s[0] to s[4] are the render pass's query, s[5] to s[9] the compute pass's.
  const auto& s = r[0];
  // Render pass: vertices, clipper invocations, clipper primitives out,
  // fragments; a device may shade a vertex twice and shade whole 2x2 quads.
  EXPECT_GE(s[0], 6u);
  EXPECT_LE(s[0], 12u);
  EXPECT_EQ(s[1], 2u);
  // Only a lower bound, since a clipper may split a triangle into several.
  EXPECT_GE(s[2], 2u);
  EXPECT_GE(s[3], 128u);
  // The left half is 8 * 16 = 128 pixels. Quads along the shared diagonal can be shaded for both
  // triangles, which adds invocations.
  EXPECT_LE(s[3], 256u);
  EXPECT_EQ(s[4], 0u);
  // Compute pass: only compute invocations.
  EXPECT_EQ((std::vector<std::uint64_t>(s.begin() + 5, s.end())), (std::vector<std::uint64_t>{0, 0, 0, 0, 4 * 64}));
  // With a single statistic enabled a query resolves to one value, hence `words` of 1: 3 * 64 =
  // 192.
  EXPECT_EQ(r[1], (std::vector<std::uint64_t>{3 * 64}));
}

TEST_F(VulkanQueries, resolves_mix_queries_of_this_and_earlier_submissions_and_unwritten_ones) {
  const QuerySetId set = query_set(QueryType::Timestamp, 4);
  // First submission: query 1 only.
  CommandEncoderId e = encoder();
  ASSERT_FALSE(core->command_encoder_write_timestamp(e, set, 1));
  submit(e);
  // Second: resolve (1 from before, the rest never written), write query 1
  // again and query 2 inside a render pass, resolve again.
  e = encoder();
  // Recorded before query 1 is written again, so this must give the value of the first submission.
  resolved(e, set, 0, 4);
  ASSERT_FALSE(core->command_encoder_write_timestamp(e, set, 1));
  TextureDescriptor td;
  td.size = {4, 4, 1};
  td.usage = texture_usage::RENDER_ATTACHMENT;
  TextureId target = texture(td);
  RenderPassDescriptor pd;
  pd.color_attachments.push_back(ColorAttachment{core->texture_create_view(target, {}).id});
  auto [pass, err] = core->command_encoder_begin_render_pass(e, pd);
  ASSERT_FALSE(err);
  // Query 2 was resolved in this submission already (the rendering is
  // split for its reset); the other set's query is new to it.
  const QuerySetId fresh = query_set(QueryType::Timestamp, 1);
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::WriteTimestamp, set.raw, 0, {2}}));
  // Recorded after the write to query 2, which is why the fresh value may not be smaller than
  // r[1][2] below.
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{Op::WriteTimestamp, fresh.raw, 0, {0}}));
  ASSERT_FALSE(core->render_pass_end(pass));
  resolved(e, set, 0, 4);
  resolved(e, fresh, 0, 1);
  const auto r = submit_and_read(e);
  // r[0] is the resolve before the new writes, r[1] the one after them, r[2] the fresh set.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_GE(r[2][0], r[1][2]);
  // The output buffers were filled with 0xAB, so a zero here was written by the resolve and is not
  // leftover memory.
  EXPECT_EQ(r[0][0], 0u);
  EXPECT_NE(r[0][1], 0u);
  EXPECT_EQ(r[0][2], 0u);
  EXPECT_EQ(r[0][3], 0u);
  EXPECT_EQ(r[1][0], 0u);
  // Query 1 now holds its second write, which cannot be earlier than the first.
  EXPECT_GE(r[1][1], r[0][1]);
  EXPECT_GE(r[1][2], r[1][1]);
  EXPECT_EQ(r[1][3], 0u);
  // A third submission resolves what the second wrote, with no new writes.
  e = encoder();
  // Starts at query 1 and takes two, so element 0 of the result is query 1 and element 1 is query
  // 2.
  resolved(e, set, 1, 2);
  EXPECT_EQ(submit_and_read(e)[0], (std::vector<std::uint64_t>{r[1][1], r[1][2]}));
}

TEST_F(VulkanQueries, occlusion_sets_resolve_to_zero) {
  const QuerySetId set = query_set(QueryType::Occlusion, 3);
  CommandEncoderId e = encoder();
  // No occlusion query is ever begun, so all three are unwritten and the resolve itself has to
  // supply the zeros.
  resolved(e, set, 0, 3);
  EXPECT_EQ(submit_and_read(e)[0], (std::vector<std::uint64_t>{0, 0, 0}));
}

}  // namespace
}  // namespace kelvo::gpu_core::vulkan::testing
