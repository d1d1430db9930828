#include "kelvo/render/core/gpu_preprocessing.hpp"

#include <gtest/gtest.h>

#include "fw/testing/log_capture.hpp"

namespace kelvo::render {
namespace {

struct Device {
  gpu_core::Limits limits;
  gpu_core::Features features;
  gpu_core::DownlevelCapabilities downlevel;
  gpu_core::BackendKind backend = gpu_core::BackendKind::Vulkan;
  Device() {
    limits.max_storage_textures_per_shader_stage = 12;
    limits.max_storage_buffers_per_shader_stage = 10;
    features.webgpu = gpu_core::feature::INDIRECT_FIRST_INSTANCE;
    features.native = gpu_core::feature::IMMEDIATES;
    downlevel.flags |= gpu_core::downlevel::COMPUTE_SHADERS;
  }
  std::uint8_t mode() const { return gpu_preprocessing_mode(limits, features, downlevel, backend); }
};

TEST(GpuPreprocessingSupport, mode_table) {
  struct Row {
    const char* name;
    void (*change)(Device&);
    std::uint8_t mode;
  };
  const Row rows[] = {
      {"everything", [](Device&) {}, 2},
      {"11 storage textures", [](Device& d) { d.limits.max_storage_textures_per_shader_stage = 11; }, 1},
      {"9 storage buffers", [](Device& d) { d.limits.max_storage_buffers_per_shader_stage = 9; }, 1},
      {"no workgroup storage", [](Device& d) { d.limits.max_compute_workgroup_storage_size = 0; }, 1},
      {"no compute downlevel flag", [](Device& d) { d.downlevel.flags &= ~gpu_core::downlevel::COMPUTE_SHADERS; }, 1},
      {"no first instance", [](Device& d) { d.features.webgpu = 0; }, 1},
      {"no immediates", [](Device& d) { d.features.native = 0; }, 1},
      {"workgroup size x is 0", [](Device& d) { d.limits.max_compute_workgroup_size_x = 0; }, 0},
      {"GL back end", [](Device& d) { d.backend = gpu_core::BackendKind::Gl; }, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Device d;
    row.change(d);
    EXPECT_EQ(d.mode(), row.mode);
  }
}

TEST(GpuPreprocessingSupport, each_outcome_is_logged_once_per_process) {
  fw::testing::LogCapture logs(fw::LogLevel::Info);
  Device full;
  Device none;
  none.backend = gpu_core::BackendKind::Gl;
  for (int i = 0; i < 3; ++i) {
    (void)full.mode();
    (void)none.mode();
  }
  EXPECT_EQ(logs.count(GPU_PREPROCESSING_FULL), 1u);
  EXPECT_EQ(logs.count(GPU_PREPROCESSING_NONE), 1u);
  EXPECT_EQ(logs.count(GPU_PREPROCESSING_LIMITED), 0u);
}

TEST(PreprocessingMetadataBuffers, start_empty_with_their_labels) {
  PreprocessingMetadataBuffers b;
  EXPECT_EQ(b.uniform_allocation_metadata.size(), 0u);
  EXPECT_EQ(b.bin_unpacking_metadata.size(), 0u);
  EXPECT_TRUE(b.jobs.empty());
}

}  // namespace
}  // namespace kelvo::render
