// The appended highlight function run as a compute kernel: on the Vulkan
// run (lavapipe) its results match the C++ model, for the documented case
// and for 10,000 seeded inputs; on the software back end the kernel is made
// and dispatched but computes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kelvo/game/native_raylit/ray_surfaces.hpp"
#include "kelvo/render/pipeline_testing/pipeline_test_gpu.hpp"

namespace kelvo::game::ray_surfaces {
namespace {

namespace bu = gpu_core::buffer_usage;

// Each input is (r, g, b, exposure); each output (r, g, b, 0).
const std::string KERNEL = std::string(R"(
@group(0) @binding(0) var<storage, read> inputs: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read_write> outputs: array<vec4<f32>>;
@compute @workgroup_size(64) fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= arrayLength(&inputs)) { return; }
  let v = inputs[id.x];
  outputs[id.x] = vec4<f32>(kelvo_ray_highlights(v.xyz, v.w), 0.0);
}
)") + std::string(highlights_function());

// Uploads the inputs, runs the kernel once over them and blocks until the results are read back.
// The length must be a multiple of four, one vec4 per input, and the result has the same length
// and layout.
std::vector<float> run_kernel(render::testing::PipelineTestGpu& gpu, const std::vector<float>& inputs) {
  const gpu_api::Device& device = gpu.device.device;
  const std::uint64_t bytes = inputs.size() * sizeof(float);
  const gpu_api::Buffer in = device.create_buffer({"inputs", bytes, bu::STORAGE | bu::COPY_DST, false});
  const gpu_api::Buffer out = device.create_buffer({"outputs", bytes, bu::STORAGE | bu::COPY_SRC, false});
  // WebGPU lets a MAP_READ buffer be combined only with COPY_DST, so the kernel cannot write to it
  // directly; the results are copied over from the storage buffer.
  const gpu_api::Buffer readback = device.create_buffer({"readback", bytes, bu::MAP_READ | bu::COPY_DST, false});
  std::vector<std::byte> raw(bytes);
  std::memcpy(raw.data(), inputs.data(), bytes);
  gpu.queue.queue.write_buffer(in, 0, raw);
  gpu_core::BindGroupLayoutDescriptor ld;
  ld.label = "highlights";
  ld.entries.resize(2);
  ld.entries[0].binding = 0;
  ld.entries[0].visibility = 4;
  // The binding kinds have to match the kernel's declarations, read for binding 0 and read_write
  // for binding 1, or pipeline creation fails validation.
  ld.entries[0].kind = gpu_core::BindingKind::ReadOnlyStorageBuffer;
  ld.entries[1].binding = 1;
  ld.entries[1].visibility = 4;
  ld.entries[1].kind = gpu_core::BindingKind::StorageBuffer;
  const gpu_api::BindGroupLayout layout = device.create_bind_group_layout(ld);
  const gpu_api::PipelineLayout pipeline_layout = device.create_pipeline_layout({"highlights", {&layout}, 0});
  const gpu_api::ShaderModule module = device.create_shader_module({"highlights", gpu_api::ShaderSourceKind::Wgsl, KERNEL});
  gpu_api::ComputePipelineDescriptor pd;
  pd.label = "highlights";
  // The descriptor holds pointers to the layout and module, so both must stay alive until the
  // pipeline has been created.
  pd.layout = &pipeline_layout;
  pd.stage.module = &module;
  pd.stage.entry_point = "main";
  const gpu_api::ComputePipeline pipeline = device.create_compute_pipeline(pd);
  gpu_api::BindGroupDescriptor bd;
  bd.label = "highlights";
  bd.layout = &layout;
  bd.entries.push_back({0, gpu_api::BindingResource{gpu_api::BufferBinding{&in, 0, std::nullopt}}});
  bd.entries.push_back({1, gpu_api::BindingResource{gpu_api::BufferBinding{&out, 0, std::nullopt}}});
  const gpu_api::BindGroup group = device.create_bind_group(bd);
  gpu_api::CommandEncoder encoder = device.create_command_encoder("highlights");
  {
    // The pass lives in its own block so that it ends before the encoder records the copy; an
    // encoder takes no other commands while a pass is open.
    gpu_api::ComputePassDescriptor pass_descriptor;
    pass_descriptor.label = "highlights";
    gpu_api::ComputePass pass = encoder.begin_compute_pass(pass_descriptor);
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, &group, {});
    // Rounds up to whole groups of 64: 10,001 inputs need (10001 + 63) / 64 = 157 groups. That is
    // 10,048 invocations, and the 47 surplus ones return at the kernel's length check.
    pass.dispatch_workgroups(static_cast<std::uint32_t>((inputs.size() / 4 + 63) / 64), 1, 1);
  }
  encoder.copy_buffer_to_buffer(out, 0, readback, 0, bytes);
  gpu.queue.queue.submit(std::move(encoder).finish());
  bool mapped = false;
  // The callback writes to a local by reference, so the flag is read only after the poll below has
  // driven the mapping.
  readback.slice(0, bytes).map_async(gpu_api::MapMode::Read, [&](gpu_api::MapResult r) { mapped = r.has_value(); });
  EXPECT_TRUE(device.poll(gpu_api::DevicePollRequest{true, std::nullopt, std::nullopt}).has_value());
  EXPECT_TRUE(mapped);
  std::vector<float> result(inputs.size(), 0.0f);
  // EXPECT_TRUE records a failure but carries on, so this returns early. The zeros keep the full
  // length, and the caller's indexing stays in range.
  if (!mapped) return result;
  auto view = readback.slice(0, bytes).get_mapped_range();
  EXPECT_TRUE(view.has_value());
  if (view) std::memcpy(result.data(), view->bytes().data(), bytes);
  return result;
}

TEST(RayHighlightsGpu, the_kernel_agrees_with_the_model_on_the_case_and_ten_thousand_seeded_inputs) {
  render::testing::PipelineTestGpu gpu("ray highlights");
  // The first input is the documented case: pure red at 20000 with exposure 0.0001, a product of
  // 2. It stays at index 0 for the exact checks below.
  std::vector<float> inputs = {20000.0f, 0.0f, 0.0f, 0.0001f};
  // A fixed seed repeats the same inputs on every run with the same standard library, so a
  // reported worst index can be looked up again.
  std::mt19937 rng(20261228);
  // Radiance over six decades, exposures from bright day to night.
  std::uniform_real_distribution<float> decade(-1.0f, 5.0f);
  // The draws are exponents, which spreads values evenly over magnitudes: radiance 0.1 to 100,000
  // and exposure about 0.00003 to 0.01. A plain uniform draw would hardly ever produce small
  // values.
  std::uniform_real_distribution<float> ev(-4.5f, -2.0f);
  for (int i = 0; i < 10000; ++i) {
    for (int c = 0; c < 3; ++c) inputs.push_back(std::pow(10.0f, decade(rng)));
    inputs.push_back(std::pow(10.0f, ev(rng)));
  }
  const std::vector<float> got = run_kernel(gpu, inputs);
  // Comes before the skip, so the software back end still verifies that the shader, layouts and
  // dispatch are valid.
  render::testing::PipelineTestGpu::expect_no_validation_errors();
  if (!render::testing::PipelineTestGpu::drawing()) GTEST_SKIP() << "the software back end computes nothing";
  EXPECT_NEAR(got[0], 1.677f, 1e-3f);
  // Exact zero, since black channels must not pick up any light from the red one.
  EXPECT_EQ(got[1], 0.0f);
  EXPECT_EQ(got[2], 0.0f);
  std::size_t worst = 0;
  double worst_error = 0.0;
  for (std::size_t i = 0; i < inputs.size() / 4; ++i) {
    const fw::Vec3 want = kelvo_ray_highlights({inputs[4 * i], inputs[4 * i + 1], inputs[4 * i + 2]}, inputs[4 * i + 3]);
    const float w[3] = {want.x, want.y, want.z};
    for (int c = 0; c < 3; ++c) {
      // The error is relative to the model's value. The floor of 1e-6 avoids dividing by zero for
      // black channels, where the limit then becomes an absolute 1e-11. For example, 2.00001
      // against 2 gives 5e-6 and passes.
      const double error = std::fabs(double(got[4 * i + c]) - w[c]) / std::max(std::fabs(double(w[c])), 1e-6);
      if (error > worst_error) worst_error = error, worst = i;
    }
  }
  EXPECT_LE(worst_error, 1e-5) << "input " << worst;
}

}  // namespace
}  // namespace kelvo::game::ray_surfaces
