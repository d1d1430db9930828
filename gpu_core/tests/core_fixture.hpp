#pragma once
// A core with one device on the back end of this run (software, or Vulkan
// with validation), and small helpers to make objects.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/gpu_core/global.hpp"
#include "kelvo/gpu_core/testing/test_backend.hpp"

namespace kelvo::gpu_core::testing {

class CoreTest : public ::testing::Test {
public:
  void SetUp() override {
    if (vulkan_missing()) GTEST_SKIP() << "no Vulkan device on this machine";
    core = make_test_core({}, software_native_features);
    adapter = core->request_adapter({}).value();
    auto dq = core->adapter_request_device(adapter, DeviceDescriptor{"dev", core->adapter_features(adapter),
                                                                     core->adapter_limits(adapter)});
    device = dq->first;
    queue = dq->second;
  }

  void TearDown() override {
    core.reset();  // releases every object, which validation checks too
    for (const auto& e : take_validation_errors()) ADD_FAILURE() << "Vulkan validation error: " << e;
  }

  // Native features the software adapter claims beyond its own, set by a
  // fixture's constructor (see make_test_core).
  std::uint64_t software_native_features = 0;

  // Tests of a feature the adapter of this run lacks skip with this.
  bool adapter_lacks(std::uint64_t native_feature) const {
    return (core->adapter_features(adapter).native & native_feature) == 0;
  }

  BufferId buffer(std::uint64_t size, std::uint32_t usage, bool mapped = false, const std::string& label = "") {
    auto r = core->device_create_buffer(device, BufferDescriptor{label, size, usage, mapped});
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  TextureId texture(std::uint32_t w, std::uint32_t h, TextureFormat format, std::uint32_t usage, std::uint32_t layers = 1) {
    TextureDescriptor d;
    d.size = {w, h, layers};
    d.format = format;
    d.usage = usage;
    auto r = core->device_create_texture(device, d);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.id;
  }

  // The description of a render pipeline on `on` whose shaders write
  // nothing, for a test to adjust.
  RenderPipelineDescriptor empty_render_pipeline_descriptor(DeviceId on) {
    auto m = core->device_create_shader_module(on, ShaderModuleDescriptor{"m", R"(
      @vertex fn vs() -> @builtin(position) vec4f { return vec4f(); }
      @fragment fn fs() -> @location(0) vec4f { return vec4f(); }
    )", {}});
    EXPECT_FALSE(m.error);
    RenderPipelineDescriptor pd;
    pd.vertex.module = m.id;
    pd.fragment = ProgrammableStage{m.id};
    pd.targets.push_back(ColorTargetState{});
    return pd;
  }

  // A render pipeline whose shaders write nothing: enough for draws that
  // are recorded and logged.
  RenderPipelineId empty_render_pipeline() {
    auto p = core->device_create_render_pipeline(device, empty_render_pipeline_descriptor(device));
    EXPECT_FALSE(p.error) << p.error->message;
    return p.id;
  }

  CommandEncoderId encoder(const std::string& label = "") {
    return core->device_create_command_encoder(device, CommandEncoderDescriptor{label}).id;
  }

  CommandBufferId finish(CommandEncoderId e) {
    auto [cb, err] = core->command_encoder_finish(e, "");
    EXPECT_FALSE(err) << err->message;
    core->command_encoder_drop(e);
    return cb;
  }

  SubmissionIndex submit(std::vector<CommandBufferId> cbs) {
    auto [index, err] = core->queue_submit(queue, cbs);
    EXPECT_FALSE(err) << err->message;
    for (auto cb : cbs) core->command_buffer_drop(cb);
    return index;
  }

  // Expects no error when `part` is null, else a validation error whose
  // message holds `part`.
  static void expect_validation(const std::optional<CoreError>& error, const char* part) {
    if (part == nullptr) {
      EXPECT_FALSE(error) << error->message;
      return;
    }
    ASSERT_TRUE(error) << "no error; expected one with: " << part;
    EXPECT_EQ(error->kind, ErrorKind::Validation);
    EXPECT_NE(error->message.find(part), std::string::npos) << error->message;
  }

  void poll() { ASSERT_TRUE(core->device_poll(device, PollRequest{true, std::nullopt, std::nullopt}).has_value()); }

  static std::vector<std::byte> bytes(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
  }
  static std::vector<std::byte> filled(std::size_t n, int value) { return std::vector<std::byte>(n, static_cast<std::byte>(value)); }

  // Log lines that start with `prefix`, in order.
  std::vector<std::string> log_lines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : core->call_log()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

  std::shared_ptr<Core> core;
  AdapterId adapter;
  DeviceId device;
  QueueId queue;
};

}  // namespace kelvo::gpu_core::testing
