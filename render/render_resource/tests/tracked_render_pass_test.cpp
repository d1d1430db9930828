/*
 * Checks that a tracked render pass drops state calls that repeat what is already bound and
 * forwards the rest to the pass it wraps. The fixture builds a small set of real resources on a
 * software GPU; a test opens a pass on an encoder, issues calls and counts the commands recorded
 * underneath. Those counts run from the start of the pass, so later expectations in a test include
 * the earlier calls. Draws are not filtered, and the remembered state lasts no longer than one
 * pass.
 */
#include <algorithm>

#include "kelvo/render/render_resource/tracked_render_pass.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::render {
namespace {

using Op = gpu_core::PassCommand::Op;
using testing::SoftwareGpu;

class TrackedPassTest : public ::testing::Test {
protected:
  // Resources are made in order of need: the view after its texture, the groups after the layout
  // they point to, the pipelines after the shader module.
  TrackedPassTest() {
    target = device.create_texture(gpu_api::TextureDescriptor{.label = "target",
                                                              .size = {4, 4, 1},
                                                              .format = gpu_core::TextureFormat::Rgba8Unorm,
                                                              .usage = gpu_core::texture_usage::RENDER_ATTACHMENT});
    target_view = create_view(*target);
    layout = BindGroupLayout::wrap(gpu.pair.first.create_bind_group_layout({"empty", {}}));
    // Both groups are empty and share one layout, so nothing but their identity tells them apart.
    // A filter that compared contents would wrongly drop the switch from one to the other.
    group_a = device.create_bind_group({"a", &layout->object, {}});
    group_b = device.create_bind_group({"b", &layout->object, {}});
    // Carries both usages so that the same buffer can serve the vertex and the index tests. Its
    // 256 bytes hold the two 64-byte slices used there.
    vertices = device.create_buffer({"vertices", 256, gpu_core::buffer_usage::VERTEX | gpu_core::buffer_usage::INDEX, false});
    module.emplace(gpu.pair.first.create_shader_module({"m", gpu_api::ShaderSourceKind::Wgsl, R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(); }
    )"}));
    gpu_api::RenderPipelineDescriptor d;
    d.label = "p";
    d.vertex.stage.module = &*module;
    d.fragment = gpu_api::FragmentState{gpu_api::ProgrammableStage{&*module}, {gpu_core::ColorTargetState{}}};
    // Two pipelines from one descriptor: equal in content but separate objects, so switching
    // between them has to be forwarded.
    pipeline_a = RenderPipeline::wrap(gpu.pair.first.create_render_pipeline(d));
    pipeline_b = RenderPipeline::wrap(gpu.pair.first.create_render_pipeline(d));
  }

  // An encoder can have one pass open at a time, which is why tests that open two, or finish the
  // encoder, keep the pass in an inner scope.
  TrackedRenderPass begin(gpu_api::CommandEncoder& encoder) {
    gpu_api::RenderPassColorAttachment color{&target_view->object};
    return TrackedRenderPass(device, encoder.begin_render_pass(gpu_api::RenderPassDescriptor{"tracked", {color}}));
  }

  // Looks at the wrapped pass, so a call that the tracker swallowed is absent from the count.
  static std::size_t count(TrackedRenderPass& pass, Op op) {
    const auto& commands = pass.pass().recorded_commands();
    return static_cast<std::size_t>(std::ranges::count_if(commands, [&](const auto& c) { return c.op == op; }));
  }

  // Declared first and so destroyed last, after the resources made from its device.
  SoftwareGpu gpu;
  RenderDevice device{gpu.pair.first};
  std::optional<Texture> target;
  std::optional<TextureView> target_view;
  std::optional<BindGroupLayout> layout;
  std::optional<BindGroup> group_a, group_b;
  std::optional<Buffer> vertices;
  std::optional<gpu_api::ShaderModule> module;
  std::optional<RenderPipeline> pipeline_a, pipeline_b;
};

TEST_F(TrackedPassTest, bind_groups_forward_only_when_group_or_offsets_change) {
  auto encoder = gpu.pair.first.create_command_encoder("e");
  {
    TrackedRenderPass pass = begin(encoder);
    const std::uint32_t first[] = {256};
    const std::uint32_t second[] = {512};
    pass.set_bind_group(1, *group_a, first);
    pass.set_bind_group(1, *group_a, first);
    // The second call repeats group and offset and is dropped. The next one has the same group
    // with offset 512 instead of 256, and that alone is enough to forward it.
    EXPECT_EQ(count(pass, Op::SetBindGroup), 1u);
    pass.set_bind_group(1, *group_a, second);
    EXPECT_EQ(count(pass, Op::SetBindGroup), 2u);
    // Only the last state is remembered: A, B, A forwards three times.
    pass.set_bind_group(0, *group_a);
    pass.set_bind_group(0, *group_b);
    pass.set_bind_group(0, *group_a);
    // Two from slot 1 plus three from slot 0. Slots are tracked separately, so group_a being bound
    // at slot 1 does not suppress its first bind at slot 0.
    EXPECT_EQ(count(pass, Op::SetBindGroup), 5u);
  }
}

TEST_F(TrackedPassTest, buffers_forward_when_id_offset_size_or_format_change) {
  auto encoder = gpu.pair.first.create_command_encoder("e");
  TrackedRenderPass pass = begin(encoder);
  pass.set_vertex_buffer(0, {&*vertices, 0, 64});
  // Same buffer and size as the call before, with a different offset: it must go through, while
  // the exact repeat after it must not.
  pass.set_vertex_buffer(0, {&*vertices, 64, 64});
  pass.set_vertex_buffer(0, {&*vertices, 64, 64});
  EXPECT_EQ(count(pass, Op::SetVertexBuffer), 2u);

  pass.set_index_buffer({&*vertices, 0, 64}, gpu_core::IndexFormat::Uint16);
  pass.set_index_buffer({&*vertices, 0, 64}, gpu_core::IndexFormat::Uint16);
  // Only the format differs here. Dropping this call would leave the GPU reading the indices as
  // 16-bit values.
  pass.set_index_buffer({&*vertices, 0, 64}, gpu_core::IndexFormat::Uint32);
  EXPECT_EQ(count(pass, Op::SetIndexBuffer), 2u);

  // A slice without a buffer unbinds the slot; a real slice then always forwards once.
  pass.set_vertex_buffer(1, {});
  pass.set_vertex_buffer(1, {&*vertices, 0, 64});
  pass.set_vertex_buffer(1, {&*vertices, 0, 64});
  // Two from slot 0, then the unbind and one real bind on slot 1; the repeated slice adds nothing.
  EXPECT_EQ(count(pass, Op::SetVertexBuffer), 4u);
  const auto recorded = pass.pass().recorded_commands();
  // The last command is the real bind, so the one before it must be the unbind. This shows that
  // the empty slice was recorded and not skipped.
  const auto& unbind = recorded[recorded.size() - 2];
  EXPECT_EQ(unbind.op, Op::SetVertexBuffer);
}

TEST_F(TrackedPassTest, pipelines_forward_once_per_change_and_again_in_a_new_pass) {
  auto encoder = gpu.pair.first.create_command_encoder("e");
  {
    TrackedRenderPass pass = begin(encoder);
    pass.set_render_pipeline(*pipeline_a);
    pass.set_render_pipeline(*pipeline_a);
    pass.set_render_pipeline(*pipeline_b);
    pass.set_bind_group(0, *group_a);
    pass.draw(0, 3, 0, 1);
    // An identical draw must still be recorded, since it is work and not state.
    pass.draw(0, 3, 0, 1);
    EXPECT_EQ(count(pass, Op::SetPipeline), 2u);
    EXPECT_EQ(count(pass, Op::Draw), 2u);
  }
  {
    TrackedRenderPass pass = begin(encoder);
    // pipeline_b was the last one set in the pass before. It is forwarded again because a new pass
    // begins with nothing bound, so the remembered state must begin empty too.
    pass.set_render_pipeline(*pipeline_b);
    pass.set_bind_group(0, *group_a);
    pass.set_vertex_buffer(0, RenderBufferSlice::whole(*vertices));
    EXPECT_EQ(count(pass, Op::SetPipeline), 1u);
    EXPECT_EQ(count(pass, Op::SetBindGroup), 1u);
    EXPECT_EQ(count(pass, Op::SetVertexBuffer), 1u);
  }
}

TEST_F(TrackedPassTest, indices_beyond_the_limits_are_forwarded_for_the_front_end_to_report) {
  const gpu_core::Limits limits = gpu.pair.first.limits();
  auto seen = std::make_shared<std::vector<std::string>>();
  // The handler holds its own shared pointer to the list, so the list stays alive for as long as
  // the handler does.
  gpu.pair.first.set_error_handler(
      std::make_shared<const gpu_api::UncapturedErrorHandler>([seen](gpu_api::Error e) { seen->push_back(e.text()); }));
  auto encoder = gpu.pair.first.create_command_encoder("e");
  {
    TrackedRenderPass pass = begin(encoder);
    // Slots count from zero, so the limit itself is the first index out of range. The repeat is
    // forwarded as well: there is no remembered state for such a slot to compare with.
    pass.set_bind_group(limits.max_bind_groups, *group_a);
    pass.set_bind_group(limits.max_bind_groups, *group_a);
    pass.set_vertex_buffer(limits.max_vertex_buffers, {&*vertices, 0, 64});
    pass.set_vertex_buffer(limits.max_vertex_buffers, {&*vertices, 0, 64});
    EXPECT_EQ(count(pass, Op::SetBindGroup), 2u);
    EXPECT_EQ(count(pass, Op::SetVertexBuffer), 2u);
  }
  (void)std::move(encoder).finish();
  // Read after the encoder is finished, when errors from the recorded commands have been reported.
  EXPECT_FALSE(seen->empty());
}

}  // namespace
}  // namespace kelvo::render
