// Screen-space reflections on the CPU side: the 44-byte record with its
// edge members swapped, two views' records one stride apart at the device
// alignment, nothing written without views, and the pipeline definitions
// with and without environment map, binding arrays and atmosphere.

#include "kelvo/lit_renderer/ssr/ssr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "fw/ecs/system.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer::ssr {
namespace {

using render::testing::SoftwareGpu;

float f32_at(const std::vector<std::byte>& b, std::size_t o) {
  float v = 0;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}
std::uint32_t u32_at(const std::vector<std::byte>& b, std::size_t o) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + o, 4);
  return v;
}

TEST(SsrRecord, holds_the_settings_with_the_edge_range_swapped) {
  ScreenSpaceReflections s;
  s.edge_fadeout = {0.0f, 0.1f};
  s.use_secant = false;
  std::vector<std::byte> bytes(SSR_RECORD_SIZE);
  ssr_uniform(s).write_gpu(gpu_core::layout::RecordWriter::zeroed(bytes));
  EXPECT_EQ(f32_at(bytes, 0), 0.08f);
  EXPECT_EQ(f32_at(bytes, 4), 0.12f);
  EXPECT_EQ(f32_at(bytes, 8), 0.55f);
  EXPECT_EQ(f32_at(bytes, 12), 0.6f);
  EXPECT_EQ(f32_at(bytes, 16), 0.1f) << "the range's end";
  EXPECT_EQ(f32_at(bytes, 20), 0.0f) << "the range's start";
  EXPECT_EQ(f32_at(bytes, 24), 0.25f);
  EXPECT_EQ(u32_at(bytes, 28), 10u);
  EXPECT_EQ(f32_at(bytes, 32), 1.0f);
  EXPECT_EQ(u32_at(bytes, 36), 5u);
  EXPECT_EQ(u32_at(bytes, 40), 0u);
  EXPECT_EQ(ssr_uniform(ScreenSpaceReflections{}).use_secant, 1u);
}

class SsrUpload : public ::testing::Test {
protected:
  void SetUp() override {
    gpu = SoftwareGpu::with_uniform_alignment(256);
    world.insert_resource(render::RenderDevice{gpu->pair.first});
    world.insert_resource(render::RenderQueue{gpu->pair.second});
    world.insert_resource(SsrSettingsBuffer{});
  }
  void run() { fw::run_system_once(world, fw::sys<&upload_ssr_settings>); }
  std::unique_ptr<SoftwareGpu> gpu;
  fw::World world;
};

TEST_F(SsrUpload, two_cameras_get_records_one_stride_apart) {
  ScreenSpaceReflections near_edge;
  near_edge.edge_fadeout = {0.0f, 0.1f};
  const fw::Entity a = world.spawn(ssr_uniform(ScreenSpaceReflections{}), render::ExtractedView{}).id();
  const fw::Entity b = world.spawn(ssr_uniform(near_edge), render::ExtractedView{}).id();
  world.spawn(ssr_uniform(near_edge));  // not a view
  run();
  ASSERT_NE(world.get<ViewScreenSpaceReflectionsUniformOffset>(a), nullptr);
  ASSERT_NE(world.get<ViewScreenSpaceReflectionsUniformOffset>(b), nullptr);
  std::vector<std::uint32_t> offsets{world.get<ViewScreenSpaceReflectionsUniformOffset>(a)->offset,
                                     world.get<ViewScreenSpaceReflectionsUniformOffset>(b)->offset};
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 256}));
  gpu->flush();
  const auto held = gpu->core().debug_read_buffer(world.resource<SsrSettingsBuffer>().buffer.buffer()->object.id());
  const std::uint32_t at_b = world.get<ViewScreenSpaceReflectionsUniformOffset>(b)->offset;
  EXPECT_EQ(f32_at(held, at_b + 16), 0.1f);
  EXPECT_EQ(f32_at(held, at_b + 20), 0.0f);
}

TEST_F(SsrUpload, no_views_write_nothing) {
  world.spawn(ssr_uniform(ScreenSpaceReflections{}));
  run();
  EXPECT_FALSE(world.resource<SsrSettingsBuffer>().buffer.buffer());
}

TEST(SsrDefinitions, follow_the_environment_map_arrays_and_atmosphere) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ssr_shader_definitions(0, false),
            (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS", "DFG_LUT", "USE_DEPTH_SAMPLERS"}));
  EXPECT_EQ(ssr_shader_definitions(0, true), (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS",
                                                "MULTIPLE_LIGHT_PROBES_IN_ARRAY", "DFG_LUT", "USE_DEPTH_SAMPLERS"}));
  EXPECT_EQ(ssr_shader_definitions(SSR_ENVIRONMENT_MAP_FLAG | SSR_ATMOSPHERE_FLAG, false),
            (V{"DEPTH_PREPASS", "DEFERRED_PREPASS", "SCREEN_SPACE_REFLECTIONS", "ENVIRONMENT_MAP", "ATMOSPHERE",
               "DFG_LUT", "USE_DEPTH_SAMPLERS"}));
}

}  // namespace
}  // namespace kelvo::lit_renderer::ssr
