/*
 * Drives the core's queue end to end: commands are recorded on an encoder, finished into a command
 * buffer and submitted, and the results are checked through debug reads, the call log or
 * callbacks. The cases pin down the order of queue writes, copies and callbacks, when recording
 * errors surface, how long dropped buffers live, and what a poll or a refused submission reports.
 * Where a test checks work-done callbacks or the release of buffers, it polls first.
 */
#include "core_fixture.hpp"

namespace kelvo::gpu_core::testing {
namespace {

using namespace buffer_usage;

// Adds nothing to the fixture; the name puts these tests in a suite of their own, so they can be
// filtered as Submit.*.
class Submit : public CoreTest {};

TEST_F(Submit, queue_writes_run_before_copies_and_callbacks_run_in_order) {
  BufferId src = buffer(16, COPY_SRC | COPY_DST);
  BufferId dst = buffer(16, COPY_DST | MAP_READ);
  CommandEncoderId e = encoder("copy");
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, src, 0, dst, 0, 16));
  CommandBufferId cb = finish(e);
  // The write is made after recording but before submitting: it lands first.
  ASSERT_FALSE(core->queue_write_buffer(queue, src, 0, filled(16, 9)));
  // The staged write overlaps the write queued just before it: 5s over bytes 8..16 of a buffer of
  // 9s. The overlap makes the order visible, as the reverse order would leave 9 in all 16 bytes.
  auto staging = core->queue_create_staging_buffer(queue, 8);
  ASSERT_TRUE(staging.has_value());
  std::memset(staging->memory.data(), 5, 8);
  ASSERT_FALSE(core->queue_write_staging_buffer(queue, src, 8, staging->id));

  // Collects the callbacks' names in the order they run. The lambdas capture it by reference, so
  // it must outlive the poll below.
  std::vector<std::string> order;
  core->queue_on_submitted_work_done(queue, [&] { order.push_back("done-before"); });
  core->clear_call_log();
  submit({cb});
  ASSERT_FALSE(core->buffer_map_async(dst, MapMode::Read, 0, 16, [&](std::optional<CoreError> err) {
    order.push_back(err ? "map-failed" : "mapped");
  }));
  core->queue_on_submitted_work_done(queue, [&] { order.push_back("done-after"); });
  poll();

  // Both writes run ahead of the copy, though the copy was recorded first. Ranges are start..end
  // in bytes, so 8 staged bytes at offset 8 read as 8..16.
  EXPECT_EQ(log_lines("exec "), (std::vector<std::string>{
                                    "exec write_buffer Buffer#1 0..16",
                                    "exec staged_write Buffer#1 8..16",
                                    "exec copy_buffer_to_buffer Buffer#1 0..16 -> Buffer#2 +0",
                                }));
  // The mapping callback runs ahead of both work-done callbacks, even though done-before was
  // registered first. The work-done callbacks keep their own registration order.
  EXPECT_EQ(order, (std::vector<std::string>{"mapped", "done-before", "done-after"}));
  auto expect = filled(16, 9);
  std::fill(expect.begin() + 8, expect.end(), std::byte{5});
  EXPECT_EQ(core->debug_read_buffer(dst), expect);
}

TEST_F(Submit, staged_write_dropped_after_a_submit_lands_in_the_next_one) {
  BufferId b = buffer(8, COPY_DST | COPY_SRC);
  auto staging = core->queue_create_staging_buffer(queue, 8);
  ASSERT_TRUE(staging.has_value());
  std::memset(staging->memory.data(), 3, 8);
  // The staging memory is filled but not yet tied to b, so this submission has nothing to write
  // and b keeps its initial zeros.
  submit({});
  EXPECT_EQ(core->debug_read_buffer(b), filled(8, 0));
  ASSERT_FALSE(core->queue_write_staging_buffer(queue, b, 0, staging->id));
  // Queued writes need no command buffer to carry them: an empty submission is enough to run the
  // staged write.
  submit({});
  EXPECT_EQ(core->debug_read_buffer(b), filled(8, 3));
}

TEST_F(Submit, texture_to_buffer_copy_uses_the_256_byte_row_pitch) {
  TextureId t = texture(4, 2, TextureFormat::Rgba8Unorm, texture_usage::COPY_DST | texture_usage::COPY_SRC);
  // Values 1 to 32 for 4 x 2 texels of 4 bytes. Starting at 1 keeps zero free to mean untouched
  // padding.
  std::vector<std::byte> texels;
  for (int i = 0; i < 32; ++i) texels.push_back(static_cast<std::byte>(i + 1));
  // The queue write takes the tight pitch of 4 * 4 = 16 bytes a row, while the encoder copy below
  // needs a multiple of 256.
  ASSERT_FALSE(core->queue_write_texture(queue, TexelCopyTextureInfo{t}, texels, TexelCopyBufferLayout{0, 16, 2}, Extent3d{4, 2, 1}));
  BufferId readback = buffer(512, COPY_DST | MAP_READ);
  CommandEncoderId e = encoder();
  ASSERT_FALSE(core->command_encoder_copy_texture_to_buffer(e, TexelCopyTextureInfo{t}, TexelCopyBufferInfo{readback, {0, 256, 2}},
                                                            Extent3d{4, 2, 1}));
  submit({finish(e)});
  auto out = core->debug_read_buffer(readback);
  EXPECT_TRUE(std::equal(texels.begin(), texels.begin() + 16, out.begin()));
  // Row 1 starts one full pitch in, at 256..272, not right behind row 0 at 16.
  EXPECT_TRUE(std::equal(texels.begin() + 16, texels.end(), out.begin() + 256));
  EXPECT_EQ(out[16], std::byte{0});
}

TEST_F(Submit, texture_to_buffer_copy_with_unaligned_pitch_fails_at_finish) {
  TextureId t = texture(4, 2, TextureFormat::Rgba8Unorm, texture_usage::COPY_SRC);
  BufferId readback = buffer(512, COPY_DST | MAP_READ);
  CommandEncoderId e = encoder("readback");
  // The bad pitch is not reported by the recording call. The encoder keeps the error and hands it
  // out at finish, so a caller has to check there too.
  EXPECT_FALSE(core->command_encoder_copy_texture_to_buffer(e, TexelCopyTextureInfo{t}, TexelCopyBufferInfo{readback, {0, 16, 2}},
                                                            Extent3d{4, 2, 1}));
  auto [cb, err] = core->command_encoder_finish(e, "");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "Bytes per row (16) must be a multiple of 256");
  // finish returns an id next to the error, but that id names no valid command buffer.
  EXPECT_FALSE(core->is_valid(ObjectKind::CommandBuffer, cb.raw));
}

TEST_F(Submit, texture_to_texture_copy_and_load_op_clear) {
  const auto usage = texture_usage::COPY_DST | texture_usage::COPY_SRC | texture_usage::RENDER_ATTACHMENT;
  TextureId a = texture(2, 2, TextureFormat::Rgba8Unorm, usage);
  TextureId b = texture(2, 2, TextureFormat::Rgba8Unorm, usage);
  TextureViewId view = core->texture_create_view(a, {}).id;
  CommandEncoderId e = encoder();
  RenderPassDescriptor rp;
  rp.label = "clear";
  // The pass holds no draws, so the clear comes from the load op alone, and Store keeps it for the
  // copy recorded after the pass.
  rp.color_attachments.push_back(ColorAttachment{view, std::nullopt, std::nullopt, LoadOpKind::Clear, Color{1.0, 0.0, 0.5, 1.0}, StoreOp::Store});
  auto [pass, begin_err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(begin_err);
  ASSERT_FALSE(core->render_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_copy_texture_to_texture(e, TexelCopyTextureInfo{a}, TexelCopyTextureInfo{b}, Extent3d{2, 2, 1}));
  submit({finish(e)});
  // The clear colour as 8-bit unorm: 1.0 gives 255, 0.0 gives 0, and 0.5 gives 127.5, expected as
  // 128.
  std::vector<std::byte> texel = bytes({255, 0, 128, 255});
  std::vector<std::byte> expect;
  for (int i = 0; i < 4; ++i) expect.insert(expect.end(), texel.begin(), texel.end());
  EXPECT_EQ(core->debug_read_texture(a), expect);
  EXPECT_EQ(core->debug_read_texture(b), expect);
}

TEST_F(Submit, draws_and_dispatches_are_logged_not_run) {
  const RenderPipelineId pipeline = empty_render_pipeline();
  TextureId t = texture(4, 4, TextureFormat::Rgba8Unorm, texture_usage::RENDER_ATTACHMENT);
  RenderPassDescriptor rp;
  rp.color_attachments.push_back(ColorAttachment{core->texture_create_view(t, {}).id});
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_render_pass(e, rp);
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{PassCommand::Op::SetPipeline, pipeline.raw}));
  // The four arguments are vertex count, instance count, first vertex and first instance, as the
  // log line below spells out.
  ASSERT_FALSE(core->render_pass_record(pass, PassCommand{PassCommand::Op::Draw, 0, 0, {6, 1, 3, 0}}));
  ASSERT_FALSE(core->render_pass_end(pass));
  submit({finish(e)});
  EXPECT_EQ(log_lines("draw "), std::vector<std::string>{"draw vertices=6 instances=1 first_vertex=3 first_instance=0"});
}

TEST_F(Submit, objects_used_by_submitted_work_live_until_it_completes) {
  BufferId src = buffer(16, COPY_SRC);
  BufferId dst = buffer(16, COPY_DST);
  CommandEncoderId e = encoder();
  ASSERT_FALSE(core->command_encoder_copy_buffer_to_buffer(e, src, 0, dst, 0, 16));
  submit({finish(e)});
  core->buffer_drop(src);
  core->buffer_drop(dst);
  // The id stops being valid at the drop itself, while the object behind it still counts as live.
  EXPECT_FALSE(core->is_valid(ObjectKind::Buffer, src.raw));
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 2u);  // still held by the work
  poll();
  EXPECT_EQ(core->live_objects(ObjectKind::Buffer), 0u);
  EXPECT_EQ(core->memory_in_use(), 0u);
}

TEST_F(Submit, timestamps_are_fake_but_increasing_and_resolve_into_a_buffer) {
  auto qs = core->device_create_query_set(device, QuerySetDescriptor{"ts", QueryType::Timestamp, 8});
  ASSERT_FALSE(qs.error);
  BufferId resolve = buffer(64, QUERY_RESOLVE | COPY_SRC);
  CommandEncoderId e = encoder();
  // The pass writes slot 0 at its start and slot 1 at its end, and needs no dispatch to do so.
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, ComputePassDescriptor{"cp", TimestampWrites{qs.id, 0, 1}});
  ASSERT_FALSE(err);
  ASSERT_FALSE(core->compute_pass_end(pass));
  ASSERT_FALSE(core->command_encoder_write_timestamp(e, qs.id, 2));
  // Each timestamp resolves to a 64-bit value, so three queries fill 3 * 8 = 24 bytes of the
  // buffer.
  ASSERT_FALSE(core->command_encoder_resolve_query_set(e, qs.id, 0, 3, resolve, 0));
  submit({finish(e)});
  auto out = core->debug_read_buffer(resolve);
  std::uint64_t v[3];
  std::memcpy(v, out.data(), 24);
  // Strictly above zero: a fresh buffer reads as zeros, so a slot that was not resolved would show
  // up here.
  EXPECT_LT(0u, v[0]);
  EXPECT_LT(v[0], v[1]);
  EXPECT_LT(v[1], v[2]);
  EXPECT_EQ(core->queue_get_timestamp_period(queue), 1.0f);
}

TEST_F(Submit, host_kernel_runs_a_dispatch_on_host_memory) {
  // Host kernels stand in for dispatches only where commands run on host memory as they are recorded.
  if (vulkan_requested()) GTEST_SKIP() << "host kernels need the software back end";
  // The shader's body is empty, so the doubled values below can come only from the host kernel.
  auto m = core->device_create_shader_module(device, ShaderModuleDescriptor{"k", R"(
    @group(0) @binding(0) var<storage, read_write> data: array<u32>;
    @compute @workgroup_size(64) fn double_all() { }
  )", {}});
  ASSERT_FALSE(m.error);
  // Keyed by module and entry point name. The kernel doubles the whole binding, 16 / 4 = 4 words,
  // and ignores its three integer arguments, so it must run just once for this dispatch: a second
  // call would turn 1 into 4.
  core->register_host_kernel(m.id, "double_all", [](std::span<const KernelBinding> b, std::uint32_t, std::uint32_t, std::uint32_t) {
    auto* words = reinterpret_cast<std::uint32_t*>(b[0].bytes.data());
    for (std::size_t i = 0; i < b[0].bytes.size() / 4; ++i) words[i] *= 2;
  });
  auto bgl = core->device_create_bind_group_layout(device, BindGroupLayoutDescriptor{"l", {BindGroupLayoutEntry{0, 4, BindingKind::StorageBuffer}}});
  auto pl = core->device_create_pipeline_layout(device, PipelineLayoutDescriptor{"pl", {bgl.id}, 0});
  auto p = core->device_create_compute_pipeline(device, ComputePipelineDescriptor{"p", pl.id, ProgrammableStage{m.id}, std::nullopt});
  ASSERT_FALSE(p.error) << p.error->message;
  BufferId data = buffer(16, STORAGE | COPY_DST);
  std::uint32_t init[4] = {1, 2, 3, 4};
  ASSERT_FALSE(core->queue_write_buffer(queue, data, 0, std::as_bytes(std::span(init))));
  BindingResource res;
  res.buffers.push_back(BufferBinding{data});
  auto bg = core->device_create_bind_group(device, BindGroupDescriptor{"bg", bgl.id, {BindGroupEntry{0, res}}});
  ASSERT_FALSE(bg.error) << bg.error->message;
  CommandEncoderId e = encoder();
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, {});
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{PassCommand::Op::SetPipeline, p.id.raw}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{PassCommand::Op::SetBindGroup, bg.id.raw, 0, {0}}));
  ASSERT_FALSE(core->compute_pass_record(pass, PassCommand{PassCommand::Op::Dispatch, 0, 0, {1, 1, 1}}));
  ASSERT_FALSE(core->compute_pass_end(pass));
  submit({finish(e)});
  auto out = core->debug_read_buffer(data);
  std::uint32_t got[4];
  std::memcpy(got, out.data(), 16);
  // The first and last words, 1 * 2 and 4 * 2, show that both ends of the binding were reached.
  EXPECT_EQ(got[0], 2u);
  EXPECT_EQ(got[3], 8u);
}

TEST_F(Submit, poll_reports_wrong_submission_index_and_injected_timeout) {
  const SubmissionIndex first = submit({});
  // first + 5 has not been handed out. The poll refuses it, and the error carries the requested
  // index next to the last good one.
  auto wrong = core->device_poll(device, PollRequest{true, first + 5, std::nullopt});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, PollError::Kind::WrongSubmissionIndex);
  EXPECT_EQ(wrong.error().requested, first + 5);
  EXPECT_EQ(wrong.error().last_successful, first);
  CoreError timeout;
  timeout.kind = ErrorKind::Timeout;
  timeout.message = "wait timed out";
  // The fault is armed by call name and hits the poll below, so the timeout does not depend on how
  // fast the work runs.
  core->inject_fault("device_poll", timeout);
  auto t = core->device_poll(device, PollRequest{true, first, std::pair<std::uint64_t, std::uint32_t>{0, 1000}});
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, PollError::Kind::Timeout);
}

TEST_F(Submit, refused_submission_still_returns_an_index_and_completes_mappings) {
  const SubmissionIndex first = submit({});
  // The mapping waits for the work submitted before it; on a device that
  // runs beside the host that work may still run when the refused
  // submission looks, so it is waited for first and the mapping is the
  // only thing left for the refused submission to complete.
  ASSERT_TRUE(core->device_poll(device, PollRequest{true, first, std::nullopt}).has_value());
  BufferId b = buffer(16, MAP_READ | COPY_DST);
  int calls = 0;
  ASSERT_FALSE(core->buffer_map_async(b, MapMode::Read, 0, 16, [&](std::optional<CoreError>) { ++calls; }));
  CommandBufferId bogus = CommandBufferId::from_serial(999);
  auto [index, err] = core->queue_submit(queue, std::vector<CommandBufferId>{bogus});
  ASSERT_TRUE(err);
  // The refused submission takes no index of its own but hands back the last one issued.
  EXPECT_EQ(index, first);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kelvo::gpu_core::testing
