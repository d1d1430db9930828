// The guide compute shader on the Vulkan device: it translates and passes
// spirv-val, and one step of 199 guides equals the CPU solver's step
// (without scalp contact) within 1e-5 m.

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "kelvo/digitaltwin/hair_physics/cpu_solver.hpp"
#include "kelvo/digitaltwin/hair_physics/gpu/guide_words.hpp"
#include "kelvo/gpu_core/vulkan/vulkan_backend.hpp"
#include "kelvo/gpu_core/wgsl/spirv.hpp"
#include "kelvo/gpu_core/wgsl/translator.hpp"

namespace kelvo::digitaltwin::hair::hair_physics::gpu {
namespace {

namespace gc = kelvo::gpu_core;
using fw::Vec3;

std::string shader_text() {
  std::ifstream in(KELVO_HAIR_PHYSICS_SHADER, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "" when spirv-val accepts the module (or is not installed), else its
// complaint.
std::string spirv_val(const std::vector<std::uint32_t>& words) {
  const std::string tool = KELVO_SPIRV_VAL;
  if (tool.empty()) return "";
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kelvo_hair_physics_" + std::to_string(::getpid()) + ".spv");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  }
  const std::filesystem::path log = file.string() + ".log";
  const int rc = std::system((tool + " --target-env vulkan1.1 " + file.string() + " > " + log.string() + " 2>&1").c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(file);
  std::filesystem::remove(log);
  return rc == 0 ? "" : text.str() + " (spirv-val failed)";
}

TEST(HairGuideCompute, the_shader_passes_the_translator_and_spirv_val) {
  const std::string source = shader_text();
  ASSERT_FALSE(source.empty()) << KELVO_HAIR_PHYSICS_SHADER;
  auto module = gc::wgsl::translate(source, gc::wgsl::DeviceCaps{});
  ASSERT_TRUE(module.has_value()) << module.error().message << " at " << module.error().line << ":"
                                  << module.error().column;
  auto words = gc::wgsl::to_spirv(*module, {});
  ASSERT_TRUE(words.has_value()) << words.error().message;
  EXPECT_EQ(spirv_val(*words), "");
}

// 199 guides of 3 to 16 points hanging from a head, moved off rest so the
// step has velocity, stretch and bend to work on, with spheres in reach.
struct Scene {
  HairGuideRest rest;
  fw::Mat4 head;
  Spheres spheres;
  HairPhysicsSettings settings;
};

Scene scene() {
  Scene s;
  std::mt19937 rng(199);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  s.rest.revision = 11;
  for (int g = 0; g < 199; ++g) {
    const std::size_t points = 3 + static_cast<std::size_t>(g % 14);
    const Vec3 root(0.1f * unit(rng), 0.1f + 0.02f * unit(rng), 0.1f * unit(rng));
    std::vector<Vec3> pts;
    for (std::size_t j = 0; j < points; ++j) pts.push_back(root + Vec3(0.003f * j, -0.02f * j, 0.0f));
    s.rest.guides.push_back(pts);
  }
  s.head = fw::Mat4::from_rotation_translation(fw::Quat::from_rotation_y(0.4f), Vec3(0.5f, 1.6f, -0.2f));
  s.settings = HairPhysicsSettings::fallback();
  s.settings.wind = Vec3(2.0f, 0.0f, -1.0f);
  for (fw::Vec4& sp : s.spheres) sp = ABSENT_SPHERE;
  s.spheres[0] = fw::Vec4(s.head.transform_point3(s.settings.head_offset), s.settings.head_radius + 0.002f);
  s.spheres[1] = fw::Vec4(s.head.transform_point3(Vec3(0.0f, -0.3f, 0.05f)), 0.2f);
  return s;
}

HairGuideMotion moved_motion(const Scene& s) {
  HairGuideMotion m = HairGuideMotion::from_rest(s.rest, s.head, HairGuideStatus::Rest);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-0.004f, 0.004f);
  for (std::size_t g = 0; g < m.positions.size(); ++g) {
    for (std::size_t j = 1; j < m.positions[g].size(); ++j) {
      m.positions[g][j] = m.positions[g][j] + Vec3(unit(rng), unit(rng), unit(rng));
      m.previous[g][j] = m.previous[g][j] + Vec3(unit(rng), unit(rng), unit(rng));
    }
  }
  return m;
}

TEST(HairGuideCompute, one_round_trip_of_199_guides_matches_the_cpu_solver) {
  const Scene s = scene();
  const std::size_t n = s.rest.guides.size();

  // The CPU reference: one step on a motion whose last head pose is the
  // current one, so the step pose is the head and the targets match the
  // uploaded ones.
  HairGuideMotion cpu = moved_motion(s);
  cpu.status = HairGuideStatus::Cpu;
  cpu.active_guides = n;
  CpuStepInput in;
  in.settings = s.settings;
  in.budget = n;
  in.dt = SOLVER_STEP_S;
  in.head = s.head;
  in.spheres = s.spheres;
  const HairGuideMotion start = moved_motion(s);
  const std::vector<std::uint32_t> input = input_words(start, s.rest, n, s.settings, s.spheres, s.head, 1);
  ASSERT_EQ(step_guides_cpu(cpu, s.rest, in), 1);

  std::vector<std::string> validation_errors;
  gc::vulkan::VulkanOptions options;
  options.validation = true;
  options.on_validation_error = [&](const std::string& m) { validation_errors.push_back(m); };
  auto core = gc::vulkan::create_vulkan_core({}, options);
  if (core->enumerate_adapters(gc::ALL_BACKENDS_MASK).empty()) GTEST_SKIP() << "no Vulkan device on this machine";
  gc::AdapterId adapter = core->request_adapter({}).value();
  auto dq = core->adapter_request_device(
      adapter, gc::DeviceDescriptor{"hair", core->adapter_features(adapter), core->adapter_limits(adapter)});
  ASSERT_TRUE(dq.has_value());
  const auto [device, queue] = *dq;
  using namespace gc::buffer_usage;
  const std::uint64_t in_bytes = input.size() * 4;
  const std::uint64_t out_bytes = output_word_count(n) * 4;
  gc::BufferId in_buf = core->device_create_buffer(device, gc::BufferDescriptor{"in", in_bytes, STORAGE | COPY_DST | COPY_SRC, false}).id;
  gc::BufferId out_buf = core->device_create_buffer(device, gc::BufferDescriptor{"out", out_bytes, STORAGE | COPY_DST | COPY_SRC, false}).id;
  std::vector<std::byte> in_data(in_bytes);
  std::memcpy(in_data.data(), input.data(), in_bytes);
  ASSERT_FALSE(core->queue_write_buffer(queue, in_buf, 0, in_data));

  const std::vector<gc::BindGroupLayoutEntry> entries{
      gc::BindGroupLayoutEntry{0, 4, gc::BindingKind::ReadOnlyStorageBuffer, false, {}},
      gc::BindGroupLayoutEntry{1, 4, gc::BindingKind::StorageBuffer, false, {}}};
  gc::BindGroupLayoutId layout = core->device_create_bind_group_layout(device, gc::BindGroupLayoutDescriptor{"hair guide compute", entries}).id;
  gc::PipelineLayoutId pl = core->device_create_pipeline_layout(device, gc::PipelineLayoutDescriptor{"hair guide compute", {layout}, 0}).id;
  auto module = core->device_create_shader_module(device, gc::ShaderModuleDescriptor{"hair_physics", shader_text(), {}});
  ASSERT_FALSE(module.error) << module.error->message;
  auto pipeline = core->device_create_compute_pipeline(
      device, gc::ComputePipelineDescriptor{"hair guide simulation", pl, gc::ProgrammableStage{module.id, {}, {}}, {}});
  ASSERT_FALSE(pipeline.error) << pipeline.error->message;
  gc::BindGroupDescriptor bd{"", layout, {}};
  for (std::uint32_t b = 0; b < 2; ++b) {
    bd.entries.push_back(gc::BindGroupEntry{
        b, gc::BindingResource{gc::BindingResource::Kind::Buffer, {gc::BufferBinding{b == 0 ? in_buf : out_buf, 0, {}}}, {}, {}, {}}});
  }
  auto group = core->device_create_bind_group(device, bd);
  ASSERT_FALSE(group.error) << group.error->message;

  gc::CommandEncoderId e = core->device_create_command_encoder(device, {}).id;
  auto [pass, err] = core->command_encoder_begin_compute_pass(e, gc::ComputePassDescriptor{"hair guide compute pass", {}});
  ASSERT_FALSE(err);
  using Op = gc::PassCommand::Op;
  ASSERT_FALSE(core->compute_pass_record(pass, gc::PassCommand{Op::SetPipeline, pipeline.id.raw, 0, {}, {}}));
  ASSERT_FALSE(core->compute_pass_record(pass, gc::PassCommand{Op::SetBindGroup, group.id.raw, 0, {0}, {}}));
  ASSERT_FALSE(core->compute_pass_record(
      pass, gc::PassCommand{Op::Dispatch, 0, 0, {workgroup_count(static_cast<std::uint32_t>(n)), 1, 1}, {}}));
  ASSERT_FALSE(core->compute_pass_end(pass));
  auto [cb, finish_err] = core->command_encoder_finish(e, "");
  ASSERT_FALSE(finish_err) << finish_err->message;
  ASSERT_FALSE(core->queue_submit(queue, std::span(&cb, 1)).second);
  core->command_buffer_drop(cb);
  core->command_encoder_drop(e);

  const auto got = core->debug_read_buffer(out_buf);
  ASSERT_GE(got.size(), out_bytes);
  std::vector<std::uint32_t> out(output_word_count(n));
  std::memcpy(out.data(), got.data(), out_bytes);
  core->bind_group_drop(group.id);
  core->buffer_drop(in_buf);
  core->buffer_drop(out_buf);
  core.reset();
  for (const auto& m : validation_errors) ADD_FAILURE() << "Vulkan validation error: " << m;

  ASSERT_EQ(out[0], OUTPUT_TAG);
  ASSERT_TRUE(readback_is_finite(out, s.rest, 0, n));
  float worst = 0.0f;
  for (std::size_t g = 0; g < n; ++g) {
    for (std::size_t j = 0; j < s.rest.guides[g].size(); ++j) {
      const std::size_t at = 1 + OUTPUT_GUIDE_WORDS * g + 3 * j;
      const Vec3 current(std::bit_cast<float>(out[at]), std::bit_cast<float>(out[at + 1]), std::bit_cast<float>(out[at + 2]));
      const Vec3 previous(std::bit_cast<float>(out[at + BLOCK_WORDS]), std::bit_cast<float>(out[at + BLOCK_WORDS + 1]),
                          std::bit_cast<float>(out[at + BLOCK_WORDS + 2]));
      worst = std::max(worst, (current - cpu.positions[g][j]).length());
      worst = std::max(worst, (previous - cpu.previous[g][j]).length());
    }
  }
  EXPECT_LE(worst, 1e-5f);
  // The step did move the guides, so the comparison is not of two rests.
  EXPECT_GT((cpu.positions[0][2] - start.positions[0][2]).length(), 1e-4f);
}

}  // namespace
}  // namespace kelvo::digitaltwin::hair::hair_physics::gpu
