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
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"

namespace kelvo::game::shaders {
namespace {

namespace gc = kelvo::gpu_core;
using Row = std::array<float, 4>;

// ---------------------------------------------------------------- C++ model

float clampf(float x, float lo, float hi) { return std::min(std::max(x, lo), hi); }
float mixf(float a, float b, float t) { return a * (1.0f - t) + b * t; }
float smooth(float e0, float e1, float x) {
  const float t = clampf((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}
float lod(float roughness, float bias, float mips) { return clampf(roughness * 4.5f + bias, 0.0f, std::max(mips - 1.0f, 0.0f)); }
float depressions(float x, float z) {
  return 0.50f + 0.25f * std::sin(x * 0.31f + z * 0.47f) + 0.16f * std::sin(x * -0.77f + z * 0.23f) +
         0.09f * std::cos(x * 0.11f + z * -1.17f);
}
float film(float d, float wet) { return smooth(0.60f - 0.46f * wet, 0.94f - 0.28f * wet, d) * wet; }
float wet_fresnel(float ndv) { return 0.0204f + 0.9796f * std::pow(1.0f - clampf(ndv, 0.0f, 1.0f), 5.0f); }
float ridges(float phase, float width) {
  const float visible = 1.0f - smooth(0.25f, 0.85f, width);
  return 0.5f + 0.5f * std::cos(6.28318530718f * phase) * visible;
}
float lens(std::uint32_t pattern, float u, float v, float wu, float wv, bool clear) {
  const float r = 1.0f - v;
  if (pattern == 11) return mixf(0.18f, 1.14f, ridges(u * 20, wu * 20)) * mixf(0.37f, 1.0f, 1.0f - smooth(0.72f, 1.0f, r));
  if (pattern == 12 && !clear) return mixf(0.19f, 1.18f, 1.0f - smooth(0.55f, 1.0f, r));
  if (pattern == 13 || pattern == 16)
    return mixf(0.30f, 1.05f, 1.0f - smooth(0.26f, 0.49f, std::abs(v - 0.5f))) * mixf(0.64f, 1.10f, ridges(u * 27, wu * 27));
  if (pattern == 14) return mixf(0.61f, 1.32f, ridges(u * 22, wu * 22) * ridges(v * 11, wv * 11));
  return 1.0f;
}
float safe_inv(float d) { return (d < 0.0f ? -1.0f : 1.0f) / std::max(std::abs(d), 0.0001f); }
float exit_distance(const std::array<float, 3>& s, const std::array<float, 3>& d, const std::array<float, 3>& size) {
  const std::array<float, 3> lo{-0.5f * size[0], 0.0f, 0.0f}, hi{0.5f * size[0], size[1], size[2]};
  float t = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const float inv = safe_inv(d[i]);
    t = std::min(t, std::max((lo[i] - s[i]) * inv, (hi[i] - s[i]) * inv));
  }
  return t;
}
float visibility(float footprint) { return 1.0f - smooth(0.10f, 0.24f, footprint); }
float glazing(float f) { return 1.0f - (1.0f - f) * (1.0f - 0.68f * f); }

// ---------------------------------------------------------------- the device

class MaterialShaderKernels : public ::testing::Test {
protected:
  void SetUp() override {
    gc::vulkan::VulkanOptions options;
    options.validation = true;
    options.on_validation_error = [this](const std::string& m) { validation_errors_.push_back(m); };
    core_ = gc::vulkan::create_vulkan_core({}, options);
    if (core_->enumerate_adapters(gc::ALL_BACKENDS_MASK).empty()) GTEST_SKIP() << "no Vulkan device on this machine";
    const gc::AdapterId adapter = core_->request_adapter({}).value();
    auto dq = core_->adapter_request_device(
        adapter, gc::DeviceDescriptor{"kernels", core_->adapter_features(adapter), core_->adapter_limits(adapter)});
    ASSERT_TRUE(dq.has_value());
    device_ = dq->first;
    queue_ = dq->second;
  }
  void TearDown() override {
    core_.reset();
    for (const auto& m : validation_errors_) ADD_FAILURE() << "Vulkan validation error: " << m;
  }

  // The module's text with a kernel that reads one row per invocation and
  // writes `body`'s vec4 result.
  std::vector<Row> run(std::string_view module, const std::string& body, const std::vector<Row>& inputs) {
    const std::string wgsl = std::string(material_shader_source(module)) +
                             "\n@group(0) @binding(0) var<storage, read> inp: array<vec4<f32>>;\n"
                             "@group(0) @binding(1) var<storage, read_write> outp: array<vec4<f32>>;\n"
                             "@compute @workgroup_size(1) fn main(@builtin(global_invocation_id) id: vec3<u32>) {\n"
                             "  let v = inp[id.x];\n  outp[id.x] = " + body + ";\n}\n";
    using namespace gc::buffer_usage;
    const std::uint64_t bytes = inputs.size() * sizeof(Row);
    std::vector<gc::BindGroupLayoutEntry> entries{
        gc::BindGroupLayoutEntry{0, 4, gc::BindingKind::ReadOnlyStorageBuffer, false, {}},
        gc::BindGroupLayoutEntry{1, 4, gc::BindingKind::StorageBuffer, false, {}}};
    const auto layout = core_->device_create_bind_group_layout(device_, gc::BindGroupLayoutDescriptor{"k", entries}).id;
    const auto pl = core_->device_create_pipeline_layout(device_, gc::PipelineLayoutDescriptor{"k", {layout}, 0}).id;
    auto m = core_->device_create_shader_module(device_, gc::ShaderModuleDescriptor{"k", wgsl, {}});
    EXPECT_FALSE(m.error) << (m.error ? m.error->message : "") << "\n" << wgsl;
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
    if (got.size() >= bytes) std::memcpy(rows.data(), got.data(), bytes);
    core_->bind_group_drop(group.id);
    core_->buffer_drop(in);
    core_->buffer_drop(out);
    return rows;
  }

  static void compare(const std::vector<Row>& inputs, const std::vector<Row>& got,
                      const std::function<Row(const Row&)>& model) {
    ASSERT_EQ(got.size(), inputs.size());
    int failures = 0;
    for (std::size_t i = 0; i < inputs.size() && failures < 10; ++i) {
      const Row want = model(inputs[i]);
      for (int j = 0; j < 4; ++j) {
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
  std::vector<std::string> validation_errors_;
};

std::vector<Row> seeded(std::uint32_t seed, std::size_t n, std::array<std::pair<float, float>, 4> ranges,
                        std::vector<Row> fixed = {}) {
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < n; ++i) {
    Row r{};
    for (int j = 0; j < 4; ++j) r[j] = std::uniform_real_distribution<float>(ranges[j].first, ranges[j].second)(rng);
    fixed.push_back(r);
  }
  return fixed;
}

TEST_F(MaterialShaderKernels, city_radiance_decodes_4c2_and_clamps_the_level_of_detail) {
  // (c, bias, roughness): biases far outside the mip range included.
  const auto inputs = seeded(1, 300, {{{0, 1}, {0, 1}, {-9, 9}, {0, 1}}}, {{1, 0.5f, -30, 0}, {0, 1, 40, 1}});
  const auto got = run("kelvo_game/city_radiance.wesl",
                       "vec4<f32>(decode_city_view(vec3<f32>(v.x, v.y, v.x)).xy, city_view_lod(v.w, v.z, 7.0), "
                       "mix_city_views(vec3<f32>(v.x), vec3<f32>(v.y), vec2<f32>(v.w, v.z)).x)",
                       inputs);
  compare(inputs, got, [](const Row& v) {
    const float mixed = (v[3] > 0 ? 4 * v[0] * v[0] * v[3] : 0.0f) + (v[2] > 0 ? 4 * v[1] * v[1] * v[2] : 0.0f);
    return Row{4 * v[0] * v[0], 4 * v[1] * v[1], lod(v[3], v[2], 7), mixed};
  });
  for (const Row& r : got) {
    EXPECT_GE(r[2], 0.0f);
    EXPECT_LE(r[2], 6.0f);
  }
}

TEST_F(MaterialShaderKernels, the_wet_film_follows_the_model_and_its_weight_never_passes_0_9) {
  // (x, z, wetness, n.v); strengths up to 3 push the weight to its cap.
  const auto inputs = seeded(2, 300, {{{-40, 40}, {-40, 40}, {0, 1}, {0, 0.999f}}});
  const auto got = run("kelvo_game/wet_film.wesl",
                       "vec4<f32>(wet_depressions(v.xy), wet_film(wet_depressions(v.xy), v.z), wet_fresnel(v.w), "
                       "wet_weight(wet_fresnel(v.w) * 4.0, wet_film(wet_depressions(v.xy), v.z), 3.0))",
                       inputs);
  compare(inputs, got, [](const Row& v) {
    const float d = depressions(v[0], v[1]);
    const float f = film(d, v[2]);
    return Row{d, f, wet_fresnel(v[3]), clampf(wet_fresnel(v[3]) * 4.0f * f * 3.0f, 0.0f, 0.9f)};
  });
  for (const Row& r : got) EXPECT_LE(r[3], 0.9f);
}

TEST_F(MaterialShaderKernels, lens_ridges_and_shaping_per_pattern) {
  // (u, v, width, pattern selector); pattern 12 with a clear lens is flat.
  const auto inputs = seeded(3, 300, {{{0, 1}, {0, 1}, {0, 1.2f}, {0, 7}}});
  static constexpr std::array<std::uint32_t, 7> PATTERNS{11, 12, 13, 14, 16, 0, 12};
  const auto got = run("kelvo_game/lens_optics.wesl",
                       "vec4<f32>(optical_ridges(v.x * 20.0, v.z), "
                       "lens_brightness(array<u32, 7>(11u, 12u, 13u, 14u, 16u, 0u, 12u)[min(u32(v.w), 6u)], v.xy, "
                       "vec2<f32>(v.z, v.z * 0.5), u32(v.w) >= 6u), clear_lens_alpha(1.5, v.y, v.x), 0.0)",
                       inputs);
  compare(inputs, got, [](const Row& v) {
    const std::uint32_t sel = std::min(static_cast<std::uint32_t>(v[3]), 6u);
    const float f0 = std::pow((1.5f - 1.0f) / (1.5f + 1.0f), 2.0f);
    const float alpha = mixf(v[1], 0.66f, mixf(f0, 1.0f, std::pow(1.0f - clampf(v[0], 0, 1), 5.0f)));
    return Row{ridges(v[0] * 20, v[2]), lens(PATTERNS[sel], v[0], v[1], v[2], v[2] * 0.5f, sel >= 6), alpha, 0.0f};
  });
}

TEST_F(MaterialShaderKernels, room_rays_near_axis_stay_finite_and_far_panes_are_flat) {
  // (direction x, y, z, footprint); some components exactly 0 or tiny.
  auto inputs = seeded(4, 300, {{{-1, 1}, {-1, 1}, {0.001f, 1}, {0, 0.4f}}},
                       {{0, 0, 1, 0.3f}, {1e-7f, -1e-7f, 1, 0.25f}, {0, 1, 0.001f, 0.05f}, {-1, 0, 0.00001f, 0.24f}});
  const auto got = run("kelvo_game/window_room.wesl",
                       "vec4<f32>(room_exit_distance(vec3<f32>(0.0, 1.3, 0.022), v.xyz, vec3<f32>(3.0, 2.6, 4.0)), "
                       "interior_visibility(v.w), double_glazing_reflectance(v.w), "
                       "box_hit_distance(vec3<f32>(0.0, 1.3, 0.022), v.xyz, vec3<f32>(5.0, 0.0, 1.0), vec3<f32>(6.0, 0.5, 1.6)))",
                       inputs);
  compare(inputs, got, [](const Row& v) {
    const std::array<float, 3> s{0.0f, 1.3f, 0.022f}, d{v[0], v[1], v[2]};
    float near = -INFINITY, far = INFINITY;
    const std::array<float, 3> lo{5, 0, 1}, hi{6, 0.5f, 1.6f};
    for (int i = 0; i < 3; ++i) {
      const float inv = safe_inv(d[i]);
      const float a = (lo[i] - s[i]) * inv, b = (hi[i] - s[i]) * inv;
      near = std::max(near, std::min(a, b));
      far = std::min(far, std::max(a, b));
    }
    const float hit = far >= std::max(near, 0.0f) ? std::max(near, 0.0f) : 10000.0f;
    return Row{exit_distance(s, d, {3, 2.6f, 4}), visibility(v[3]), glazing(v[3]), hit};
  });
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(std::isfinite(got[i][0]) && std::isfinite(got[i][3])) << i;
    if (inputs[i][3] >= 0.24f) { EXPECT_EQ(got[i][1], 0.0f) << i; }
  }
}

}  // namespace
}  // namespace kelvo::game::shaders
