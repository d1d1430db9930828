// The per-view light-probe record of views without probes, its buffer's
// growth and the offsets every view gets.

#include "kelvo/lit_renderer/light_probe/light_probe_uniform.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw/ecs/schedule.hpp"
#include "fw/testing/fatal.hpp"
#include "kelvo/render/testing/render_fixture.hpp"

namespace kelvo::lit_renderer {
namespace {

template <class T>
T at(const std::vector<std::byte>& b, std::size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

TEST(LightProbesRecord, a_view_without_probes_or_map_has_zero_counts_and_the_absent_map_values) {
  std::vector<std::byte> b(LIGHT_PROBES_SIZE, std::byte{0x5a});
  write_light_probes_record(b, std::nullopt);
  for (std::size_t i = 0; i < 1792; ++i) ASSERT_EQ(b[i], std::byte{0}) << i;  // sixteen zero probe slots
  EXPECT_EQ(at<std::int32_t>(b, 1792), 0);
  EXPECT_EQ(at<std::int32_t>(b, 1796), 0);
  EXPECT_EQ(at<std::int32_t>(b, 1800), -1);
  EXPECT_EQ(at<std::uint32_t>(b, 1804), 0u);
  EXPECT_EQ(at<float>(b, 1808), -0.0f);
  EXPECT_EQ(at<float>(b, 1820), 1.0f);  // identity rotation
  EXPECT_EQ(at<float>(b, 1824), 1.0f);
  EXPECT_EQ(at<std::uint32_t>(b, 1828), 1u);
  EXPECT_EQ(at<std::uint64_t>(b, 1832), 0u);
}

TEST(LightProbesRecord, a_view_map_is_stored_with_its_rotation_conjugated) {
  std::vector<std::byte> b(LIGHT_PROBES_SIZE);
  write_light_probes_record(b, LightProbesViewMap{0, 8, fw::Quat{0.1f, -0.2f, 0.3f, 0.9f}, 2.5f, false});
  EXPECT_EQ(at<std::int32_t>(b, 1800), 0);
  EXPECT_EQ(at<std::uint32_t>(b, 1804), 8u);
  EXPECT_EQ(at<float>(b, 1808), -0.1f);
  EXPECT_EQ(at<float>(b, 1812), 0.2f);
  EXPECT_EQ(at<float>(b, 1816), -0.3f);
  EXPECT_EQ(at<float>(b, 1820), 0.9f);
  EXPECT_EQ(at<float>(b, 1824), 2.5f);
  EXPECT_EQ(at<std::uint32_t>(b, 1828), 0u);
}

TEST(LightProbesRecord, the_stride_rounds_up_to_the_alignment_of_at_least_32) {
  EXPECT_EQ(light_probes_stride(256), 2048u);
  EXPECT_EQ(light_probes_stride(32), 1856u);
  EXPECT_FATAL(light_probes_stride(16), "Alignment must be at least 32!");
}

TEST(LightProbeUpload, every_view_gets_an_offset_and_the_buffer_grows_but_never_shrinks) {
  render::testing::SoftwareGpu gpu;
  fw::World render;
  render.insert_resource(render::RenderDevice{gpu.pair.first});
  render.insert_resource(render::RenderQueue{gpu.pair.second});
  render.insert_resource(LightProbeUniformBuffer{});
  auto run = [&] { fw::run_system_once(render, fw::system("upload", &upload_view_probes)); };
  run();  // no views: nothing made
  EXPECT_FALSE(render.resource<LightProbeUniformBuffer>().buffer.has_value());
  std::vector<fw::Entity> views{render.spawn(render::ExtractedView{}).id(), render.spawn(render::ExtractedView{}).id()};
  const fw::Entity other = render.spawn_empty().id();
  run();
  ASSERT_TRUE(render.resource<LightProbeUniformBuffer>().buffer.has_value());
  EXPECT_EQ(render.resource<LightProbeUniformBuffer>().buffer->object.size(), 4096u);
  std::vector<std::uint32_t> offsets;
  for (fw::Entity v : views) offsets.push_back(render.get<ViewLightProbesUniformOffset>(v)->offset);
  std::sort(offsets.begin(), offsets.end());
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2048}));
  EXPECT_EQ(render.get<ViewLightProbesUniformOffset>(other), nullptr);
  gpu.flush();
  const auto bytes = gpu.core().debug_read_buffer(render.resource<LightProbeUniformBuffer>().buffer->object.id());
  EXPECT_EQ(at<std::int32_t>(bytes, 2048 + 1800), -1);
  views.push_back(render.spawn(render::ExtractedView{}).id());
  run();
  EXPECT_EQ(render.resource<LightProbeUniformBuffer>().buffer->object.size(), 6144u);
  render.despawn(views.back());
  run();
  EXPECT_EQ(render.resource<LightProbeUniformBuffer>().buffer->object.size(), 6144u);
}

}  // namespace
}  // namespace kelvo::lit_renderer
