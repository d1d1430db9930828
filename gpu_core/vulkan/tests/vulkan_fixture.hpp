#pragma once
// A core over the Vulkan back end with the validation layer on (when
// installed); every validation error fails the running test. Tests skip
// only when the machine has no Vulkan device.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::gpu_core::vulkan::testing {

class VulkanTest : public ::testing::Test {
public:
  void SetUp() override {
    VulkanOptions options;
    options.validation = true;
    options.on_validation_error = [this](const std::string& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(m);
    };
    core = create_vulkan_core({}, options);
    auto adapters = core->enumerate_adapters(ALL_BACKENDS_MASK);
    if (adapters.empty()) GTEST_SKIP() << "no Vulkan device on this machine";
    auto a = core->request_adapter({});
    ASSERT_TRUE(a.has_value());
    adapter = *a;
    auto dq = core->adapter_request_device(adapter, DeviceDescriptor{"dev", core->adapter_features(adapter),
                                                                     core->adapter_limits(adapter)});
    ASSERT_TRUE(dq.has_value()) << dq.error().error.message;
    device = dq->first;
    queue = dq->second;
  }

  void TearDown() override {
    core.reset();  // destroys every object: the layer checks their release too
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : errors_) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  BufferId buffer(std::uint64_t size, std::uint32_t usage) {
    auto r = core->device_create_buffer(device, BufferDescriptor{"", size, usage, false});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  TextureId texture(const TextureDescriptor& d) {
    auto r = core->device_create_texture(device, d);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  void submit(CommandEncoderId e) {
    auto [cb, err] = core->command_encoder_finish(e, "");
    ASSERT_FALSE(err) << err->message;
    auto [index, serr] = core->queue_submit(queue, std::vector<CommandBufferId>{cb});
    ASSERT_FALSE(serr) << serr->message;
    core->command_buffer_drop(cb);
    core->command_encoder_drop(e);
  }

  std::vector<std::byte> read(BufferId b) { return core->debug_read_buffer(b); }

  // A render pipeline of module `m`'s vertex and fragment entry points that
  // reads vec2 positions from vertex buffer 0 and writes one RGBA8 target.
  RenderPipelineId positions_pipeline(ShaderModuleId m) {
    RenderPipelineDescriptor rp;
    rp.vertex = ProgrammableStage{m};
    rp.fragment = ProgrammableStage{m};
    rp.vertex_buffers.push_back(VertexBufferLayout{8, VertexStepMode::Vertex, {VertexAttribute{static_cast<std::uint32_t>(fw::VertexFormat::Float32x2), 0, 0}}});
    rp.targets.push_back(ColorTargetState{TextureFormat::Rgba8Unorm});
    auto pipeline = core->device_create_render_pipeline(device, rp);
    EXPECT_FALSE(pipeline.error) << pipeline.error->message;
    return pipeline.id;
  }

  // A render pass over a width x height RGBA8 target cleared to transparent
  // black, on an encoder of its own.
  struct ClearedPass {
    TextureId target;
    CommandEncoderId encoder;
    RenderPassState pass;
  };
  ClearedPass begin_cleared_pass(std::uint32_t width, std::uint32_t height) {
    TextureDescriptor td;
    td.size = {width, height, 1};
    td.usage = texture_usage::RENDER_ATTACHMENT | texture_usage::COPY_SRC;
    ClearedPass out{texture(td), core->device_create_command_encoder(device, {}).id, {}};
    RenderPassDescriptor pd;
    pd.color_attachments.push_back(ColorAttachment{core->texture_create_view(out.target, {}).id, std::nullopt, std::nullopt,
                                                   LoadOpKind::Clear, Color{0, 0, 0, 0}});
    auto [pass, err] = core->command_encoder_begin_render_pass(out.encoder, pd);
    EXPECT_FALSE(err);
    out.pass = std::move(pass);
    return out;
  }

  // Draws `xy` (clip-space vec2 positions, one triangle per three) with
  // `pipeline` and, when given, `group` at index 0 into a cleared
  // size x size RGBA8 target; returns the target's texels.
  std::vector<std::byte> draw_triangles(RenderPipelineId pipeline, std::optional<BindGroupId> group, const std::vector<float>& xy,
                                        std::uint32_t size) {
    BufferId vb = buffer(xy.size() * 4, buffer_usage::VERTEX | buffer_usage::COPY_DST);
    std::vector<std::byte> bytes(xy.size() * 4);
    std::memcpy(bytes.data(), xy.data(), bytes.size());
    EXPECT_FALSE(core->queue_write_buffer(queue, vb, 0, bytes));
    auto [target, e, pass] = begin_cleared_pass(size, size);
    using Op = PassCommand::Op;
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetPipeline, pipeline.raw}));
    if (group) {
      EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetBindGroup, group->raw, 0, {0}}));
    }
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::SetVertexBuffer, vb.raw, 0, {0, 0, xy.size() * 4}}));
    EXPECT_FALSE(core->render_pass_record(pass, PassCommand{Op::Draw, 0, 0, {static_cast<std::uint64_t>(xy.size() / 2), 1, 0, 0}}));
    EXPECT_FALSE(core->render_pass_end(pass));
    submit(e);
    return core->debug_read_texture(target);
  }

  std::shared_ptr<Core> core;
  AdapterId adapter;
  DeviceId device;
  QueueId queue;

private:
  std::mutex mutex_;
  std::vector<std::string> errors_;
};

}  // namespace kelvo::gpu_core::vulkan::testing
