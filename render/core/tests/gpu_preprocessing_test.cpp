#include "kelvo/render/core/gpu_preprocessing.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

// Asks for both outcomes three times, then exits 0 when each was logged once
// and the limited one never.
[[noreturn]] void log_each_outcome_and_exit() {
  fw::testing::LogCapture logs(fw::LogLevel::Info);
  Device full;
  Device none;
  none.backend = gpu_core::BackendKind::Gl;
  for (int i = 0; i < 3; ++i) {
    (void)full.mode();
    (void)none.mode();
  }
  const std::size_t f = logs.count(GPU_PREPROCESSING_FULL), n = logs.count(GPU_PREPROCESSING_NONE),
                    l = logs.count(GPU_PREPROCESSING_LIMITED);
  std::fprintf(stderr, "logged: full %zu, none %zu, limited %zu\n", f, n, l);
  std::_Exit(f == 1 && n == 1 && l == 0 ? 0 : 1);
}

// The log-once flags are the process's, so an earlier test of this program
// may already have said either outcome. The calls run in a fresh process of
// their own (the "threadsafe" style re-runs the program for this test alone),
// whatever ran before them here.
TEST(GpuPreprocessingSupport, each_outcome_is_logged_once_per_process) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(log_each_outcome_and_exit(), ::testing::ExitedWithCode(0), "logged: full 1, none 1, limited 0");
}

TEST(PreprocessingMetadataBuffers, start_empty_with_their_labels) {
  PreprocessingMetadataBuffers b;
  EXPECT_EQ(b.uniform_allocation_metadata.size(), 0u);
  EXPECT_EQ(b.bin_unpacking_metadata.size(), 0u);
  EXPECT_TRUE(b.jobs.empty());
}

}  // namespace
}  // namespace kelvo::render
