// The kelvo_game modules of the material shaders run as compute kernels on
// the Vulkan device (lavapipe on CI) over seeded inputs and are compared
// with a C++ model of the same formulas (relative 1e-5): the 4c² decode,
// the clamped level of detail, the wet film and its capped weight, the
// lens ridges and shaping, the room ray with components near 0 and the
// flat far panes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "kelvo/game/shaders/material_shaders.hpp"
#include "material_shader_model.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::game::shaders {
namespace {

namespace gc = kelvo::gpu_core;
using namespace model;

// ---------------------------------------------------------------- the device

class MaterialShaderKernels : public ::testing::Test {
protected:
  void SetUp() override {
    gc::vulkan::VulkanOptions options;
    options.validation = true;
    // Messages are collected here and turned into failures in TearDown, so one from any stage of
    // the run fails the test, even if every number matched.
    options.on_validation_error = [this](const std::string& m) { validation_errors_.push_back(m); };
    core_ = gc::vulkan::create_vulkan_core({}, options);
    // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is, so it
    // must cope with a fixture whose device_ and queue_ were never filled.
    if (core_->enumerate_adapters(gc::ALL_BACKENDS_MASK).empty()) GTEST_SKIP() << "no Vulkan device on this machine";
    const gc::AdapterId adapter = core_->request_adapter({}).value();
    // Asks for all the features and limits the adapter reports, so a kernel is not held to smaller
    // default limits.
    auto dq = core_->adapter_request_device(
        adapter, gc::DeviceDescriptor{"kernels", core_->adapter_features(adapter), core_->adapter_limits(adapter)});
    ASSERT_TRUE(dq.has_value());
    device_ = dq->first;
    queue_ = dq->second;
  }
  void TearDown() override {
    // The core goes before the list is read, so that messages raised while it shuts down are
    // reported too. It also has to go while the fixture is alive, because its callback writes
    // through `this`.
    core_.reset();
    for (const auto& m : validation_errors_) ADD_FAILURE() << "Vulkan validation error: " << m;
  }

  // The module's text with a kernel that reads one row per invocation and
  // writes `body`'s vec4 result.
  std::vector<Row> run(std::string_view module, const std::string& body, const std::vector<Row>& inputs) {
    // The kernel is appended to the module's own text, so `body` can call the module's functions
    // by name, and it sees the current row as `v`. The names inp, outp and main must therefore
    // stay unused in the modules.
    const std::string wgsl = std::string(material_shader_source(module)) +
                             "\n@group(0) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n"
                             "@group(0) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n"
                             "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
                             "  let v = inp[id.x];\n  outp[id.x] = " + body + ";\n}\n";
    using namespace gc::buffer_usage;
    // A Row is four floats, 16 bytes, the same stride as array<vec4<f32>>, so rows are copied to
    // and from the buffers without padding. 302 rows take 4832 bytes.
    const std::uint64_t bytes = inputs.size() * sizeof(Row);
    // Binding numbers and access kinds must agree with the two var declarations in the WGSL above:
    // 0 is read only, 1 is written.
    std::vector<gc::BindGroupLayoutEntry> entries{
        gc::BindGroupLayoutEntry{0, 4, gc::BindingKind::ReadOnlyStorageBuffer, false, {}},
        gc::BindGroupLayoutEntry{1, 4, gc::BindingKind::StorageBuffer, false, {}}};
    const auto layout = core_->device_create_bind_group_layout(device_, gc::BindGroupLayoutDescriptor{"k", entries}).id;
    const auto pl = core_->device_create_pipeline_layout(device_, gc::PipelineLayoutDescriptor{"k", {layout}, 0}).id;
    auto m = core_->device_create_shader_module(device_, gc::ShaderModuleDescriptor{"k", wgsl, {}});
    EXPECT_FALSE(m.error) << (m.error ? m.error->message : "") << "\n" << wgsl;
    // The empty result stops the caller at compare's size check, and the tests' own loops over the
    // rows then do nothing.
    if (m.error) return {};
    auto p = core_->device_create_compute_pipeline(device_, gc::ComputePipelineDescriptor{"k", pl, gc::ProgrammableStage{m.id, {}, {}}, {}});
    EXPECT_FALSE(p.error);
    if (p.error) return {};
    const auto in = core_->device_create_buffer(device_, gc::BufferDescriptor{"in", bytes, STORAGE | COPY_DST, false}).id;
    const auto out = core_->device_create_buffer(device_, gc::BufferDescriptor{"out", bytes, STORAGE | COPY_SRC, false}).id;
    std::vector<std::byte> raw(bytes);
    std::memcpy(raw.data(), inputs.data(), bytes);
    EXPECT_FALSE(core_->queue_write_buffer(queue_, in, 0, raw));
    gc::BindGroupDescriptor bd{"k", layout, {}};
    // Binding 0 gets the input buffer and binding 1 the output, in the order of the layout
    // entries.
    for (std::uint32_t b = 0; b < 2; ++b)
      bd.entries.push_back(gc::BindGroupEntry{
          b, gc::BindingResource{gc::BindingResource::Kind::Buffer, {gc::BufferBinding{b == 0 ? in : out, 0, {}}}, {}, {}, {}}});
    const auto group = core_->device_create_bind_group(device_, bd);
    EXPECT_FALSE(group.error);
    const gc::CommandEncoderId e = core_->device_create_command_encoder(device_, {}).id;
    auto [pass, err] = core_->command_encoder_begin_compute_pass(e, gc::ComputePassDescriptor{"k", {}});
    EXPECT_FALSE(err);
    using Op = gc::PassCommand::Op;
    EXPECT_FALSE(core_->compute_pass_record(pass, gc::PassCommand{Op::SetPipeline, p.id.raw, 0, {}, {}}));
    EXPECT_FALSE(core_->compute_pass_record(pass, gc::PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}, {}}));
    // With a workgroup size of 1, one workgroup per row gives one invocation per row, and id.x
    // runs from 0 to the row count less one. The row count is thus bound by the device's limit on
    // workgroups per dimension.
    EXPECT_FALSE(core_->compute_pass_record(
        pass, gc::PassCommand{Op::Dispatch, 0, 0, {static_cast<std::uint32_t>(inputs.size()), 1, 1}, {}}));
    EXPECT_FALSE(core_->compute_pass_end(pass));
    auto [cb, finish_err] = core_->command_encoder_finish(e, "");
    EXPECT_FALSE(finish_err);
    EXPECT_FALSE(core_->queue_submit(queue_, std::span(&cb, 1)).second);
    core_->command_buffer_drop(cb);
    core_->command_encoder_drop(e);
    const auto got = core_->debug_read_buffer(out);
    std::vector<Row> rows(inputs.size());
    // A read-back that is too short leaves the rows at zero, which compare reports wherever the
    // model is not near zero, instead of copying past the end of `got`.
    if (got.size() >= bytes) std::memcpy(rows.data(), got.data(), bytes);
    core_->bind_group_drop(group.id);
    core_->buffer_drop(in);
    core_->buffer_drop(out);
    return rows;
  }

  // The assertion on the sizes leaves only this function, not the calling test, so code after the
  // call still runs and must not assume a full result.
  static void compare(const std::vector<Row>& inputs, const std::vector<Row>& got,
                      const std::function<Row(const Row&)>& model) {
    ASSERT_EQ(got.size(), inputs.size());
    int failures = 0;
    // The limit is tested between rows, so a row that starts at 9 failures can still bring the
    // total to 13.
    for (std::size_t i = 0; i < inputs.size() && failures < 10; ++i) {
      const Row want = model(inputs[i]);
      for (int j = 0; j < 4; ++j) {
        // The allowance is 1e-5 absolute up to a magnitude of 1 and relative above it: a wanted
        // 160 may be off by 0.0016. The negated form makes a NaN fail, since any comparison with
        // NaN is false.
        if (!(std::abs(got[i][j] - want[j]) <= 1e-5f * std::max(1.0f, std::abs(want[j])))) {
          ADD_FAILURE() << "row " << i << " [" << j << "]: " << got[i][j] << " against " << want[j] << " (inputs "
                        << inputs[i][0] << ", " << inputs[i][1] << ", " << inputs[i][2] << ", " << inputs[i][3] << ")";
          ++failures;
        }
      }
    }
  }

  std::shared_ptr<gc::Core> core_;
  gc::DeviceId device_{};
  gc::QueueId queue_{};
  // Declared after core_, so it would be destroyed before it; TearDown's reset keeps the callback
  // from writing to a dead vector.
  std::vector<std::string> validation_errors_;
};

TEST_F(MaterialShaderKernels, city_radiance_decodes_4c2_and_clamps_the_level_of_detail) {
  const KernelCase c = city_radiance_case();
  const auto got = run(c.module, c.body, c.inputs);
  compare(c.inputs, got, c.model);
  // Slot 2 is the level of detail. The kernel passes 7 mips, so levels end at 6, and the fixed
  // rows with biases -30 and 40 reach both ends.
  for (const Row& r : got) {
    EXPECT_GE(r[2], 0.0f);
    EXPECT_LE(r[2], 6.0f);
  }
}

TEST_F(MaterialShaderKernels, the_wet_film_follows_the_model_and_its_weight_never_passes_0_9) {
  const KernelCase c = wet_film_case();
  const auto got = run(c.module, c.body, c.inputs);
  compare(c.inputs, got, c.model);
  for (const Row& r : got) EXPECT_LE(r[3], 0.9f);
}

TEST_F(MaterialShaderKernels, lens_ridges_and_shaping_per_pattern) {
  const KernelCase c = lens_optics_case();
  compare(c.inputs, run(c.module, c.body, c.inputs), c.model);
}

TEST_F(MaterialShaderKernels, room_rays_near_axis_stay_finite_and_far_panes_are_flat) {
  const KernelCase c = window_room_case();
  const auto got = run(c.module, c.body, c.inputs);
  compare(c.inputs, got, c.model);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Slots 0 and 3 are the room exit and the box hit, the two results that depend on inverted
    // direction components.
    EXPECT_TRUE(std::isfinite(got[i][0]) && std::isfinite(got[i][3])) << i;
    // From a footprint of 0.24 the fade is complete and the result is exactly 0, hence no
    // tolerance. The fixed rows at 0.3, 0.25 and 0.24 take this branch whatever the seed gives.
    if (c.inputs[i][3] >= 0.24f) { EXPECT_EQ(got[i][1], 0.0f) << i; }
  }
}

}  // namespace
}  // namespace kelvo::game::shaders
